// vtkCSRBFWarpFilter: every point-set type and both affine modes against the dense
// double-precision solve of the landmark system, normals and vectors through the reference
// field's Jacobian, the choice of the displacement array, bad landmark inputs and properties (an
// error and an empty output), a new displacement array solved again without a new
// factorisation, and the progress of a warp run in blocks.

#include "event_observers.h"
#include "landmark_fixture.h"
#include "vtkCSRBFWarpFilter.h"

#include <gtest/gtest.h>

#include <vtkCallbackCommand.h>
#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkCellType.h>
#include <vtkCommand.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkIntArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkStringArray.h>
#include <vtkStructuredGrid.h>
#include <vtkUnstructuredGrid.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{

using landmarks::Reference;
using landmarks::Set;
using landmarks::to_points;
using landmarks::Vec3;

constexpr double Radius = 2.0; // about 30 landmarks within reach on the unit jittered grid
constexpr int Landmarks = 60;
constexpr int MeshPoints = 2000; // 10 x 10 x 20 for the structured grid

//------------------------------------------------------------------------------
// Collects the error messages of one object.
struct Errors
{
  explicit Errors(vtkObject* object)
  {
    this->command->SetCallback([](vtkObject*, unsigned long, void* self, void* text)
      { static_cast<Errors*>(self)->text += static_cast<const char*>(text); });
    this->command->SetClientData(this);
    object->AddObserver(vtkCommand::ErrorEvent, this->command);
  }
  vtkNew<vtkCallbackCommand> command;
  std::string text;
};

//------------------------------------------------------------------------------
// A 3-component double array named `name` holding v.
vtkSmartPointer<vtkDoubleArray> vectors(const char* name, const std::vector<Vec3>& v)
{
  auto array = vtkSmartPointer<vtkDoubleArray>::New();
  array->SetName(name);
  array->SetNumberOfComponents(3);
  array->SetNumberOfTuples(static_cast<vtkIdType>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i)
  {
    array->SetTuple(static_cast<vtkIdType>(i), v[i].data());
  }
  return array;
}

//------------------------------------------------------------------------------
// The landmark input: the source landmarks as points, t - s as "Displacement" (the active
// vectors unless told otherwise).
vtkSmartPointer<vtkPolyData> landmark_input(const Set& set)
{
  std::vector<Vec3> d(set.s.size());
  for (std::size_t i = 0; i < d.size(); ++i)
  {
    for (int k = 0; k < 3; ++k)
    {
      d[i][k] = set.t[i][k] - set.s[i][k];
    }
  }
  auto data = vtkSmartPointer<vtkPolyData>::New();
  data->SetPoints(to_points(set.s));
  data->GetPointData()->SetVectors(vectors("Displacement", d));
  return data;
}

//------------------------------------------------------------------------------
enum class Kind
{
  PolyData,
  UnstructuredGrid,
  StructuredGrid
};

// The mesh: the source landmarks first, then points spread around them; random unit normals,
// random vectors, a scalar array, and one integer per cell.
vtkSmartPointer<vtkPointSet> make_mesh(Kind kind, const Set& set, bool asFloat)
{
  std::vector<Vec3> p = set.s;
  const std::vector<Vec3> around = landmarks::probes(set, MeshPoints - Landmarks, 1.0, 5u);
  p.insert(p.end(), around.begin(), around.end());
  const vtkIdType n = static_cast<vtkIdType>(p.size());

  vtkSmartPointer<vtkPointSet> mesh;
  vtkIdType cells = 0;
  if (kind == Kind::StructuredGrid)
  {
    auto grid = vtkSmartPointer<vtkStructuredGrid>::New();
    grid->SetDimensions(10, 10, 20);
    mesh = grid;
    cells = 9 * 9 * 19;
  }
  else if (kind == Kind::PolyData)
  {
    auto poly = vtkSmartPointer<vtkPolyData>::New();
    vtkNew<vtkCellArray> triangles;
    for (vtkIdType i = 0; i + 2 < n; i += 3)
    {
      const vtkIdType ids[3] = { i, i + 1, i + 2 };
      triangles->InsertNextCell(3, ids);
    }
    poly->SetPolys(triangles);
    mesh = poly;
    cells = n / 3;
  }
  else
  {
    auto grid = vtkSmartPointer<vtkUnstructuredGrid>::New();
    grid->Allocate(n / 4);
    for (vtkIdType i = 0; i + 3 < n; i += 4)
    {
      const vtkIdType ids[4] = { i, i + 1, i + 2, i + 3 };
      grid->InsertNextCell(VTK_TETRA, 4, ids);
    }
    mesh = grid;
    cells = n / 4;
  }
  mesh->SetPoints(to_points(p, asFloat));

  std::mt19937 rng(11);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<Vec3> normals(p.size()), velocity(p.size());
  for (std::size_t i = 0; i < p.size(); ++i)
  {
    const Vec3 v{ normal(rng), normal(rng), normal(rng) };
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    normals[i] = { v[0] / length, v[1] / length, v[2] / length };
    velocity[i] = { normal(rng), normal(rng), normal(rng) };
  }
  mesh->GetPointData()->SetNormals(vectors("Normals", normals));
  mesh->GetPointData()->SetVectors(vectors("Velocity", velocity));
  vtkNew<vtkDoubleArray> temperature;
  temperature->SetName("Temperature");
  temperature->SetNumberOfTuples(n);
  for (vtkIdType i = 0; i < n; ++i)
  {
    temperature->SetValue(i, static_cast<double>(i) * 0.5);
  }
  mesh->GetPointData()->AddArray(temperature);
  vtkNew<vtkIntArray> id;
  id->SetName("CellId");
  id->SetNumberOfTuples(cells);
  for (vtkIdType i = 0; i < cells; ++i)
  {
    id->SetValue(i, static_cast<int>(i));
  }
  mesh->GetCellData()->AddArray(id);
  return mesh;
}

//------------------------------------------------------------------------------
// J v of the reference field at x, by central differences (the reference is a smooth function
// of x; the step's error is about h^2 times its third derivative).
Vec3 reference_jacobian_times(const Reference& field, const Vec3& x, const Vec3& v)
{
  const double h = 1e-5;
  const Vec3 a = field({ x[0] + h * v[0], x[1] + h * v[1], x[2] + h * v[2] });
  const Vec3 b = field({ x[0] - h * v[0], x[1] - h * v[1], x[2] - h * v[2] });
  return { (a[0] - b[0]) / (2 * h), (a[1] - b[1]) / (2 * h), (a[2] - b[2]) / (2 * h) };
}

double dot(const Vec3& a, const Vec3& b)
{
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

//------------------------------------------------------------------------------
// The output against the reference field: points, normals (perpendicular to the image of every
// tangent, unit length), vectors (J v), and everything else passed through.
void expect_warped(vtkPointSet* input, vtkPointSet* output, const Reference& field, double scale)
{
  ASSERT_STREQ(output->GetClassName(), input->GetClassName());
  ASSERT_EQ(output->GetNumberOfPoints(), input->GetNumberOfPoints());
  ASSERT_EQ(output->GetNumberOfCells(), input->GetNumberOfCells());
  EXPECT_EQ(output->GetPoints()->GetDataType(), input->GetPoints()->GetDataType());
  EXPECT_EQ(output->GetCellData()->GetArray("CellId"), input->GetCellData()->GetArray("CellId"));
  EXPECT_EQ(output->GetPointData()->GetArray("Temperature"),
    input->GetPointData()->GetArray("Temperature"));
  vtkDataArray* normals = output->GetPointData()->GetNormals();
  vtkDataArray* velocity = output->GetPointData()->GetVectors();
  ASSERT_TRUE(normals && velocity);
  EXPECT_STREQ(normals->GetName(), "Normals");
  EXPECT_STREQ(velocity->GetName(), "Velocity");
  const bool asFloat = input->GetPoints()->GetDataType() == VTK_FLOAT;
  const double pointTolerance = (asFloat ? 1e-6 : 1e-10) * scale;

  double worstPoint = 0.0, worstVector = 0.0, worstNormal = 0.0;
  for (vtkIdType i = 0; i < input->GetNumberOfPoints(); ++i)
  {
    Vec3 x, y, n, v, nOut, vOut;
    input->GetPoint(i, x.data());
    output->GetPoint(i, y.data());
    input->GetPointData()->GetNormals()->GetTuple(i, n.data());
    input->GetPointData()->GetVectors()->GetTuple(i, v.data());
    normals->GetTuple(i, nOut.data());
    velocity->GetTuple(i, vOut.data());
    const Vec3 expected = field(x);
    const Vec3 Jv = reference_jacobian_times(field, x, v);
    // Two tangents of the input normal, and their images.
    const Vec3 e = std::fabs(n[0]) < 0.9 ? Vec3{ 1, 0, 0 } : Vec3{ 0, 1, 0 };
    const Vec3 t1{
      n[1] * e[2] - n[2] * e[1], n[2] * e[0] - n[0] * e[2], n[0] * e[1] - n[1] * e[0]
    };
    const Vec3 t2{
      n[1] * t1[2] - n[2] * t1[1], n[2] * t1[0] - n[0] * t1[2], n[0] * t1[1] - n[1] * t1[0]
    };
    const Vec3 Jt1 = reference_jacobian_times(field, x, t1);
    const Vec3 Jt2 = reference_jacobian_times(field, x, t2);
    for (int k = 0; k < 3; ++k)
    {
      worstPoint = std::max(worstPoint, std::fabs(y[k] - expected[k]));
      worstVector = std::max(worstVector, std::fabs(vOut[k] - Jv[k]) / (1.0 + std::fabs(Jv[k])));
    }
    worstNormal = std::max({ worstNormal,
      std::fabs(dot(nOut, Jt1)) / std::sqrt(dot(Jt1, Jt1)),
      std::fabs(dot(nOut, Jt2)) / std::sqrt(dot(Jt2, Jt2)),
      std::fabs(dot(nOut, nOut) - 1.0) });
  }
  EXPECT_LE(worstPoint, pointTolerance);
  EXPECT_LE(worstVector, 1e-6);
  EXPECT_LE(worstNormal, 1e-6);
}

//------------------------------------------------------------------------------
// Input types x affine modes x point precision.
struct WarpCase
{
  const char* name;
  Kind kind;
  bool global;
  bool asFloat;
};

const WarpCase warpCases[] = {
  { "polydata_global", Kind::PolyData, true, false },
  { "polydata_none_float", Kind::PolyData, false, true },
  { "unstructured_global_float", Kind::UnstructuredGrid, true, true },
  { "unstructured_none", Kind::UnstructuredGrid, false, false },
  { "structured_global", Kind::StructuredGrid, true, false },
  { "structured_none", Kind::StructuredGrid, false, false },
};

TEST(CSRBFWarpFilter, EveryPointSetAndAffineModeMatchesTheDenseSolve)
{
  const Set set = landmarks::jittered_grid(Landmarks, 3u);
  for (const WarpCase& c : warpCases)
  {
    SCOPED_TRACE(c.name);
    vtkSmartPointer<vtkPointSet> mesh = make_mesh(c.kind, set, c.asFloat);
    vtkNew<vtkCSRBFWarpFilter> filter;
    Errors errors(filter);
    filter->SetInputData(mesh);
    filter->SetLandmarksData(landmark_input(set));
    filter->SetSupportRadius(Radius);
    if (c.global)
    {
      filter->SetAffineModeToGlobal();
    }
    else
    {
      filter->SetAffineModeToNone();
    }
    filter->Update();
    EXPECT_EQ(errors.text, "");
    vtkPointSet* output = vtkPointSet::SafeDownCast(filter->GetOutputDataObject(0));
    expect_warped(mesh, output, Reference(set, Radius, c.global, 0.0), set.diagonal());
    // The source landmarks (the mesh's first points) land on their targets.
    for (int i = 0; i < Landmarks; ++i)
    {
      Vec3 y;
      output->GetPoint(i, y.data());
      EXPECT_LE(landmarks::distance(y, set.t[i]), (c.asFloat ? 1e-6 : 1e-10) * set.diagonal());
    }
  }
}

//------------------------------------------------------------------------------
TEST(CSRBFWarpFilter, RegularizationAndTheAutomaticRadiusReachTheTransform)
{
  const Set set = landmarks::jittered_grid(Landmarks, 4u);
  vtkSmartPointer<vtkPointSet> mesh = make_mesh(Kind::PolyData, set, false);
  vtkNew<vtkCSRBFWarpFilter> filter;
  filter->SetInputData(mesh);
  filter->SetLandmarksData(landmark_input(set));
  filter->SetRegularization(0.01);
  filter->Update();
  const double R = filter->GetTransform()->GetSupportRadiusInUse();
  EXPECT_GT(R, 1.0);
  expect_warped(mesh, filter->GetOutput(), Reference(set, R, true, 0.01), set.diagonal());
  EXPECT_EQ(filter->GetTransform()->GetNumberOfLevels(), 1);

  // A coarse radius reaches the transform: levels from it down to the fine radius.
  filter->SetCoarseRadius(3.0 * R);
  filter->Update();
  EXPECT_EQ(filter->GetTransform()->GetNumberOfLevels(), 3);
  EXPECT_EQ(filter->GetTransform()->GetLevelRadius(0), 3.0 * R);
  EXPECT_EQ(filter->GetOutput()->GetNumberOfPoints(), mesh->GetNumberOfPoints());
}

//------------------------------------------------------------------------------
// The displacements: the active vectors by default, or the array named with
// SetInputArrayToProcess. Two arrays on the same landmarks: "Displacement" (t - s, active) and
// "Half" ((t - s) / 2).
TEST(CSRBFWarpFilter, TheDisplacementArrayIsTheActiveVectorsOrTheNamedOne)
{
  const Set set = landmarks::jittered_grid(Landmarks, 5u);
  Set half = set;
  for (std::size_t i = 0; i < set.s.size(); ++i)
  {
    for (int k = 0; k < 3; ++k)
    {
      half.t[i][k] = set.s[i][k] + 0.5 * (set.t[i][k] - set.s[i][k]);
    }
  }
  vtkSmartPointer<vtkPolyData> landmarkData = landmark_input(set);
  vtkSmartPointer<vtkDataArray> halfArray = landmark_input(half)->GetPointData()->GetVectors();
  halfArray->SetName("Half");
  landmarkData->GetPointData()->AddArray(halfArray);
  vtkSmartPointer<vtkPointSet> mesh = make_mesh(Kind::PolyData, set, false);

  // An empty name is the active vectors; the array is taken from the landmarks also when the
  // selection names port 0 (the mesh has no "Half").
  struct Selection
  {
    const char* array; // nullptr: the default
    int port;
    const Set* expected;
  };
  const Selection selections[] = { { nullptr, 1, &set },
    { "Half", 1, &half },
    { "Displacement", 1, &set },
    { "", 1, &set },
    { "Half", 0, &half } };
  for (const Selection& selection : selections)
  {
    SCOPED_TRACE(std::string(selection.array ? selection.array : "default") + " port " +
      std::to_string(selection.port));
    vtkNew<vtkCSRBFWarpFilter> filter;
    filter->SetInputData(mesh);
    filter->SetLandmarksData(landmarkData);
    filter->SetSupportRadius(Radius);
    if (selection.array)
    {
      filter->SetInputArrayToProcess(
        0, selection.port, 0, vtkDataObject::FIELD_ASSOCIATION_POINTS, selection.array);
    }
    filter->Update();
    expect_warped(
      mesh, filter->GetOutput(), Reference(*selection.expected, Radius, true, 0.0), set.diagonal());
  }
}

//------------------------------------------------------------------------------
// Bad landmark inputs and properties: an error naming the problem, an empty output (also after
// a good run).
struct BadCase
{
  const char* name;
  const char* select; // array to select, nullptr for the default
  const char* message;
  void (*spoil)(vtkPolyData* landmarks);
  void (*set)(vtkCSRBFWarpFilter* filter) = nullptr;
};

const BadCase badCases[] = {
  { "no_such_array", "Missing", "no point-data array named \"Missing\"", [](vtkPolyData*) {} },
  { "no_active_vectors",
    nullptr,
    "no active vectors",
    [](vtkPolyData* l)
    {
      vtkSmartPointer<vtkDataArray> plain = l->GetPointData()->GetVectors();
      l->GetPointData()->Initialize();
      l->GetPointData()->AddArray(plain); // there, but not active
    } },
  { "two_components",
    "Flat",
    "has 2 components",
    [](vtkPolyData* l)
    {
      vtkNew<vtkDoubleArray> flat;
      flat->SetName("Flat");
      flat->SetNumberOfComponents(2);
      flat->SetNumberOfTuples(l->GetNumberOfPoints());
      flat->Fill(0.1);
      l->GetPointData()->AddArray(flat);
    } },
  { "strings",
    "Names",
    "is not numeric",
    [](vtkPolyData* l)
    {
      vtkNew<vtkStringArray> names;
      names->SetName("Names");
      names->SetNumberOfComponents(3);
      names->SetNumberOfTuples(l->GetNumberOfPoints());
      l->GetPointData()->AddArray(names);
    } },
  { "nan_displacement",
    nullptr,
    "not finite",
    [](vtkPolyData* l)
    {
      l->GetPointData()->GetVectors()->SetComponent(7, 1, std::numeric_limits<double>::quiet_NaN());
    } },
  { "infinite_point",
    nullptr,
    "Landmark point has a value that is not finite",
    [](vtkPolyData* l)
    { l->GetPoints()->SetPoint(3, 0.0, std::numeric_limits<double>::infinity(), 0.0); } },
  { "no_points",
    nullptr,
    "no points",
    [](vtkPolyData* l)
    {
      l->SetPoints(vtkNew<vtkPoints>());
      l->GetPointData()->Initialize();
    } },
  { "negative_radius",
    nullptr,
    "SupportRadius is -1; it must be 0 (automatic) or positive",
    [](vtkPolyData*) {},
    [](vtkCSRBFWarpFilter* f) { f->SetSupportRadius(-1.0); } },
  { "nan_radius",
    nullptr,
    "SupportRadius is nan",
    [](vtkPolyData*) {},
    [](vtkCSRBFWarpFilter* f) { f->SetSupportRadius(std::nan("")); } },
  { "negative_coarse_radius",
    nullptr,
    "CoarseRadius is -2; it must be 0 (one level) or positive",
    [](vtkPolyData*) {},
    [](vtkCSRBFWarpFilter* f) { f->SetCoarseRadius(-2.0); } },
  { "negative_regularization",
    nullptr,
    "Regularization is -0.5; it must be 0 or positive",
    [](vtkPolyData*) {},
    [](vtkCSRBFWarpFilter* f) { f->SetRegularization(-0.5); } },
};

TEST(CSRBFWarpFilter, BadLandmarksGiveAnErrorAndAnEmptyOutput)
{
  const Set set = landmarks::jittered_grid(Landmarks, 6u);
  for (const BadCase& c : badCases)
  {
    SCOPED_TRACE(c.name);
    vtkSmartPointer<vtkPointSet> mesh = make_mesh(Kind::UnstructuredGrid, set, false);
    vtkSmartPointer<vtkPolyData> landmarkData = landmark_input(set);
    vtkNew<vtkCSRBFWarpFilter> filter;
    Errors errors(filter);
    filter->SetInputData(mesh);
    filter->SetLandmarksData(landmarkData);
    filter->SetSupportRadius(Radius);
    filter->Update();
    ASSERT_EQ(filter->GetOutput()->GetNumberOfPoints(), mesh->GetNumberOfPoints());

    c.spoil(landmarkData);
    landmarkData->Modified();
    if (c.set)
    {
      c.set(filter);
    }
    if (c.select)
    {
      filter->SetInputArrayToProcess(0, 1, 0, vtkDataObject::FIELD_ASSOCIATION_POINTS, c.select);
    }
    filter->Update();
    EXPECT_NE(errors.text.find(c.message), std::string::npos) << errors.text;
    EXPECT_NE(errors.text.find("no output"), std::string::npos) << errors.text;
    vtkPointSet* output = filter->GetOutput();
    EXPECT_STREQ(output->GetClassName(), "vtkUnstructuredGrid");
    EXPECT_EQ(output->GetNumberOfPoints(), 0);
    EXPECT_EQ(output->GetNumberOfCells(), 0);
    EXPECT_EQ(output->GetPointData()->GetNumberOfArrays(), 0);
  }
}

//------------------------------------------------------------------------------
// A new displacement array on the same landmark points solves again with the factorisation the
// transform has; new landmark points or a new radius factor again.
TEST(CSRBFWarpFilter, NewDisplacementsOnTheSameLandmarksReuseTheFactorisation)
{
  const Set first = landmarks::jittered_grid(Landmarks, 7u);
  const Set second = landmarks::jittered_grid(Landmarks, 8u); // other points and targets
  Set moved = first;
  moved.t = second.t; // first's points, other targets
  vtkSmartPointer<vtkPointSet> mesh = make_mesh(Kind::StructuredGrid, first, false);
  vtkSmartPointer<vtkPolyData> landmarkData = landmark_input(first);
  vtkNew<vtkCSRBFWarpFilter> filter;
  filter->SetInputData(mesh);
  filter->SetLandmarksData(landmarkData);
  filter->SetSupportRadius(Radius);
  filter->Update();
  vtkCSRBFTransform* transform = filter->GetTransform();
  EXPECT_EQ(transform->GetNumberOfFactorizations(), 1);

  // A new displacement array, as a new time step of a simulation would give.
  landmarkData->GetPointData()->SetVectors(landmark_input(moved)->GetPointData()->GetVectors());
  filter->Update();
  EXPECT_EQ(transform->GetNumberOfFactorizations(), 1);
  expect_warped(mesh, filter->GetOutput(), Reference(moved, Radius, true, 0.0), first.diagonal());

  // New landmark points: factored again.
  filter->SetLandmarksData(landmark_input(second));
  filter->Update();
  EXPECT_EQ(transform->GetNumberOfFactorizations(), 2);
  expect_warped(mesh, filter->GetOutput(), Reference(second, Radius, true, 0.0), first.diagonal());

  // A new radius: factored again.
  filter->SetSupportRadius(2.5);
  filter->Update();
  EXPECT_EQ(transform->GetNumberOfFactorizations(), 3);
  expect_warped(mesh, filter->GetOutput(), Reference(second, 2.5, true, 0.0), first.diagonal());
}

//------------------------------------------------------------------------------
// Progress: from 0 to 1 without going back, reported during the solve (below the solve's share)
// and after each block of the warp; the blocks give the bits of one pass of the transform over
// the whole mesh, normals included. 200 000 points: several blocks; 3 000 landmarks: the
// iterative method, with progress reports of its own.
TEST(CSRBFWarpFilter, ProgressMovesThroughTheSolveAndTheWarpInBlocks)
{
  const Set set = landmarks::jittered_grid(3000, 9u);
  vtkSmartPointer<vtkPolyData> mesh = vtkSmartPointer<vtkPolyData>::New();
  const std::vector<Vec3> p = landmarks::probes(set, 200000, 1.0, 10u);
  mesh->SetPoints(to_points(p));
  std::vector<Vec3> n(p.size(), Vec3{ 0.0, 0.6, 0.8 });
  mesh->GetPointData()->SetNormals(vectors("Normals", n));

  vtkNew<vtkCSRBFWarpFilter> filter;
  vtkNew<ProgressRecorder> progress;
  filter->AddObserver(vtkCommand::ProgressEvent, progress);
  filter->SetInputData(mesh);
  filter->SetLandmarksData(landmark_input(set));
  filter->SetAffineModeToNone();
  filter->Update();
  vtkPointSet* output = filter->GetOutput();
  ASSERT_EQ(output->GetNumberOfPoints(), mesh->GetNumberOfPoints());

  const std::vector<double>& seen = progress->Seen;
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), 0.0);
  EXPECT_EQ(seen.back(), 1.0);
  for (std::size_t i = 1; i < seen.size(); ++i)
  {
    EXPECT_LE(seen[i - 1], seen[i]) << "report " << i;
  }
  // The solve's share: 20 cost units a landmark against 1 a point.
  const double share = 20.0 * 3000 / (20.0 * 3000 + 200000);
  int solving = 0, warping = 0;
  for (double v : seen)
  {
    solving += v > 0.0 && v < share;
    warping += v > share && v < 1.0;
  }
  EXPECT_GE(solving, 2);
  EXPECT_GE(warping, 4); // 6 blocks of 32 768 points or more: 5 reports before the last

  vtkNew<vtkPoints> whole;
  whole->SetDataType(mesh->GetPoints()->GetDataType());
  vtkNew<vtkDoubleArray> wholeNormals;
  vtkDataArray* inNormals = mesh->GetPointData()->GetNormals();
  filter->GetTransform()->TransformPointsNormalsVectors(
    mesh->GetPoints(), whole, inNormals, wholeNormals, nullptr, nullptr);
  vtkDataArray* outNormals = output->GetPointData()->GetNormals();
  ASSERT_NE(outNormals, nullptr);
  for (vtkIdType i = 0; i < mesh->GetNumberOfPoints(); ++i)
  {
    double a[3], b[3], na[3], nb[3];
    output->GetPoint(i, a);
    whole->GetPoint(i, b);
    outNormals->GetTuple(i, na);
    wholeNormals->GetTuple(i, nb);
    for (int k = 0; k < 3; ++k)
    {
      ASSERT_EQ(a[k], b[k]) << "point " << i;
      ASSERT_EQ(na[k], nb[k]) << "normal " << i;
    }
  }
}

} // namespace
