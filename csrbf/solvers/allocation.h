/**
 * Checked array allocation for the library and the demos, with a fault-injection seam.
 *
 * Every heap array that this project obtains goes through `new_array` (or `grow_array` for the
 * one array that grows). Both return nullptr when the request cannot be met: when the byte count
 * would overflow size_t, when the heap is exhausted, or when a test has armed the seam with
 * `fail_allocation` and the countdown reaches this allocation. Callers report a null result
 * with their own message, exactly as they would report an exhausted heap.
 *
 * The seam is process-wide and meant for tests only; it is disarmed unless a test arms it. Its
 * count of allocations is atomic, as allocations run on any thread (two transforms may update
 * at once on two threads); arming it is not: a test arms it before the work it watches starts.
 */
#ifndef csrbf_allocation_h
#define csrbf_allocation_h

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>

namespace csrbf
{

/// Arm the seam: the k-th checked allocation from now (k = 0 is the next one) fails, once.
/// A negative k disarms it.
void fail_allocation(long k);

/// Arm one more refusal, the k-th checked allocation counted from the same point as the last
/// `fail_allocation` call (k >= 0). Lets a test refuse both a first attempt and its retry, or a
/// first attempt and a later growth. At most eight refusals are armed at a time.
void fail_allocation_also(long k);

/// Number of checked allocations made since `fail_allocation` was last called.
long allocation_count();

/// True when the seam refuses the allocation being made now. Counts the allocation.
bool allocation_refused();

/// True while a refusal is armed. Reads only; allocators that run on several threads in
/// production ask this first and count an allocation only while a test has armed the seam.
bool allocation_seam_armed();

/// Asks the system to back [p, p + bytes) with large pages where it can (Linux transparent huge
/// pages; nothing elsewhere). Call it on memory not yet touched: an array of millions of entries
/// then takes one page fault per 2 MiB instead of one per 4 KiB. Only whole large pages inside
/// the range are advised; the contents are not changed.
void advise_large_pages(const void* p, std::size_t bytes);

/// The bytes of memory the system could give this process now without swapping: Linux's
/// MemAvailable (/proc/meminfo), else the free physical pages; 0 when neither can be read.
double available_memory_bytes();

/// new (std::nothrow) T[n], or nullptr on overflow, exhaustion or an armed seam.
/// Release the result with delete[].
template<class T>
T* new_array(std::size_t n)
{
  if (allocation_refused() || n > std::numeric_limits<std::size_t>::max() / sizeof(T))
  {
    return nullptr;
  }
  return new (std::nothrow) T[n];
}

/// realloc of a malloc'ed array to n elements, keeping its contents; nullptr (with the old
/// block untouched) on overflow, exhaustion or an armed seam. p may be nullptr.
/// Release the result with std::free.
template<class T>
T* grow_array(T* p, std::size_t n)
{
  if (allocation_refused() || n > std::numeric_limits<std::size_t>::max() / sizeof(T))
  {
    return nullptr;
  }
  return static_cast<T*>(std::realloc(p, n * sizeof(T)));
}

} // namespace csrbf

#endif
