// Uses the installed csrbf library as an outside program would: headers by plain name, the
// library through its package config. Each check solves a small system with a known answer;
// the program prints one line per check and exits non-zero if any answer is wrong.
//
// To cover another part of the public interface, add a check function and list it in checks.
#include "dense_solver.h"
#include "envelope_cholesky.h"
#include "vtkMatrixSolver.h"

#include "vtkNew.h"
#include "vtkObjectFactory.h"
#include "vtkOutputWindow.h"
#include "vtkPoints.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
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
