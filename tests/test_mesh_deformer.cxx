// MeshDeformer, the deformation behind csrbf_deform: a drag moves its vertex exactly and nothing
// beyond the radius, re-solves without factoring again while the sources stay, and undo and
// clear give back earlier meshes exactly.
#include "mesh_deformer.h"

#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkSphereSource.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

using csrbf::apps::MeshDeformer;

// Tests MeshDeformer on a VTK sphere of 40 by 30 resolution. In each drag, a press and three
// motion events must put the dragged vertex at its target to float precision, leave every point at
// or beyond the radius unmoved bit for bit, and factor only once. Further tests check that an
// earlier landmark holds while a second one moves, that dragging a vertex again replaces its
// landmark, that undo and clear step back through exact earlier meshes with the clear itself
// undoable, and that a radius change warps again.
vtkSmartPointer<vtkPolyData> sphere()
{
  vtkNew<vtkSphereSource> source;
  source->SetThetaResolution(40);
  source->SetPhiResolution(30);
  source->Update();
  vtkSmartPointer<vtkPolyData> mesh = source->GetOutput();
  return mesh;
}

std::vector<double> coordinates(vtkPolyData* mesh)
{
  // A flat x, y, z list, three entries per point, so that EXPECT_EQ on two of them compares every
  // coordinate exactly.
  std::vector<double> x(3 * mesh->GetNumberOfPoints());
  for (vtkIdType i = 0; i < mesh->GetNumberOfPoints(); ++i)
  {
    mesh->GetPoint(i, &x[3 * i]);
  }
  return x;
}

// Drags `vertex` from where it is now by `by`, in three motion events.
void drag(MeshDeformer& deformer, vtkIdType vertex, const double by[3])
{
  double start[3];
  // The drag starts from the current output position, not the rest mesh, so a second drag of a
  // vertex carries on from where the first left it.
  deformer.output()->GetPoint(vertex, start);
  deformer.begin_drag(vertex, start);
  for (int step = 1; step <= 3; ++step)
  {
    // By step 3 the target is start + by, so the last event puts the vertex at its full offset.
    const double t[3] = {
      start[0] + by[0] * step / 3, start[1] + by[1] * step / 3, start[2] + by[2] * step / 3
    };
    deformer.drag_to(t);
  }
}

} // namespace

TEST(MeshDeformer, DragMovesItsVertexAndNothingBeyondTheRadius)
{
  vtkSmartPointer<vtkPolyData> rest = sphere();
  MeshDeformer deformer(rest);
  EXPECT_DOUBLE_EQ(deformer.radius(), csrbf::apps::default_radius_fraction * rest->GetLength());
  EXPECT_EQ(coordinates(deformer.output()), coordinates(rest));

  const vtkIdType vertex = 100;
  double source[3];
  rest->GetPoint(vertex, source);
  const double by[3] = { 0.04, -0.03, 0.05 };
  drag(deformer, vertex, by);
  // One factorisation, at the press; the motion events only solved again.
  EXPECT_EQ(deformer.transform()->GetNumberOfFactorizations(), 1);
  ASSERT_EQ(deformer.landmarks().size(), 1u);

  vtkPolyData* out = deformer.output();
  double moved[3];
  out->GetPoint(vertex, moved);
  for (int k = 0; k < 3; ++k)
  {
    EXPECT_NEAR(moved[k], source[k] + by[k], 1e-6); // float points
  }
  int beyond = 0;
  for (vtkIdType i = 0; i < rest->GetNumberOfPoints(); ++i)
  {
    double p[3], q[3];
    rest->GetPoint(i, p);
    out->GetPoint(i, q);
    // Every point whose rest distance from the dragged vertex is at least the radius must come out
    // bit for bit equal to its rest position.
    if (std::sqrt(vtkMath::Distance2BetweenPoints(p, source)) >= deformer.radius())
    {
      ++beyond;
      ASSERT_TRUE(p[0] == q[0] && p[1] == q[1] && p[2] == q[2]) << "point " << i;
    }
  }
  // More than half the sphere lies beyond the radius, so the exact check above covers many points.
  EXPECT_GT(beyond, rest->GetNumberOfPoints() / 2);
}

TEST(MeshDeformer, EarlierLandmarksStayAndUndoAndClearGiveBackEarlierMeshes)
{
  vtkSmartPointer<vtkPolyData> rest = sphere();
  MeshDeformer deformer(rest);
  const double up[3] = { 0, 0, 0.06 };
  const double side[3] = { 0.05, 0, 0 };

  drag(deformer, 100, up);
  const std::vector<double> after_first = coordinates(deformer.output());
  double first[3];
  deformer.output()->GetPoint(100, first);

  drag(deformer, 700, side);
  ASSERT_EQ(deformer.landmarks().size(), 2u);
  double still[3];
  deformer.output()->GetPoint(100, still);
  for (int k = 0; k < 3; ++k)
  {
    EXPECT_NEAR(still[k], first[k], 1e-6) << "the first landmark moved";
  }
  const std::vector<double> after_second = coordinates(deformer.output());

  // A second drag of the same vertex replaces its landmark.
  drag(deformer, 700, side);
  // Still two landmarks: vertex 700 is dragged again, which adds no third.
  EXPECT_EQ(deformer.landmarks().size(), 2u);

  // Three drags left three states, so two undos step back through the replacing drag and then the
  // second drag.
  ASSERT_TRUE(deformer.undo());
  EXPECT_EQ(coordinates(deformer.output()), after_second);
  ASSERT_TRUE(deformer.undo());
  EXPECT_EQ(coordinates(deformer.output()), after_first);

  // Clear returns to the rest mesh. A second clear has nothing to remove and reports false.
  ASSERT_TRUE(deformer.clear());
  EXPECT_EQ(coordinates(deformer.output()), coordinates(rest));
  EXPECT_FALSE(deformer.clear());
  // The clear is itself undoable and brings back the mesh from before it. One more undo reaches
  // the rest mesh, and then the history is empty.
  ASSERT_TRUE(deformer.undo());
  EXPECT_EQ(coordinates(deformer.output()), after_first);
  ASSERT_TRUE(deformer.undo());
  EXPECT_EQ(coordinates(deformer.output()), coordinates(rest));
  EXPECT_FALSE(deformer.undo());
}

TEST(MeshDeformer, RadiusChangeWarpsAgain)
{
  vtkSmartPointer<vtkPolyData> rest = sphere();
  MeshDeformer deformer(rest);
  const double up[3] = { 0, 0, 0.06 };
  drag(deformer, 100, up);
  const std::vector<double> before = coordinates(deformer.output());
  // Doubling the radius changes the warp of other points, but the landmark still pins vertex 100
  // to its dragged z.
  deformer.set_radius(2 * deformer.radius());
  EXPECT_NE(coordinates(deformer.output()), before);
  double moved[3], source[3];
  deformer.output()->GetPoint(100, moved);
  rest->GetPoint(100, source);
  EXPECT_NEAR(moved[2], source[2] + 0.06, 1e-6);
}
