/**
 * Checks of a VTK XML file that VTK 9.1's reader needs before it may read it.
 *
 * Compression headers. In a compressed file (a `compressor` attribute on VTKFile) every binary
 * data array starts with a header: the number of blocks, the size of a block and the size of the
 * last, partial block, uncompressed, then the compressed sizes. vtkXMLDataParser::
 * ReadCompressedData divides by the block size once the data's total size is not 0, so a header
 * whose block size is 0 and whose last block is not ends the process with SIGFPE (an integer
 * division by zero). A damaged file does that: a `header_type="UInt64"` lost or misspelt makes
 * the 64-bit header read as 32-bit words, the second of which is then 0.
 *
 * Structured extents. A structured grid (.vts, .pvts) gives the extent of the whole grid
 * (WholeExtent: i0 i1 j0 j1 k0 k1, point indices, inclusive) and that of each piece, whose
 * arrays hold the piece's points. The reader trusts them: an inverted WholeExtent gives a grid
 * of a negative number of points; a piece outside the WholeExtent is copied to a place computed
 * from both, through a null pointer (SIGSEGV) or past an array; and the points of the
 * WholeExtent that no piece covers are left as the allocator found them, garbage read as
 * coordinates and displacements without a word.
 *
 * Component counts. The reader looks up a name for each component of a data array when it
 * creates it; a count of 2^31 (a digit too many, an exponent) held it for minutes.
 *
 * The mesh programs run these checks first and refuse such a file with a message (mesh_io.cxx).
 */
#ifndef csrbf_apps_xml_check_h
#define csrbf_apps_xml_check_h

#include <string>

namespace csrbf::apps
{

/**
 * False, with `error` set (one line, without the file name), when the VTK XML file `path`
 *  - is compressed and the header of one of its binary data arrays (inline or appended, raw or
 *    base64) has a block size of 0 and a last block that is not;
 *  - has a data array of more than 2^20 components (NumberOfComponents);
 *  - is a structured grid whose WholeExtent is not six integers with each minimum at most its
 *    maximum (or holds more than 2^40 points), has a piece whose Extent is not such an extent
 *    inside the WholeExtent, or whose pieces leave a point of the WholeExtent uncovered.
 * A parallel file (.pvtu, .pvts, .pvtp) is checked through its pieces; a piece of a parallel
 * structured grid must also cover the extent the parallel file gives it. True otherwise, and
 * for what these checks cannot find (a file that cannot be opened, a header cut short, bytes
 * that are not base64, a tag that is not there), which the reader refuses on its own. The file
 * is read for its tags and headers: to its end, or to the start of its appended data.
 */
bool xml_file_readable(const std::string& path, std::string& error);

} // namespace csrbf::apps

#endif
