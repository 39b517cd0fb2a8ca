/*
 * Keeps the process-wide fault-injection seam that the checked allocators consult, plus two system
 * queries. fail_allocation resets the shared Count and arms one refused index, and
 * fail_allocation_also adds more indices to the same Refused table. Each call of
 * allocation_refused takes the next index from Count and reports whether that index is armed.
 * Because Count only rises until the next fail_allocation, each armed index refuses at most one
 * allocation.
 */
#include "allocation.h"

#include <atomic>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__unix__)
#include <unistd.h>
#endif

namespace
{
constexpr int MaxRefusals = 8;
long Refused[MaxRefusals];        // indices (counted from the last fail_allocation) refused
std::atomic<int> NumRefused{ 0 }; // armed entries of Refused
// Checked allocations since fail_allocation was last called. Atomic: every allocation counts,
// and two transforms may update on two threads at once (their allocations then interleave in
// the count, which only a test that arms the seam reads).
std::atomic<long> Count{ 0 };
}

namespace csrbf
{

//------------------------------------------------------------------------------
void fail_allocation(long k)
{
  Count = 0;
  // Disarm before the table is rewritten, so a concurrent check never reads an entry being
  // replaced.
  NumRefused = 0;
  if (k >= 0)
  {
    Refused[0] = k;
    // The count is raised only after the entry is stored, pairing with the acquire load in
    // allocation_refused.
    NumRefused = 1;
  }
}

//------------------------------------------------------------------------------
void fail_allocation_also(long k)
{
  const int armed = NumRefused;
  // Requests beyond MaxRefusals, and negative k, are dropped without notice.
  if (k >= 0 && armed < MaxRefusals)
  {
    Refused[armed] = k;
    NumRefused = armed + 1;
  }
}

//------------------------------------------------------------------------------
long allocation_count()
{
  return Count;
}

//------------------------------------------------------------------------------
bool allocation_refused()
{
  // fetch_add returns the value before the increment, so the first allocation after arming gets
  // index 0, matching k = 0.
  const long index = Count.fetch_add(1, std::memory_order_relaxed);
  const int armed = NumRefused.load(std::memory_order_acquire);
  for (int r = 0; r < armed; ++r)
  {
    if (Refused[r] == index)
    {
      return true;
    }
  }
  return false;
}

//------------------------------------------------------------------------------
bool allocation_seam_armed()
{
  return NumRefused.load(std::memory_order_relaxed) > 0;
}

//------------------------------------------------------------------------------
void advise_large_pages(const void* p, std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t large = std::uintptr_t(1) << 21;
  // begin rounds p up and end rounds p + bytes down to 2 MiB; p = 0x1FF000 with bytes = 0x402000
  // gives 0x200000 .. 0x600000, two whole pages.
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(p) + large - 1) & ~(large - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(large - 1);
  // A range holding no whole large page advises nothing.
  if (end > begin)
  {
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
#else
  (void)p;
  (void)bytes;
#endif
}

//------------------------------------------------------------------------------
double available_memory_bytes()
{
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  while (std::getline(meminfo, line))
  {
    std::istringstream fields(line);
    std::string key;
    double kib = 0;
    // The value is in KiB; a line whose second field is not a number fails extraction and is
    // skipped.
    if (fields >> key >> kib && key == "MemAvailable:")
    {
      return kib * 1024.0;
    }
  }
#if defined(_SC_AVPHYS_PAGES) && defined(_SC_PAGESIZE)
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long size = sysconf(_SC_PAGESIZE);
  if (pages > 0 && size > 0)
  {
    return static_cast<double>(pages) * static_cast<double>(size);
  }
#endif
  // Neither source could be read.
  return 0.0;
}

} // namespace csrbf
