/**
 * A check of VTK XML files that VTK 9.1's reader needs before it may read them.
 *
 * In a compressed file (a `compressor` attribute on VTKFile) every binary data array starts
 * with a header: the number of blocks, the size of a block and the size of the last, partial
 * block, uncompressed, then the compressed sizes. vtkXMLDataParser::ReadCompressedData divides
 * by the block size once the data's total size is not 0, so a header whose block size is 0 and
 * whose last block is not ends the process with SIGFPE (an integer division by zero). A damaged
 * file does that: a `header_type="UInt64"` lost or misspelt makes the 64-bit header read as
 * 32-bit words, the second of which is then 0. The mesh programs run this check first and refuse
 * such a file with a message instead (mesh_io.cxx).
 */
#ifndef csrbf_apps_xml_block_check_h
#define csrbf_apps_xml_block_check_h

#include <string>

namespace csrbf::apps
{

/**
 * False, with `error` set (one line, without the file name), when the VTK XML file `path` is
 * compressed and the header of one of its binary data arrays (inline or appended, raw or base64)
 * has a block size of 0 and a last block that is not. A parallel file (.pvtu, .pvts, .pvtp) is
 * checked through its pieces. True otherwise: an uncompressed file, any header the reader can
 * divide by, and what this check cannot find (a file it cannot open, a header cut short, bytes
 * that are not base64), which the reader refuses on its own. The file is read only as far as
 * the tags and the headers need: an uncompressed file only to its first tag.
 */
bool compressed_blocks_readable(const std::string& path, std::string& error);

} // namespace csrbf::apps

#endif
