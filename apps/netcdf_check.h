/**
 * Whether a netCDF file in one of the classic formats holds all the data its header describes.
 *
 * Why this exists. The netCDF library (4.9) opens a classic file cut short without a word and
 * reads the missing data as zeros: an Exodus II file truncated in its coordinates reads as a
 * mesh whose last nodes all sit at the origin. (Files in the HDF5-based netCDF-4 format are
 * refused by the library itself when they are cut short.)
 *
 * Layout of a netCDF classic file (as netCDF defines it; integers big-endian):
 *
 *   "CDF" VERSION (1 classic, 2 64-bit offsets, 5 64-bit data)
 *   numrecs                     NON_NEG, or 0xFFFFFFFF when streaming
 *   dimensions                  ABSENT | 0x0A nelems (name length)...
 *   global attributes           ABSENT | 0x0C nelems (name type nelems values)...
 *   variables                   ABSENT | 0x0B nelems
 *                               (name rank dimid... attributes type vsize begin)...
 *
 * where NON_NEG and nelems are 4 bytes (8 in version 5), begin is 4 bytes in version 1 and 8
 * otherwise, a name is nelems bytes padded to 4, values are padded to 4, and ABSENT is two zeros.
 * A variable whose first dimension has length 0 (the record dimension) has numrecs records, the
 * records of all such variables interleaved: record r of variable v starts at
 * begin(v) + r * recsize, recsize being the sum of their sizes per record, each rounded up to 4
 * bytes (one record variable alone is not rounded).
 *
 * The extent is the largest end of a variable's data: begin + size for a fixed-size variable,
 * begin + (numrecs - 1) * recsize + its size per record for a record variable with numrecs > 0.
 * Not checked: whether variables overlap, attribute values, names; a streaming file's records.
 */
#ifndef csrbf_apps_netcdf_check_h
#define csrbf_apps_netcdf_check_h

#include <cstdint>
#include <string>
#include <string_view>

namespace csrbf::apps
{

enum class NetcdfHeader
{
  whole,  ///< the header was read; `extent` is set
  more,   ///< the bytes end inside the header: give more of the file
  damaged ///< not a classic header, or one that cannot be; `error` says why
};

/**
 * Reads the classic netCDF header at the start of `head` (the file's first bytes) and sets
 * `extent` (out) to the bytes the file must hold. `error` (out) is one line for `damaged`.
 */
NetcdfHeader netcdf_classic_extent(std::string_view head,
  std::uint64_t& extent,
  std::string& error);

/**
 * True when the file `path` is not a classic netCDF file (it does not begin with "CDF" and
 * version 1, 2 or 5), or is one and holds every byte its header describes; `classic` (out) says
 * which. False, with `error` set to one line, for a file cut short, a damaged header, or a file
 * that cannot be read.
 */
bool netcdf_file_complete(const std::string& path, bool& classic, std::string& error);

} // namespace csrbf::apps

#endif
