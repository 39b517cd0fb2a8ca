/**
 * The cube that the demo programs deform and that csrbf_deform shows when given no mesh.
 *
 * The cube of half-size h has 8 corners and 12 triangles, wound counter-clockwise seen from
 * outside so that every face normal points outward; subdivided three times by edge midpoints
 * (vtkLinearSubdivisionFilter) it has 386 points and 768 triangles.
 */
#ifndef csrbf_view_cube_h
#define csrbf_view_cube_h

class vtkIdList;
class vtkPoints;
class vtkPolyData;

namespace csrbf::view
{

/**
 * Builds the cube of half-size `half_size` before subdivision: appends its 8 corners to `points`,
 * makes `points` the points of `cube` and appends the 12 triangles to `cube`. `cell_ids` is
 * scratch space for one triangle's ids.
 */
void build_cube(double half_size, vtkPoints* points, vtkPolyData* cube, vtkIdList* cell_ids);

/**
 * The cube of half-size `half_size` subdivided three times (386 points, 768 triangles), as the
 * demo programs show it at rest. Returns a new object; the caller releases it with Delete.
 */
vtkPolyData* new_subdivided_cube(double half_size);

} // namespace csrbf::view

#endif
