// Observers that the transform tests attach to a vtkCSRBFTransform: one counts its error
// events, one keeps the value of each progress event.
#ifndef csrbf_tests_event_observers_h
#define csrbf_tests_event_observers_h

#include <vtkCommand.h>

#include <vector>

//------------------------------------------------------------------------------
// Counts the events it observes (an ErrorEvent observer also keeps VTK from printing them).
class ErrorCounter : public vtkCommand
{
public:
  static ErrorCounter* New() { return new ErrorCounter; }
  void Execute(vtkObject*, unsigned long, void*) override { ++this->Errors; }
  int Errors = 0;
};

//------------------------------------------------------------------------------
// Keeps the progress of every ProgressEvent it observes, in order.
class ProgressRecorder : public vtkCommand
{
public:
  static ProgressRecorder* New() { return new ProgressRecorder; }
  void Execute(vtkObject*, unsigned long, void* data) override
  {
    this->Seen.push_back(*static_cast<double*>(data));
  }
  std::vector<double> Seen;
};

#endif
