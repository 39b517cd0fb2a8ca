// The throwing forms of operator new for the harnesses of csrbf_warp's inputs, as a normal build
// has them: a request that cannot be met throws std::bad_alloc.
//
// Under AddressSanitizer a refused request (beyond max_allocation_size_mb, run_fuzzer.sh) makes
// malloc and the nothrow forms return null (allocator_may_return_null), but makes the throwing
// forms end the process with an out-of-memory report: the sanitizer cannot throw. VTK's readers
// ask the throwing forms for sizes read from the file (a compressed block's length, a cell
// array's offsets), and the program catches the std::bad_alloc a normal build throws
// (mesh_io.cxx). These forms take the memory from the sanitizer's own nothrow forms, so that
// every block stays the sanitizer's, with its checks (mismatched new and delete included).
#include <cstddef>
#include <new>

void* operator new(std::size_t size)
{
  if (void* p = ::operator new(size, std::nothrow))
  {
    return p;
  }
  throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
  if (void* p = ::operator new[](size, std::nothrow))
  {
    return p;
  }
  throw std::bad_alloc();
}

void* operator new(std::size_t size, std::align_val_t alignment)
{
  if (void* p = ::operator new(size, alignment, std::nothrow))
  {
    return p;
  }
  throw std::bad_alloc();
}

void* operator new[](std::size_t size, std::align_val_t alignment)
{
  if (void* p = ::operator new[](size, alignment, std::nothrow))
  {
    return p;
  }
  throw std::bad_alloc();
}
