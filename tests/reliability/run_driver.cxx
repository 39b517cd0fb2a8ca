// run_driver: runs demo programs through their driver, without the interaction at the end, and
// reports what the memory did. A measurement and test tool; the programs themselves never run
// this way.
//
//   run_driver [--frames N] [--rss-from F] [--max-growth-kib K] PROGRAM...
//
// Each PROGRAM (one of the nine names) runs N frames (default: its whole animation), rendering
// every frame as the program does but without multisampling (faster; it changes nothing that
// is measured here). Run it from the directory that holds the texture images.
//
// With --rss-from F, the resident set size is read after frame F and again after the last
// frame; the run fails when it grew by K KiB or more (default 1024). The number of live solve
// sets is followed twice: by the driver's own count, and by counting vtkMatrixSolver objects
// through VTK's object factory. It fails when either ever exceeds two, when a solve set or a
// solver is still alive after the run, or when a program does not return 0.
#include "driver.h"
#include "reliability_support.h"

#include <vtkOpenGLRenderWindow.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

using namespace csrbf::demo;
namespace rel = csrbf::reliability;

double mib(long bytes)
{
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

int usage()
{
  std::fprintf(
    stderr, "usage: run_driver [--frames N] [--rss-from F] [--max-growth-kib K] PROGRAM...\n");
  return 2;
}

} // namespace

int main(int argc, char** argv)
{
  long frames = -1;
  long rss_from = -1;
  long max_growth_kib = 1024;
  std::vector<const Program*> programs;
  for (int a = 1; a < argc; ++a)
  {
    const std::string arg = argv[a];
    if ((arg == "--frames" || arg == "--rss-from" || arg == "--max-growth-kib") && a + 1 < argc)
    {
      const long value = std::atol(argv[++a]);
      (arg == "--frames" ? frames : arg == "--rss-from" ? rss_from : max_growth_kib) = value;
    }
    else if (const Program* program = rel::find_program(arg))
    {
      programs.push_back(program);
    }
    else
    {
      return usage();
    }
  }
  if (programs.empty())
  {
    return usage();
  }

  vtkOpenGLRenderWindow::SetGlobalMaximumNumberOfMultiSamples(0);
  int failures = 0;
  for (const Program* program : programs)
  {
    rel::SolverCensus census;
    long frames_run = 0;
    long rss_at_from = -1;
    long rss_at_end = -1;
    long rss_peak = -1;
    int driver_peak = 0;
    DriverOptions options;
    options.frame_limit = frames;
    options.interact = false;
    options.on_frame = [&](const FrameInfo& info)
    {
      frames_run = info.frame + 1;
      driver_peak = std::max(driver_peak, live_solve_sets());
      if (rss_from >= 0 && info.frame >= rss_from)
      {
        const long rss = rel::resident_bytes();
        if (info.frame == rss_from)
        {
          rss_at_from = rss;
        }
        rss_at_end = rss;
        rss_peak = std::max(rss_peak, rss);
      }
    };
    const int status = run_program(*program, options);
    driver_peak = std::max(driver_peak, peak_solve_sets());

    std::printf("%s: status %d after %ld frames; live solve sets at most %d (driver), solver "
                "objects at most %d of %ld created; after the run %d sets and %d solvers live\n",
      program->name,
      status,
      frames_run,
      driver_peak,
      census.peak(),
      census.created(),
      live_solve_sets(),
      census.live());
    bool ok = status == 0 && driver_peak <= 2 && census.peak() <= 2 && live_solve_sets() == 0 &&
      census.live() == 0;
    if (rss_from >= 0)
    {
      if (rss_at_from < 0)
      {
        std::printf("%s: the run ended before frame %ld\n", program->name, rss_from);
        ok = false;
      }
      else
      {
        const long growth = rss_at_end - rss_at_from;
        std::printf("%s: resident %.2f MiB after frame %ld, %.2f MiB after frame %ld (peak "
                    "%.2f MiB): growth %ld KiB, limit %ld KiB\n",
          program->name,
          mib(rss_at_from),
          rss_from,
          mib(rss_at_end),
          frames_run - 1,
          mib(rss_peak),
          growth / 1024,
          max_growth_kib);
        ok = ok && growth < max_growth_kib * 1024;
      }
    }
    failures += ok ? 0 : 1;
  }
  std::fflush(stdout);
  return failures == 0 ? 0 : 1;
}
