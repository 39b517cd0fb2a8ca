/*
 * Supplies the reliability tests' helpers: a table of the nine demo programs looked up by name, a
 * census of vtkMatrixSolver objects, a held X display connection, the resident set size and a
 * forked child runner. The census works through VTK's object factory. While a SolverCensus lives,
 * its factory overrides vtkMatrixSolver so that New() yields a CountedSolver, whose constructor
 * and destructor update file-level counters that the census reads back. run_in_child forks, sends
 * the child's standard output and error into two pipes, drains both until they close, then reaps
 * the child for its exit status or signal.
 */
#include "reliability_support.h"

#include "vtkMatrixSolver.h"

#include <vtkObjectFactory.h>
#include <vtkVersionMacros.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace csrbf::reliability
{

using csrbf::demo::Family;
using csrbf::demo::MotionVariant;
using csrbf::demo::Program;

namespace
{

// Searched by name in find_program; the four entries with an image file are the ones listed in
// textured_programs.
const Program Programs[] = {
  { "sphere_clip", Family::A, nullptr, csrbf::demo::render_clip_plane, false, MotionVariant::A },
  { "earth_wire", Family::A, "earth.bmp", csrbf::demo::render_wireframe, false, MotionVariant::A },
  { "cube_wire_cos", Family::B, nullptr, csrbf::demo::render_wireframe, false, MotionVariant::B1 },
  { "scull_wire",
    Family::A,
    "earth_scull.bmp",
    csrbf::demo::render_wireframe,
    false,
    MotionVariant::A },
  { "earth_solid", Family::A, "earth.bmp", csrbf::demo::render_solid, false, MotionVariant::A },
  { "sphere_solid", Family::A, nullptr, csrbf::demo::render_solid, false, MotionVariant::A },
  { "cube_wire_sin", Family::B, nullptr, csrbf::demo::render_wireframe, false, MotionVariant::B2 },
  { "cube_smooth", Family::B, nullptr, csrbf::demo::render_solid, true, MotionVariant::B2 },
  { "scull_solid",
    Family::A,
    "earth_scull.bmp",
    csrbf::demo::render_solid,
    false,
    MotionVariant::A },
};

// Shared by every CountedSolver and read back through SolverCensus, which zeroes them when it is
// constructed.
int Live = 0;
int Peak = 0;
long Created = 0;

// A vtkMatrixSolver that counts its live instances.
class CountedSolver : public vtkMatrixSolver
{
public:
  vtkTypeMacro(CountedSolver, vtkMatrixSolver);
  static CountedSolver* New()
  {
    // Built with new rather than through a factory, then given the base initialization that VTK's
    // usual New path performs.
    auto* solver = new CountedSolver;
    solver->InitializeObjectBase();
    return solver;
  }

protected:
  CountedSolver()
  {
    // Peak only ever rises to follow Live: live counts of 1, 2, 1 leave Peak at 2.
    ++Created;
    if (++Live > Peak)
    {
      Peak = Live;
    }
  }
  ~CountedSolver() override { --Live; }
};

vtkObject* CreateCountedSolver()
{
  return CountedSolver::New();
}

class CensusFactory : public vtkObjectFactory
{
public:
  vtkTypeMacro(CensusFactory, vtkObjectFactory);
  static CensusFactory* New()
  {
    auto* factory = new CensusFactory;
    factory->InitializeObjectBase();
    return factory;
  }
  const char* GetVTKSourceVersion() override { return VTK_SOURCE_VERSION; }
  const char* GetDescription() override { return "counts live vtkMatrixSolver objects"; }

protected:
  CensusFactory()
  {
    // The enable flag of 1 means that while this factory is registered, a factory-created
    // vtkMatrixSolver is a CountedSolver.
    this->RegisterOverride(
      "vtkMatrixSolver", "CountedSolver", "counted solver", 1, CreateCountedSolver);
  }
};

CensusFactory* Factory = nullptr;

// Reads everything from two pipes until both are closed.
void drain(int out_fd, int err_fd, std::string& out, std::string& err)
{
  // POLLHUP and POLLERR are watched as well, so a closed writer also wakes the loop. A read of
  // zero or less then closes that end and sets its fd to -1, which poll skips, until both ends are
  // closed.
  pollfd fds[2] = { { out_fd, POLLIN, 0 }, { err_fd, POLLIN, 0 } };
  std::string* sinks[2] = { &out, &err };
  int open = 2;
  while (open > 0)
  {
    if (poll(fds, 2, -1) < 0)
    {
      break;
    }
    for (int k = 0; k < 2; ++k)
    {
      if (fds[k].fd >= 0 && (fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
      {
        char buffer[4096];
        const ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
        if (got > 0)
        {
          sinks[k]->append(buffer, static_cast<std::size_t>(got));
        }
        else
        {
          close(fds[k].fd);
          fds[k].fd = -1;
          --open;
        }
      }
    }
  }
}

} // namespace

const char* const textured_programs[4] = { "earth_wire",
  "scull_wire",
  "earth_solid",
  "scull_solid" };

//------------------------------------------------------------------------------
const Program* find_program(const std::string& name)
{
  for (const Program& program : Programs)
  {
    if (name == program.name)
    {
      return &program;
    }
  }
  return nullptr;
}

//------------------------------------------------------------------------------
SolverCensus::SolverCensus()
{
  // Counts restart here, so peak and created cover only this census's lifetime.
  Live = Peak = 0;
  Created = 0;
  Factory = CensusFactory::New();
  vtkObjectFactory::RegisterFactory(Factory);
}

//------------------------------------------------------------------------------
SolverCensus::~SolverCensus()
{
  vtkObjectFactory::UnRegisterFactory(Factory);
  Factory->Delete();
  Factory = nullptr;
}

//------------------------------------------------------------------------------
int SolverCensus::live() const
{
  return Live;
}

//------------------------------------------------------------------------------
int SolverCensus::peak() const
{
  return Peak;
}

//------------------------------------------------------------------------------
long SolverCensus::created() const
{
  return Created;
}

//------------------------------------------------------------------------------
DisplayHold::DisplayHold()
  : Display(XOpenDisplay(nullptr))
{
}

//------------------------------------------------------------------------------
DisplayHold::~DisplayHold()
{
  if (this->Display)
  {
    XCloseDisplay(static_cast<::Display*>(this->Display));
  }
}

//------------------------------------------------------------------------------
long resident_bytes()
{
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  // The first field (total pages) is skipped. Resident pages times the page size gives bytes, so
  // 2000 pages of 4096 bytes is 8192000.
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

//------------------------------------------------------------------------------
ChildResult run_in_child(const std::function<int()>& body)
{
  ChildResult result;
  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0)
  {
    result.err = "pipe failed";
    return result;
  }
  // Flushed before the fork so that buffered output is not written twice, once by each process.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  if (child < 0)
  {
    result.err = "fork failed";
    return result;
  }
  if (child == 0)
  {
    // The child keeps only the pipes' write ends, now as its standard output and error.
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    close(err[0]);
    close(err[1]);
    int status = 99; // an exception escaped body
    try
    {
      status = body();
    }
    catch (...)
    {
    }
    std::exit(status);
  }
  // The parent's copies of the write ends are closed so that drain sees end of file once the child
  // exits.
  close(out[1]);
  close(err[1]);
  drain(out[0], err[0], result.out, result.err);
  int status = 0;
  // Reaped only after draining, so a child blocked on a full pipe is never waited on.
  waitpid(child, &status, 0);
  if (WIFEXITED(status))
  {
    result.exit_status = WEXITSTATUS(status);
  }
  else if (WIFSIGNALED(status))
  {
    result.signal = WTERMSIG(status);
  }
  return result;
}

} // namespace csrbf::reliability
