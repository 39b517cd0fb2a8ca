/**
 * The files of an OpenFOAM mesh (constant/polyMesh): loaded whole (inflated when gzipped), their
 * FoamFile header read, and their one list read fast, in ASCII or in OpenFOAM's binary form.
 *
 * A file is a FoamFile header dictionary followed by its data, with C++ comments (`//`, `/ * * /`)
 * anywhere between tokens. The lists read here:
 *
 *   labels    `N ( a b c ... )`, `N{a}` (N times a), `( a b c ... )`; in binary `N (` then N raw
 *             labels then `)`, or `N` alone when N is 0;
 *   points    the same with `(x y z)` for a value, three raw scalars each in binary;
 *   faces     class faceList: a list of label lists, `N ( 4(a b c d) 3(e f g) ... )`;
 *             class faceCompactList: two label lists, the N + 1 offsets of the faces into the
 *             second, then every face's labels one after the other;
 *   patches   the boundary file: `N ( name { type wall; nFaces 12; startFace 340; ... } ... )`.
 *
 * Binary files carry `arch "LSB;label=32;scalar=64"` in their header: labels of 32 or 64 bits,
 * scalars of 64 or 32 bits, little-endian only (read on a little-endian machine). A file without
 * that entry has labels of 32 bits and scalars of 64.
 *
 * Numbers in text are read as OpenFOAM reads them (1912 on x86-64, measured through
 * foamFormatConvert): the text's value rounded to long double (strtold), then to double. Rounding
 * twice differs from the nearest double for about one text in 6 000 of six digits ("0.421764"
 * gives 0.42176400000000003, not 0.42176399999999997); values of magnitude up to 1e-300 (its
 * VSMALL) become +0 ("-0" too), and beyond 1e300 (its VGREAT) OpenFOAM reads none. Reading
 * alike, an ASCII case gives the bits foamFormatConvert writes into its binary form. Numbers are
 * written back as the shortest text that reads back so (std::to_chars, at most 17 significant
 * digits).
 *
 * A count in a file is checked against what is left of the file before anything is allocated
 * for it: every value takes at least one byte (a raw binary one its full size), so no count can
 * make a reader allocate much more than the file's own size. A uniform list ("N{a}") may also be
 * as long as the mesh says it is (the owners of N faces).
 *
 * Nothing here prints. A failure comes back as one printable line naming the file as the case
 * names it and, in text, the line: "constant/polyMesh/faces: line 1234: expected a label".
 */
#ifndef csrbf_apps_foam_file_h
#define csrbf_apps_foam_file_h

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace csrbf::apps::foam
{

/// OpenFOAM's limits on the numbers it reads from text: VGREAT and VSMALL.
constexpr double LargestNumber = 1e300;
constexpr double SmallestNumber = 1e-300;

/// What a text holds as a number.
enum class NumberText
{
  number,
  not_a_number, ///< empty, characters other than digits, '.', 'e', 'E', '+', '-', or not all used
  out_of_range  ///< beyond LargestNumber
};

/**
 * The number in the text [first, last) as OpenFOAM reads it, into `value`. The character at
 * `last` must not continue a number (a delimiter, or the null ending a std::string).
 */
NumberText read_number(const char* first, const char* last, double& value);

/// Room for the text of one number from write_number.
constexpr int NumberTextSize = 32;

/**
 * The shortest text that read_number reads back as `value` (finite, with a magnitude that is 0
 * or in (SmallestNumber, LargestNumber]), written at `out` (NumberTextSize bytes of room).
 * Returns the end of the text.
 */
char* write_number(char* out, double value);

/// A file of a case, loaded, with what its header says.
struct FoamFile
{
  std::string name;       ///< for messages: relative to the case, ".gz" included when gzipped
  std::string path;       ///< where it is
  bool gzipped = false;   ///< read from NAME.gz
  std::string bytes;      ///< its contents (inflated)
  bool binary = false;    ///< `format binary;`
  int label_bytes = 4;    ///< 4 or 8 (arch label=32 or label=64)
  int scalar_bytes = 8;   ///< 8 or 4 (arch scalar=64 or scalar=32)
  std::string class_name; ///< the header's `class`, "" without a header
  std::size_t body = 0;   ///< offset of the first byte after the header
  long body_line = 1;     ///< its line
};

/// Where the values of a points list lie in its file, bytes [begin, end): from just after the
/// list's '(' to its ')'; for a `uniform` list (`N{(x y z)}`), the whole of `{...}`.
struct ValueSpan
{
  std::size_t begin = 0;
  std::size_t end = 0;
  bool uniform = false;
};

/// A patch of the boundary file.
struct PatchEntry
{
  std::string name;
  std::string type;
  std::vector<std::string> groups; ///< its inGroups, as written
  std::int64_t start = 0;          ///< startFace
  std::int64_t size = 0;           ///< nFaces
  long line = 0;                   ///< the line of its name
};

/**
 * True when `case_dir`/`relative` or `case_dir`/`relative`.gz exists (the plain file first, as
 * OpenFOAM looks for it); its path in `path` and whether it is the gzipped one.
 */
bool find_foam_file(const std::string& case_dir,
  const std::string& relative,
  std::string& path,
  bool& gzipped);

/**
 * Loads the file `relative` of the case in `case_dir` (the plain file, or else `relative`.gz)
 * into `file` and reads its header. Returns false, with `error` set, when neither exists, it
 * cannot be read, its gzip stream is damaged or cut short, or its header is damaged or names a
 * format, a byte order or label and scalar sizes not read here.
 */
bool load_foam_file(const std::string& case_dir,
  const std::string& relative,
  FoamFile& file,
  std::string& error);

/**
 * The file's one list of labels into `labels`. Every label must lie in [`low`, `high`); the
 * message names the list's `what` ("cell label", "point label") when one does not. `expected`:
 * the size the mesh gives the list, when it gives one (0 else), which bounds a uniform list
 * ("6{0}") besides the file's size.
 */
bool read_label_list(const FoamFile& file,
  std::int64_t low,
  std::int64_t high,
  const char* what,
  std::int64_t expected,
  std::vector<std::int64_t>& labels,
  std::string& error);

/**
 * The file's one list of points into `xyz` (3 per point) and where their values lie in the file
 * into `span`. Points must be finite.
 */
bool read_point_list(const FoamFile& file,
  std::vector<double>& xyz,
  ValueSpan& span,
  std::string& error);

/**
 * The faces of a faceList or faceCompactList file: face f's points are
 * labels[offsets[f] .. offsets[f + 1]), `offsets` has one entry more than there are faces. Each
 * face has at least 3 points, each a label in [0, `points`).
 */
bool read_face_list(const FoamFile& file,
  std::int64_t points,
  std::vector<std::int64_t>& offsets,
  std::vector<std::int64_t>& labels,
  std::string& error);

/// The patches of a boundary file, in its order, with their type, nFaces and startFace.
bool read_patch_list(const FoamFile& file, std::vector<PatchEntry>& patches, std::string& error);

/**
 * The value of `keyword` in the file's top-level dictionary when it is a label (`keyword 4;`);
 * false when the file holds no such entry or its value is anything else (an expression, a
 * variable). The file is read loosely: nothing in it is refused.
 */
bool find_label_entry(const FoamFile& file, const std::string& keyword, std::int64_t& value);

/**
 * The values of `count` points `xyz` (3 per point) as a points file holds them between a
 * ValueSpan's `begin` and `end`: in `binary`, raw scalars of `scalar_bytes` (8 or 4; rounded to
 * float for 4); in text, one "(x y z)" line each, every number the shortest text that reads back
 * as the same double (at most 17 significant digits), and the whole wrapped in "(" and ")" when
 * the span was a `uniform` list's.
 */
std::string point_values(bool binary,
  int scalar_bytes,
  bool uniform,
  const double* xyz,
  std::size_t count);

/// `bytes` as one gzip member (zlib's default level) into `out`; false when zlib fails.
bool gzip(const std::string& bytes, std::string& out);

} // namespace csrbf::apps::foam

#endif
