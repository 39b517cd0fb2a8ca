/**
 * A progress bar on standard error, for the long steps of the mesh programs.
 *
 * It draws only when standard error is a terminal and the step has already taken half a second,
 * so that short steps and redirected output stay clean. `done` (or the destructor) erases it.
 */
#ifndef csrbf_apps_progress_bar_h
#define csrbf_apps_progress_bar_h

#include <chrono>
#include <string>

namespace csrbf::apps
{

class ProgressBar
{
public:
  /// A bar labelled `label` ("reading mesh.ply", ...).
  explicit ProgressBar(std::string label);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  /// Shows `fraction` (in [0, 1]) done.
  void show(double fraction);

  /// Erases the bar if it was drawn.
  void done();

private:
  std::string label_;
  bool terminal_;
  bool drawn_ = false;
  int last_percent_ = -1;
  std::chrono::steady_clock::time_point start_;
};

} // namespace csrbf::apps

#endif
