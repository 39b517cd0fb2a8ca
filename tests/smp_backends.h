// Runs a piece of a test on each of VTK's SMP back ends (Sequential, STDThread, TBB), with one
// thread and with two, then puts back the back end and thread count it found.
#ifndef csrbf_tests_smp_backends_h
#define csrbf_tests_smp_backends_h

#include <gtest/gtest.h>

#include <vtkSMPTools.h>

#include <string>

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

#endif
