// Runs a piece of a test on each of VTK's SMP back ends (Sequential, STDThread, TBB), with one
// thread and with two, then puts back the back end and thread count it found; and the check
// that a computation gives the same bits on each.
#ifndef csrbf_tests_smp_backends_h
#define csrbf_tests_smp_backends_h

#include <gtest/gtest.h>

#include <vtkSMPTools.h>

#include <cstring>
#include <string>
#include <vector>

template<class Run>
void on_every_backend_and_thread_count(Run&& run)
{
  const std::string initial = vtkSMPTools::GetBackend();
  for (const char* backend : { "Sequential", "STDThread", "TBB" })
  {
    for (int threads : { 1, 2 })
    {
      SCOPED_TRACE(std::string(backend) + ", threads " + std::to_string(threads));
      ASSERT_TRUE(vtkSMPTools::SetBackend(backend));
      vtkSMPTools::Initialize(threads);
      run();
    }
  }
  vtkSMPTools::SetBackend(initial.c_str());
  vtkSMPTools::Initialize();
}

// compute() on every back end and thread count gives the bits it gives on the first.
template<class Compute>
void expect_the_same_bits_on_every_backend(Compute&& compute)
{
  std::vector<double> reference;
  on_every_backend_and_thread_count(
    [&]
    {
      const std::vector<double> got = compute();
      if (reference.empty())
      {
        reference = got;
        return;
      }
      ASSERT_EQ(got.size(), reference.size());
      int wrong = 0;
      for (std::size_t k = 0; k < got.size(); ++k)
      {
        wrong += std::memcmp(&got[k], &reference[k], sizeof(double)) != 0;
      }
      EXPECT_EQ(wrong, 0);
    });
}

#endif
