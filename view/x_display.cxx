/*
 * Opens the X display named by DISPLAY, retrying with growing waits, and hands back the connection
 * as an opaque pointer; closes such a connection when given one.
 */
#include "x_display.h"

#include <X11/Xlib.h>

#include <chrono>
#include <thread>

namespace csrbf::view
{

//------------------------------------------------------------------------------
void* open_x_display()
{
  for (int attempt = 1; attempt <= x_display_attempts; ++attempt)
  {
    if (Display* display = XOpenDisplay(nullptr))
    {
      return display;
    }
    // Waits 50, 100, 150 and 200 ms between the five attempts, and not after the last one.
    if (attempt < x_display_attempts)
    {
      std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
    }
  }
  return nullptr;
}

//------------------------------------------------------------------------------
void close_x_display(void* display)
{
  if (display)
  {
    XCloseDisplay(static_cast<Display*>(display));
  }
}

} // namespace csrbf::view
