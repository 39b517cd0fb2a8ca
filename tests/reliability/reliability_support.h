/**
 * Helpers shared by the reliability tests and tools: the nine programs by name, a count of the
 * live vtkMatrixSolver objects kept through VTK's object factory (independent of the driver's
 * own bookkeeping), the process's resident memory, and a child process whose standard output
 * and exit status are collected.
 */
#ifndef csrbf_reliability_support_h
#define csrbf_reliability_support_h

#include "program.h"

#include <functional>
#include <string>

namespace csrbf::reliability
{

/// The nine programs' constants, as their entry points give them; nullptr for an unknown name.
const csrbf::demo::Program* find_program(const std::string& name);

/// The four textured programs.
extern const char* const textured_programs[4];

/**
 * While an instance lives, vtkMatrixSolver::New() hands out a subclass that counts its live
 * objects. Every solve set holds exactly one solver, so the count is the number of live solve
 * sets. Only one instance at a time.
 */
class SolverCensus
{
public:
  SolverCensus();
  ~SolverCensus();
  SolverCensus(const SolverCensus&) = delete;
  SolverCensus& operator=(const SolverCensus&) = delete;

  int live() const;     ///< solver objects alive now
  int peak() const;     ///< the most alive at one time since construction
  long created() const; ///< solver objects created since construction
};

/// Resident set size of this process in bytes (/proc/self/statm).
long resident_bytes();

/**
 * Holds a connection to the X display named by DISPLAY (if any) while it lives. An X server
 * started without -noreset resets whenever its last client leaves, and refuses connections
 * while it does; child processes that open windows one after another then race with it.
 */
class DisplayHold
{
public:
  DisplayHold();
  ~DisplayHold();
  DisplayHold(const DisplayHold&) = delete;
  DisplayHold& operator=(const DisplayHold&) = delete;

private:
  void* Display;
};

/// What a child process did.
struct ChildResult
{
  int exit_status = -1; ///< the status passed to exit, or -1 when it did not exit normally
  int signal = 0;       ///< the signal that ended it, or 0
  std::string out;      ///< everything it wrote on standard output
  std::string err;      ///< everything it wrote on standard error
};

/**
 * Runs body in a forked child whose standard output and error go to pipes, and exits the
 * child with body's result through std::exit, as returning from main would (so that streams
 * are flushed and LeakSanitizer, where present, checks the child at its exit). Call it before
 * this process opens any window: the child then starts from a clean slate.
 */
ChildResult run_in_child(const std::function<int()>& body);

} // namespace csrbf::reliability

#endif
