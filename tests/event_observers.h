// Observers that the transform tests attach to a vtkCSRBFTransform: one counts its error
// events, one keeps their text, one keeps the value of each progress event.
#ifndef csrbf_tests_event_observers_h
#define csrbf_tests_event_observers_h

#include <vtkCommand.h>

#include <string>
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
// Keeps the text of the error events it observes, one after the other.
class ErrorText : public vtkCommand
{
public:
  static ErrorText* New() { return new ErrorText; }
  void Execute(vtkObject*, unsigned long, void* message) override
  {
    this->Text += static_cast<const char*>(message);
  }
  std::string Text;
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
