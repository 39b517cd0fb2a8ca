#include "vtk_messages.h"

#include "printable.h"

#include "vtk_message_text.h"

#include <vtkLogger.h>
#include <vtkObjectFactory.h>
#include <vtkOutputWindow.h>

namespace csrbf::apps
{

namespace
{

class CatchingOutputWindow : public vtkOutputWindow
{
public:
  static CatchingOutputWindow* New();
  vtkTypeMacro(CatchingOutputWindow, vtkOutputWindow);

  void DisplayText(const char*) override {}
  void DisplayErrorText(const char* text) override
  {
    this->Errors.push_back(vtk_message_line(text));
  }
  void DisplayWarningText(const char* text) override
  {
    this->Warnings.push_back(vtk_message_line(text));
  }
  void DisplayGenericWarningText(const char* text) override
  {
    this->Warnings.push_back(vtk_message_line(text));
  }
  void DisplayDebugText(const char*) override {}

  std::vector<std::string> Errors;
  std::vector<std::string> Warnings;

protected:
  CatchingOutputWindow() = default;
  ~CatchingOutputWindow() override = default;
};
vtkStandardNewMacro(CatchingOutputWindow);

} // namespace

//------------------------------------------------------------------------------
// Keeps the first line of "what" (an executive's message goes on with a dump of its request),
// printable.
std::string vtk_message_line(const char* text)
{
  std::string s = csrbf::vtk_message_text(text);
  s = s.substr(0, s.find('\n'));
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r'))
  {
    s.pop_back();
  }
  // A reader's message may quote the file: no control character may garble the line.
  return printable(s);
}

//------------------------------------------------------------------------------
VtkMessages::VtkMessages()
  : previous_(vtkOutputWindow::GetInstance())
  , catcher_(CatchingOutputWindow::New())
{
  this->previous_->Register(nullptr);
  vtkOutputWindow::SetInstance(this->catcher_);
  // VTK's logger writes the same messages to standard error on its own.
  this->logger_verbosity_ = static_cast<int>(vtkLogger::GetCurrentVerbosityCutoff());
  vtkLogger::SetStderrVerbosity(vtkLogger::VERBOSITY_OFF);
}

//------------------------------------------------------------------------------
VtkMessages::~VtkMessages()
{
  vtkLogger::SetStderrVerbosity(static_cast<vtkLogger::Verbosity>(this->logger_verbosity_));
  vtkOutputWindow::SetInstance(this->previous_);
  this->previous_->UnRegister(nullptr);
  this->catcher_->Delete();
}

//------------------------------------------------------------------------------
const std::vector<std::string>& VtkMessages::errors() const
{
  return static_cast<CatchingOutputWindow*>(this->catcher_)->Errors;
}

//------------------------------------------------------------------------------
const std::vector<std::string>& VtkMessages::warnings() const
{
  return static_cast<CatchingOutputWindow*>(this->catcher_)->Warnings;
}

//------------------------------------------------------------------------------
std::string VtkMessages::first_error() const
{
  // An executive's "Algorithm ... returned failure" says less than the algorithm's own error or
  // warning, which comes first when there is one.
  for (const std::string& error : this->errors())
  {
    if (error.rfind("Algorithm ", 0) != 0)
    {
      return error;
    }
  }
  if (!this->warnings().empty())
  {
    return this->warnings().front();
  }
  return this->errors().empty() ? std::string() : this->errors().front();
}

//------------------------------------------------------------------------------
void VtkMessages::clear()
{
  static_cast<CatchingOutputWindow*>(this->catcher_)->Errors.clear();
  static_cast<CatchingOutputWindow*>(this->catcher_)->Warnings.clear();
}

} // namespace csrbf::apps
