/*
 * Draws the bar on standard error by rewriting one line after a carriage return: the constructor
 * notes whether standard error is a terminal and the start time, show redraws only after half a
 * second and at a new whole percent, and done, also run by the destructor, erases a drawn line.
 */
#include "progress_bar.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace csrbf::apps
{

//------------------------------------------------------------------------------
ProgressBar::ProgressBar(std::string label)
  : label_(std::move(label))
  , terminal_(isatty(STDERR_FILENO) == 1)
  , start_(std::chrono::steady_clock::now())
{
}

//------------------------------------------------------------------------------
ProgressBar::~ProgressBar()
{
  this->done();
}

//------------------------------------------------------------------------------
void ProgressBar::show(double fraction)
{
  if (!this->terminal_ ||
    std::chrono::steady_clock::now() - this->start_ < std::chrono::milliseconds(500))
  {
    return;
  }
  const int percent = static_cast<int>(100 * std::clamp(fraction, 0.0, 1.0));
  if (percent == this->last_percent_)
  {
    return;
  }
  this->last_percent_ = percent;
  constexpr int width = 30;
  // Integer division rounds down: 45 percent fills 45 * 30 / 100 = 13 of 30 cells, and %*s pads
  // the other 17 with spaces.
  const int filled = percent * width / 100;
  std::fprintf(stderr,
    "\r%s [%.*s%*s] %3d%%",
    this->label_.c_str(),
    filled,
    "##############################",
    width - filled,
    "",
    percent);
  std::fflush(stderr);
  this->drawn_ = true;
}

//------------------------------------------------------------------------------
void ProgressBar::done()
{
  if (this->drawn_)
  {
    // The carriage return goes back to the line's start and the escape clears to its end.
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    this->drawn_ = false;
  }
}

} // namespace csrbf::apps
