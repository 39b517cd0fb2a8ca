/**
 * VTK's error and warning messages caught for the length of a scope.
 *
 * VTK reports through its output window, in several lines with the source file, the class and
 * the object's address. The mesh programs want one line in their own format instead. While a
 * VtkMessages object lives, it is VTK's output window: it keeps the text of every error and
 * warning (the class and address stripped, one line each) and prints nothing. The previous
 * output window comes back when it is destroyed. One at a time, from the main thread.
 */
#ifndef csrbf_apps_vtk_messages_h
#define csrbf_apps_vtk_messages_h

#include <string>
#include <vector>

class vtkOutputWindow;

namespace csrbf::apps
{

/// The text of one VTK error or warning ("ERROR: In FILE, line N\nClass (0x...): what\n\n", as
/// the output window and ErrorEvent observers get it): the first line of "what", its control
/// characters written as \xNN (printable.h).
std::string vtk_message_line(const char* text);

class VtkMessages
{
public:
  VtkMessages();
  ~VtkMessages();
  VtkMessages(const VtkMessages&) = delete;
  VtkMessages& operator=(const VtkMessages&) = delete;

  /// Errors and warnings so far, oldest first, one line each.
  const std::vector<std::string>& errors() const;
  const std::vector<std::string>& warnings() const;

  /// The first error, or "" when there was none. An algorithm's own error (or, failing that, its
  /// warning) is preferred to its executive's report that it failed.
  std::string first_error() const;

  /// Forget what was caught so far.
  void clear();

private:
  vtkOutputWindow* previous_;
  vtkOutputWindow* catcher_;
  int logger_verbosity_;
};

} // namespace csrbf::apps

#endif
