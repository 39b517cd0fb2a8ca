// deform_probe: the screen side and the checks of the csrbf_deform end-to-end test.
//
//   deform_probe screen X Y Z
//     The window pixel (origin top left, as xdotool counts) where the cube's vertex at (X, Y, Z)
//     shows in csrbf_deform's first picture: 640 x 480, VTK's default camera after ResetCamera.
//     Prints "ID COLUMN ROW".
//   deform_probe check OUTPUT ID DX DY [STILL_ID...]
//     Checks the mesh csrbf_deform wrote: vertex ID moved by the drag (DX, DY) in window pixels,
//     in the plane through it parallel to the view, within one pixel's worth in world units;
//     every vertex beyond the default support radius of ID's rest position, and each STILL_ID,
//     exactly where it was; the cells those of the cube. Prints what it found; exit 0 when all
//     hold, 1 otherwise.
//
// The camera is computed here from what the program is documented to do, not taken from it.
#include "cube.h"
#include "mesh_deformer.h"

#include <vtkActor.h>
#include <vtkCellArray.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>
#include <vtkXMLPolyDataReader.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace
{

constexpr int width = 640;
constexpr int height = 480;

// The cube and the renderer of the program's first picture (nothing is rendered).
struct View
{
  vtkSmartPointer<vtkPolyData> cube;
  vtkNew<vtkPolyDataMapper> mapper;
  vtkNew<vtkActor> actor;
  vtkNew<vtkRenderer> renderer;
  vtkNew<vtkRenderWindow> window;

  View()
  {
    this->cube.TakeReference(csrbf::view::new_subdivided_cube(1.0));
    this->mapper->SetInputData(this->cube);
    this->actor->SetMapper(this->mapper);
    this->renderer->AddActor(this->actor);
    this->window->SetSize(width, height);
    this->window->AddRenderer(this->renderer);
    this->renderer->ResetCamera();
  }

  // VTK's display coordinates (origin bottom left) of a world point.
  void to_display(const double x[3], double d[3])
  {
    this->renderer->SetWorldPoint(x[0], x[1], x[2], 1);
    this->renderer->WorldToDisplay();
    this->renderer->GetDisplayPoint(d);
  }

  void to_world(const double d[3], double x[3])
  {
    this->renderer->SetDisplayPoint(d[0], d[1], d[2]);
    this->renderer->DisplayToWorld();
    double w[4];
    this->renderer->GetWorldPoint(w);
    for (int k = 0; k < 3; ++k)
    {
      x[k] = w[k] / w[3];
    }
  }

  vtkIdType vertex_at(const double x[3])
  {
    for (vtkIdType i = 0; i < this->cube->GetNumberOfPoints(); ++i)
    {
      double p[3];
      this->cube->GetPoint(i, p);
      if (vtkMath::Distance2BetweenPoints(p, x) < 1e-12)
      {
        return i;
      }
    }
    return -1;
  }
};

//------------------------------------------------------------------------------
int screen(View& view, const double x[3])
{
  const vtkIdType id = view.vertex_at(x);
  if (id < 0)
  {
    std::cerr << "deform_probe: no cube vertex at " << x[0] << " " << x[1] << " " << x[2] << "\n";
    return 1;
  }
  double d[3];
  view.to_display(x, d);
  // X counts rows from the top; VTK's event position is (column, height - 1 - row).
  std::printf("%lld %ld %ld\n",
    static_cast<long long>(id),
    std::lround(d[0]),
    static_cast<long>(height - 1) - std::lround(d[1]));
  return 0;
}

//------------------------------------------------------------------------------
int check(View& view,
  const char* output,
  vtkIdType id,
  int dx,
  int dy,
  const std::vector<vtkIdType>& still)
{
  vtkNew<vtkXMLPolyDataReader> reader;
  reader->SetFileName(output);
  reader->Update();
  vtkPolyData* mesh = reader->GetOutput();
  vtkPolyData* cube = view.cube;
  bool ok = true;
  if (mesh->GetNumberOfPoints() != cube->GetNumberOfPoints())
  {
    std::cout << "FAIL: " << mesh->GetNumberOfPoints() << " points, expected "
              << cube->GetNumberOfPoints() << "\n";
    return 1;
  }

  // Where the drag sends the vertex: the cursor moved (dx, dy) pixels, (dx, -dy) in VTK's
  // display coordinates, at the vertex's own depth.
  double rest[3], d[3], expected[3], moved[3];
  cube->GetPoint(id, rest);
  view.to_display(rest, d);
  const double start[3] = { d[0], d[1], d[2] };
  d[0] += dx;
  d[1] -= dy;
  view.to_world(d, expected);
  const double one_pixel[3] = { start[0] + 1, start[1], start[2] };
  double neighbour[3];
  view.to_world(one_pixel, neighbour);
  const double pixel = std::sqrt(vtkMath::Distance2BetweenPoints(rest, neighbour));
  mesh->GetPoint(id, moved);
  const double miss = std::sqrt(vtkMath::Distance2BetweenPoints(moved, expected));
  const double travel = std::sqrt(vtkMath::Distance2BetweenPoints(moved, rest));
  std::cout << "vertex " << id << ": moved " << travel << ", " << miss
            << " from where the drag leads (one pixel: " << pixel << ")\n";
  if (!(miss <= pixel))
  {
    std::cout << "FAIL: the grabbed vertex is not where the drag left it\n";
    ok = false;
  }

  // Beyond the radius of the grabbed vertex, and the vertices named still: not moved at all.
  const double radius = csrbf::apps::default_radius_fraction * cube->GetLength();
  int beyond = 0, moved_beyond = 0;
  for (vtkIdType i = 0; i < cube->GetNumberOfPoints(); ++i)
  {
    double p[3], q[3];
    cube->GetPoint(i, p);
    mesh->GetPoint(i, q);
    const bool is_still = std::find(still.begin(), still.end(), i) != still.end();
    if (is_still || std::sqrt(vtkMath::Distance2BetweenPoints(p, rest)) > radius)
    {
      ++beyond;
      if (p[0] != q[0] || p[1] != q[1] || p[2] != q[2])
      {
        ++moved_beyond;
        if (is_still)
        {
          std::cout << "FAIL: vertex " << i << " moved\n";
        }
      }
    }
  }
  std::cout << beyond << " vertices beyond the radius " << radius << ", " << moved_beyond
            << " of them moved\n";
  ok = ok && moved_beyond == 0;

  // The same cells.
  vtkCellArray* a = cube->GetPolys();
  vtkCellArray* b = mesh->GetPolys();
  bool same = a->GetNumberOfCells() == b->GetNumberOfCells() &&
    a->GetNumberOfConnectivityIds() == b->GetNumberOfConnectivityIds() &&
    mesh->GetNumberOfCells() == cube->GetNumberOfCells();
  for (vtkIdType c = 0; same && c < a->GetNumberOfCells(); ++c)
  {
    vtkNew<vtkIdList> p, q;
    a->GetCellAtId(c, p);
    b->GetCellAtId(c, q);
    same = p->GetNumberOfIds() == q->GetNumberOfIds();
    for (vtkIdType k = 0; same && k < p->GetNumberOfIds(); ++k)
    {
      same = p->GetId(k) == q->GetId(k);
    }
  }
  if (!same)
  {
    std::cout << "FAIL: the cells differ from the cube's\n";
    ok = false;
  }
  return ok ? 0 : 1;
}

} // namespace

//------------------------------------------------------------------------------
int main(int argc, char* argv[])
{
  View view;
  if (argc == 5 && std::string(argv[1]) == "screen")
  {
    const double x[3] = { std::atof(argv[2]), std::atof(argv[3]), std::atof(argv[4]) };
    return screen(view, x);
  }
  if (argc >= 6 && std::string(argv[1]) == "check")
  {
    std::vector<vtkIdType> still;
    for (int i = 6; i < argc; ++i)
    {
      still.push_back(std::atoll(argv[i]));
    }
    return check(view, argv[2], std::atoll(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), still);
  }
  std::cerr << "usage: deform_probe screen X Y Z | check OUTPUT ID DX DY [STILL_ID...]\n";
  return 2;
}
