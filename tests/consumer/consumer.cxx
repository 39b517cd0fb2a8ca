// Uses the installed csrbf library as an outside program would: headers by plain name, the
// library through its package config. Each check compares with a known answer or with an
// independent dense double-precision computation; the program prints one line per check and
// exits non-zero if any answer is wrong.
//
// To cover another part of the public interface, add a check function and list it in checks.
#include "dense_solver.h"
#include "envelope_cholesky.h"
#include "vtkMatrixSolver.h"
#include "vtkShapeTransform.h"

#include <vtkCellArray.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkOutputWindow.h>
#include <vtkPointLocator.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkTransformPolyDataFilter.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{

bool near(const float* got, const float* want, int n, float tolerance)
{
  for (int i = 0; i < n; ++i)
  {
    if (!(std::fabs(got[i] - want[i]) <= tolerance))
    {
      std::printf("  component %d: got %.9g, want %.9g\n", i, got[i], want[i]);
      return false;
    }
  }
  return true;
}

// A = [[4, 2, 0], [2, 5, 2], [0, 2, 5]] in envelope storage; A x = (4, 4, 5) for x = (1, 0, 1).
bool check_envelope_solve()
{
  float diag[3] = { 4, 5, 5 };
  int xenv[4] = { 1, 1, 2, 3 };
  float env[2] = { 2, 2 };
  csrbf::Neq = 3;
  csrbf::Diag = diag;
  csrbf::Xenv = xenv;
  csrbf::Env = env;
  csrbf::FactorError = 0;
  if (csrbf::envelope_solve(1, nullptr) != 0)
  {
    std::printf("  factorisation flagged a positive definite matrix\n");
    return false;
  }
  float x[3] = { 4, 4, 5 };
  const float want[3] = { 1, 0, 1 };
  const int flag = csrbf::envelope_solve(2, x);
  return flag == 0 && near(x, want, 3, 0.0f);
}

// M = [[2, 1, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]], b = (3, 1, 1, 1): x = (1, 1, 1, 1).
bool check_dense_solve()
{
  const float M[16] = { 2, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
  const float b[4] = { 3, 1, 1, 1 };
  for (int i = 0; i < 16; ++i)
  {
    csrbf::DenseMatrix[i] = M[i];
  }
  for (int i = 0; i < 4; ++i)
  {
    csrbf::DenseRhs[i] = b[i];
  }
  csrbf::dense_solve();
  const float want[4] = { 1, 1, 1, 1 };
  return near(csrbf::DenseRhs, want, 4, 1e-6f);
}

// Wendland's function from its closed form.
double wendland(double r, double R)
{
  return r < R ? std::pow(1.0 - r / R, 4) * (4.0 * r / R + 1.0) : 0.0;
}

// Dense Gaussian elimination with partial pivoting: M (m x m, row by row) x = rhs, in double.
std::vector<double> dense_gauss(std::vector<double> M, std::vector<double> rhs)
{
  const std::size_t m = rhs.size();
  for (std::size_t col = 0; col < m; ++col)
  {
    std::size_t pivot = col;
    for (std::size_t r = col + 1; r < m; ++r)
    {
      if (std::fabs(M[r * m + col]) > std::fabs(M[pivot * m + col]))
      {
        pivot = r;
      }
    }
    std::swap_ranges(M.begin() + col * m, M.begin() + col * m + m, M.begin() + pivot * m);
    std::swap(rhs[col], rhs[pivot]);
    for (std::size_t r = col + 1; r < m; ++r)
    {
      const double f = M[r * m + col] / M[col * m + col];
      for (std::size_t k = col; k < m && f != 0.0; ++k)
      {
        M[r * m + k] -= f * M[col * m + k];
      }
      rhs[r] -= f * rhs[col];
    }
  }
  std::vector<double> x(m);
  for (std::size_t r = m; r-- > 0;)
  {
    double s = rhs[r];
    for (std::size_t k = r + 1; k < m; ++k)
    {
      s -= M[r * m + k] * x[k];
    }
    x[r] = s / M[r * m + r];
  }
  return x;
}

// Random CSRBF problems of up to 700 points in a random order: vtkMatrixSolver's coefficients
// against the saddle system [A P'; P 0] [lambda; mu] = [b; 0] formed densely and solved in
// double precision, within 2e-3 of the largest reference coefficient.
bool check_matrix_solver()
{
  bool ok = true;
  std::mt19937 rng(2024);
  for (int n : { 50, 300, 700 })
  {
    const double edge = 10.0;
    const float radius = 4.9f;
    std::uniform_real_distribution<float> coord(0.0f, float(edge));
    std::uniform_real_distribution<float> disp(-1.0f, 1.0f);
    vtkNew<vtkPoints> points;
    for (int i = 0; i < n; ++i)
    {
      points->InsertNextPoint(coord(rng), coord(rng), coord(rng));
    }
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<float> b[3];
    for (auto& component : b)
    {
      for (int i = 0; i < n; ++i)
      {
        component.push_back(disp(rng));
      }
    }
    std::vector<float> rhs[3] = { b[0], b[1], b[2] };

    vtkMatrixSolver* solver = vtkMatrixSolver::New();
    solver->SetRadius(radius);
    solver->SetPointArray(points);
    solver->SetList(order.data());
    solver->SetMax(n);
    solver->SetBX(rhs[0].data());
    solver->SetBY(rhs[1].data());
    solver->SetBZ(rhs[2].data());
    solver->Solve();
    float* coeff[3] = {
      solver->GetSplineCoeffX(), solver->GetSplineCoeffY(), solver->GetSplineCoeffZ()
    };
    solver->Delete();

    const std::size_t m = std::size_t(n) + 4;
    std::vector<double> M(m * m, 0.0);
    for (int i = 0; i < n; ++i)
    {
      double p[3];
      points->GetPoint(order[i], p);
      for (int j = 0; j < n; ++j)
      {
        double q[3];
        points->GetPoint(order[j], q);
        const double r = std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
          (p[2] - q[2]) * (p[2] - q[2]));
        M[i * m + j] = wendland(r, radius);
      }
      const double row[4] = { 1.0, p[0], p[1], p[2] };
      for (int k = 0; k < 4; ++k)
      {
        M[i * m + n + k] = row[k];
        M[(n + k) * m + i] = row[k];
      }
    }
    for (int c = 0; c < 3; ++c)
    {
      std::vector<double> right(m, 0.0);
      std::copy(b[c].begin(), b[c].end(), right.begin());
      const std::vector<double> ref = dense_gauss(M, right);
      double err = 0.0;
      double scale = 0.0;
      for (std::size_t k = 0; k < m; ++k)
      {
        err = std::max(err, std::fabs(coeff[c][k] - ref[k]));
        scale = std::max(scale, std::fabs(ref[k]));
      }
      std::printf("  %d points, component %d: relative error %.3g\n", n, c, err / scale);
      ok = ok && err <= 2e-3 * scale;
      delete[] coeff[c];
    }
  }
  return ok;
}

// Keeps the last debug text.
class LastText : public vtkOutputWindow
{
public:
  static LastText* New();
  vtkTypeMacro(LastText, vtkOutputWindow);
  void DisplayDebugText(const char* text) override { this->Text = text; }
  std::string Text;
};
vtkStandardNewMacro(LastText);

// The accessors' debug text in this build (NDEBUG or not), from the installed header.
bool check_debug_text()
{
  vtkNew<LastText> window;
  vtkOutputWindow* previous = vtkOutputWindow::GetInstance();
  previous->Register(nullptr);
  vtkOutputWindow::SetInstance(window);
  vtkNew<vtkMatrixSolver> solver;
  solver->DebugOn();
  solver->SetMax(5);
  vtkOutputWindow::SetInstance(previous);
  previous->UnRegister(nullptr);

  char address[32];
  std::snprintf(address, sizeof(address), "%p", static_cast<void*>(solver.GetPointer()));
  const std::string header = "/vtkMatrixSolver.h";
  const std::string tail = std::string(", line 33\nvtkMatrixSolver (") + address +
    "): vtkMatrixSolver (" + address + "): setting Max to 5\n\n";
  const std::string& text = window->Text;
  const std::size_t at = text.find(header + tail);
  if (text.rfind("Debug: In /", 0) != 0 || at == std::string::npos ||
    at + header.size() + tail.size() != text.size())
  {
    std::printf("  unexpected debug text: \"%s\"\n", text.c_str());
    return false;
  }
  return true;
}

double distance2(const double* a, const double* b)
{
  return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
    (a[2] - b[2]) * (a[2] - b[2]);
}

// The field of one mesh through vtkShapeTransform, against a dense double-precision reference.
// Random constraint points (kept apart, so the problem is well conditioned) and displacements;
// vtkMatrixSolver solves in a random order with the whole band kept; a random triangle mesh whose
// first n points are the constraint points goes through vtkTransformPolyDataFilter.
bool check_shape_transform_once(unsigned seed, int n, float R)
{
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> box(0.0f, 4.0f);
  std::uniform_real_distribution<float> wide(-R, 4.0f + R);
  std::uniform_real_distribution<float> shift(-0.4f, 0.4f);

  std::vector<std::array<double, 3>> p; // constraint points (float values)
  while (static_cast<int>(p.size()) < n)
  {
    const std::array<double, 3> q{ box(rng), box(rng), box(rng) };
    if (std::all_of(
          p.begin(), p.end(), [&](const auto& o) { return distance2(o.data(), q.data()) > 0.36; }))
    {
      p.push_back(q);
    }
  }
  std::vector<std::array<float, 3>> b(n); // displacements
  for (auto& d : b)
  {
    d = { 0.1f + shift(rng), -0.2f + shift(rng), shift(rng) };
  }

  // The solve, set up as the demo driver sets it up.
  vtkNew<vtkPoints> points;
  for (const auto& q : p)
  {
    points->InsertNextPoint(q.data());
  }
  vtkNew<vtkPolyData> pointSet;
  pointSet->SetPoints(points);
  vtkNew<vtkPointLocator> locator;
  locator->SetDataSet(pointSet);
  locator->BuildLocator();
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<int> inverse(n);
  std::vector<float> B[3];
  for (int k = 0; k < n; ++k)
  {
    inverse[order[k]] = k;
    for (int c = 0; c < 3; ++c)
    {
      B[c].push_back(b[order[k]][c]);
    }
  }
  vtkNew<vtkMatrixSolver> solver;
  solver->SetRadius(R);
  solver->SetPointArray(points);
  solver->SetList(order.data());
  solver->SetMax(n);
  solver->SetBX(B[0].data());
  solver->SetBY(B[1].data());
  solver->SetBZ(B[2].data());
  solver->Solve();
  float* coef[3] = {
    solver->GetSplineCoeffX(), solver->GetSplineCoeffY(), solver->GetSplineCoeffZ()
  };

  vtkNew<vtkShapeTransform> transform;
  transform->SetSplineParameters(R, points, coef[0], coef[1], coef[2], inverse.data(), locator);
  transform->DisplacementScale = 1.0f;
  transform->Modified();

  // The mesh: the constraint points, then random points around them; random triangles.
  vtkNew<vtkPoints> meshPoints;
  meshPoints->DeepCopy(points);
  for (int i = 0; i < 500; ++i)
  {
    meshPoints->InsertNextPoint(wide(rng), wide(rng), wide(rng));
  }
  const vtkIdType m = meshPoints->GetNumberOfPoints();
  std::uniform_int_distribution<vtkIdType> anyPoint(0, m - 1);
  vtkNew<vtkCellArray> triangles;
  for (int i = 0; i < 300; ++i)
  {
    const vtkIdType ids[3] = { anyPoint(rng), anyPoint(rng), anyPoint(rng) };
    triangles->InsertNextCell(3, ids);
  }
  vtkNew<vtkPolyData> mesh;
  mesh->SetPoints(meshPoints);
  mesh->SetPolys(triangles);
  vtkNew<vtkTransformPolyDataFilter> filter;
  filter->SetInputData(mesh);
  filter->SetTransform(transform);
  filter->Update();
  vtkPoints* out = filter->GetOutput()->GetPoints();

  // Reference: [A P'; P 0] [lambda; mu] = [b; 0], Gaussian elimination with partial pivoting.
  const int k = n + 4;
  std::vector<double> M(k * k, 0.0);
  std::vector<double> x(3 * k, 0.0); // right-hand sides, then solutions, one per component
  for (int i = 0; i < n; ++i)
  {
    for (int j = 0; j < n; ++j)
    {
      M[i * k + j] = wendland(std::sqrt(distance2(p[i].data(), p[j].data())), R);
    }
    const double P[4] = { 1.0, p[i][0], p[i][1], p[i][2] };
    for (int r = 0; r < 4; ++r)
    {
      M[i * k + n + r] = M[(n + r) * k + i] = P[r];
    }
    for (int c = 0; c < 3; ++c)
    {
      x[c * k + i] = b[i][c];
    }
  }
  for (int col = 0; col < k; ++col)
  {
    int piv = col;
    for (int r = col + 1; r < k; ++r)
    {
      piv = std::fabs(M[r * k + col]) > std::fabs(M[piv * k + col]) ? r : piv;
    }
    for (int j = 0; j < k; ++j)
    {
      std::swap(M[col * k + j], M[piv * k + j]);
    }
    for (int c = 0; c < 3; ++c)
    {
      std::swap(x[c * k + col], x[c * k + piv]);
    }
    for (int r = col + 1; r < k; ++r)
    {
      const double f = M[r * k + col] / M[col * k + col];
      for (int j = col; j < k; ++j)
      {
        M[r * k + j] -= f * M[col * k + j];
      }
      for (int c = 0; c < 3; ++c)
      {
        x[c * k + r] -= f * x[c * k + col];
      }
    }
  }
  for (int c = 0; c < 3; ++c)
  {
    for (int r = k - 1; r >= 0; --r)
    {
      double s = x[c * k + r];
      for (int j = r + 1; j < k; ++j)
      {
        s -= M[r * k + j] * x[c * k + j];
      }
      x[c * k + r] = s / M[r * k + r];
    }
  }

  bool ok = filter->GetOutput()->GetNumberOfPolys() == 300 && out->GetNumberOfPoints() == m;
  double worst = 0.0;
  for (vtkIdType i = 0; ok && i < m; ++i)
  {
    double y[3];
    double z[3];
    meshPoints->GetPoint(i, y);
    out->GetPoint(i, z);
    // u(y) = sum of radial terms + affine part, where some constraint point is within R.
    double u[3] = { 0.0, 0.0, 0.0 };
    const bool covered = std::any_of(p.begin(),
      p.end(),
      [&](const auto& q) { return distance2(q.data(), y) <= double(R) * double(R); });
    for (int c = 0; covered && c < 3; ++c)
    {
      const double* s = &x[c * k];
      for (int j = 0; j < n; ++j)
      {
        u[c] += wendland(std::sqrt(distance2(p[j].data(), y)), R) * s[j];
      }
      u[c] += s[n] + s[n + 1] * y[0] + s[n + 2] * y[1] + s[n + 3] * y[2];
    }
    for (int c = 0; c < 3; ++c)
    {
      const double error = std::fabs(z[c] - (y[c] - u[c]));
      worst = std::max(worst, error);
      // Constraint points land on their displaced positions.
      const double landing = i < n ? std::fabs(z[c] - (y[c] - b[i][c])) : 0.0;
      if (!(error <= 1e-3) || !(landing <= 1e-4))
      {
        std::printf("  seed %u, point %lld, component %d: got %.9g, reference %.9g, target %.9g\n",
          seed,
          static_cast<long long>(i),
          c,
          z[c],
          y[c] - u[c],
          i < n ? y[c] - b[i][c] : 0.0);
        ok = false;
      }
    }
  }
  std::printf("  seed %u: n = %d, R = %g, %lld points, worst difference %.3g\n",
    seed,
    n,
    R,
    static_cast<long long>(m),
    worst);
  for (float* c : coef)
  {
    delete[] c;
  }
  return ok;
}

bool check_shape_transform()
{
  struct Mesh
  {
    unsigned seed;
    int n;
    float R;
  };
  const Mesh meshes[] = { { 1u, 12, 2.5f }, { 2u, 30, 1.5f }, { 3u, 40, 2.0f } };
  bool ok = true;
  for (const Mesh& mesh : meshes)
  {
    ok = check_shape_transform_once(mesh.seed, mesh.n, mesh.R) && ok;
  }
  return ok;
}

struct Check
{
  const char* name;
  bool (*run)();
};

const Check checks[] = {
  { "envelope_solve", check_envelope_solve },
  { "dense_solve", check_dense_solve },
  { "vtkMatrixSolver", check_matrix_solver },
  { "vtkMatrixSolver debug text", check_debug_text },
  { "shape_transform", check_shape_transform },
};

} // namespace

int main()
{
  int failed = 0;
  for (const Check& check : checks)
  {
    const bool ok = check.run();
    std::printf("%s: %s\n", check.name, ok ? "ok" : "FAILED");
    failed += ok ? 0 : 1;
  }
  return failed == 0 ? 0 : 1;
}
