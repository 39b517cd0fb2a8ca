/**
 * A check that a BMP texture can be read safely before it is connected to VTK's reader.
 *
 * VTK's BMP reader crashes at the first render on an empty file, random bytes or a bare "BM"
 * header, and aborts with std::bad_alloc on a header that claims huge dimensions. The textured
 * programs therefore check their image first and draw the sphere without texture when the check
 * fails.
 */
#ifndef csrbf_demo_texture_check_h
#define csrbf_demo_texture_check_h

namespace csrbf::demo
{

/// Largest width or height accepted for a texture image.
constexpr int max_texture_side = 16384;

/**
 * True when file_name names a BMP image that VTK's reader accepts (`CanReadFile`) and whose
 * header is sane: an info header of 40 or 12 bytes, 8 or 24 bits per pixel, width and height
 * (either row order) in 1 .. max_texture_side, and a file long enough to hold the pixel rows it
 * announces. False for a missing, empty, truncated or otherwise unreadable file.
 */
bool texture_file_readable(const char* file_name);

} // namespace csrbf::demo

#endif
