/**
 * The X display connection of a window, opened by the program itself (the demo programs and
 * csrbf_deform).
 *
 * VTK 9.1 opens the display inside the first render (the interactor's `Initialize`) and never
 * checks the result: when the connection fails it dereferences a null display and the process
 * dies with SIGSEGV. A connection can fail even when the server runs: under Xvfb on a loaded
 * machine a fresh connection is occasionally dropped during its set-up. The programs therefore
 * open the display here, trying again a few times, and hand the open connection to their window.
 *
 * The type is left opaque so that Xlib's macros (None, Status, Bool, ...) stay out of the files
 * that include VTK's headers.
 */
#ifndef csrbf_view_x_display_h
#define csrbf_view_x_display_h

namespace csrbf::view
{

/// Attempts made by `open_x_display` before it gives up.
constexpr int x_display_attempts = 5;

/**
 * Opens the display that DISPLAY names, making up to `x_display_attempts` attempts a short while
 * apart. Returns the connection (an Xlib `Display*`), or null when every attempt failed.
 */
void* open_x_display();

/// Closes a connection from `open_x_display`. Null is allowed and ignored.
void close_x_display(void* display);

} // namespace csrbf::view

#endif
