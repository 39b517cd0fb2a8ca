/**
 * The text of a VTK error or warning event, as an ErrorEvent or WarningEvent observer gets it
 * and as the output window shows it: "ERROR: In FILE, line N\nCLASS (ADDRESS): TEXT\n\n".
 * Used where this project reports VTK's messages in its own words: vtkCSRBFWarpFilter (the
 * transform's messages it relays), csrbf._warp (Python exceptions and warnings) and the mesh
 * programs (one line each).
 */
#ifndef csrbf_vtk_message_text_h
#define csrbf_vtk_message_text_h

#include <string>

namespace csrbf
{

/// TEXT: the event's text without its location line, without "CLASS (ADDRESS): " and without
/// trailing newlines and spaces; every line of TEXT is kept. A null event gives "". A text
/// without "): " after its first line (a generic warning) is kept whole, only trimmed.
std::string vtk_message_text(const char* event);

} // namespace csrbf

#endif
