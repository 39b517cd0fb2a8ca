// csrbf_warp on cases where they live: an OpenFOAM tutorial case that nobody here wrote (Debian's
// openfoam-examples, airFoil2D: about 10^4 hexahedra one cell thick between empty patches, an
// aerofoil `walls` in a far field `inlet` `outlet`), its body rotated by a motion file, checked
// with OpenFOAM's own checkMesh and with the points read back here by a parser of the test's own;
// the decomposed case against the serial run; a Gmsh mesh made here with its hole moved; and
// the refusals.
#include "case_scratch.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// Root of the installed tutorials: SetUp skips every fixture test when the aerofoil case is
// missing under it, and the wedge test copies movingCone from under the same root.
const char* const Tutorials = "/usr/share/doc/openfoam-examples/examples";
const char* const Airfoil = "incompressible/simpleFoam/airFoil2D";

// The aerofoil: x from -17.55 to 17.5 (its chord, the body's length, about 35), the quarter chord
// at x = -8.76.
constexpr double Chord = 35.05;
// The chord's leading end plus a quarter of its length: -17.5492 + 0.25 * 35.05 = -17.5492 +
// 8.7625 = -8.7867, used as the x of the rotation origin.
constexpr double QuarterChord = -17.5492 + 0.25 * Chord;

using Point = std::array<double, 3>;

// What shell gives back: the exit code, or -1 when the command did not exit normally, and in `err`
// the standard output and standard error merged into one text.
struct Outcome
{
  int status;
  std::string err;
};

//------------------------------------------------------------------------------
// Runs a shell command; its exit status, and its standard output and error together.
Outcome shell(const std::string& command)
{
  // The log is named after the process id only, so calls within one process must not overlap; each
  // call writes it, reads it whole and removes it before returning.
  const std::string log = fs::temp_directory_path() / ("csrbf_cases_" + std::to_string(getpid()));
  const int raw = std::system((command + " >'" + log + "' 2>&1").c_str());
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  fs::remove(log);
  // A command killed by a signal has no exit code, so it reports -1, which no test expects.
  return { WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text.str() };
}

//------------------------------------------------------------------------------
// The text of a file, gunzipped when its name ends in .gz.
std::string file_text(const fs::path& path)
{
  // Compressed files go through gzip in a shell; the decompressed text comes back in `err` because
  // shell merges both streams, so gzip's own messages would end up in the text too.
  if (path.extension() == ".gz")
  {
    return shell("gzip -dc '" + path.string() + "'").err;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

//------------------------------------------------------------------------------
// An OpenFOAM points file (plain or .gz): ASCII read with strtod, every "(x y z)" after the
// header's closing brace; binary as the doubles after the count's "(".
std::vector<Point> read_points(const fs::path& polymesh)
{
  // The plain file is tried first and the .gz name is used whenever the plain one is absent,
  // whether or not it exists.
  fs::path file = polymesh / "points";
  if (!fs::exists(file))
  {
    file += ".gz";
  }
  const std::string text = file_text(file);
  std::vector<Point> points;
  // The first '}' closes the FoamFile header; the first digit after it starts the point count,
  // e.g. "21812\n(\n(0 1 0.5)\n...".
  const std::size_t header = text.find('}');
  const std::size_t count_at = text.find_first_of("0123456789", header);
  // Only the header is searched for the format, so a point list can never switch the reader to
  // binary.
  const bool binary = std::regex_search(text.substr(0, header), std::regex("format\\s+binary"));
  if (binary)
  {
    const long count = std::stol(text.substr(count_at));
    const std::size_t data = text.find('(', count_at) + 1;
    points.resize(count);
    // Binary data is copied raw: count points of three native doubles each, taken straight after
    // the list's opening '('.
    std::memcpy(points.data(), text.data() + data, count * sizeof(Point));
    return points;
  }
  // Skipping the list's own '(' makes each later '(' the start of one point; the three strtod
  // calls read x, y and z, and `at` moves past the third number so the next search finds the next
  // point, ending when no '(' is left.
  std::size_t at = text.find('(', count_at) + 1;
  while (true)
  {
    at = text.find('(', at);
    if (at == std::string::npos)
    {
      break;
    }
    const char* p = text.c_str() + at + 1;
    char* end = nullptr;
    Point x;
    for (double& c : x)
    {
      c = std::strtod(p, &end);
      p = end;
    }
    points.push_back(x);
    at = static_cast<std::size_t>(p - text.c_str());
  }
  return points;
}

//------------------------------------------------------------------------------
// The point ids of each patch, from the ASCII faces and the boundary file (faceList of
// "n(a b c ...)").
std::map<std::string, std::set<long>> patch_points(const fs::path& polymesh)
{
  // Faces are kept in file order, so a face's index in `faces` is its face id; the pattern matches
  // the ASCII form "4(10 11 25 24)" and captures the ids inside the brackets.
  fs::path faces_file = polymesh / "faces";
  if (!fs::exists(faces_file))
  {
    faces_file += ".gz";
  }
  const std::string faces_text = file_text(faces_file);
  std::vector<std::vector<long>> faces;
  const std::regex face_pattern("[0-9]+\\(([0-9 ]+)\\)");
  // Starting at the header's '}' keeps header text out of the face matches.
  const std::string body = faces_text.substr(faces_text.find('}'));
  for (std::sregex_iterator f(body.begin(), body.end(), face_pattern), end; f != end; ++f)
  {
    std::istringstream ids((*f)[1].str());
    faces.emplace_back();
    for (long id; ids >> id;)
    {
      faces.back().push_back(id);
    }
  }
  std::map<std::string, std::set<long>> patches;
  const std::string boundary = file_text(polymesh / "boundary");
  // One match per patch entry: a name, its '{', then lazily over non-'}' characters to nFaces and
  // startFace, so a match cannot run into the next patch's entry.
  const std::regex patch_pattern(
    "([A-Za-z_]+)\\s*\\{[^}]*?nFaces\\s+([0-9]+);\\s*startFace\\s+([0-9]+);");
  for (std::sregex_iterator p(boundary.begin(), boundary.end(), patch_pattern), end; p != end; ++p)
  {
    const long count = std::stol((*p)[2]), start = std::stol((*p)[3]);
    // A patch's point ids are the union of the ids of its faces startFace .. startFace + nFaces -
    // 1; faces.at throws if the boundary names a face the parser did not find.
    auto& ids = patches[(*p)[1]];
    for (long f = start; f < start + count; ++f)
    {
      ids.insert(faces.at(f).begin(), faces.at(f).end());
    }
  }
  return patches;
}

//------------------------------------------------------------------------------
// The geometry checks that checkMesh fails on the case (its lines starting "***"), but for the
// face order that some tutorial meshes fail before anything moves.
std::vector<std::string> failed_geometry_checks(const fs::path& the_case)
{
  // WM_PROJECT_DIR is set for the command itself, and -noFunctionObjects runs checkMesh without
  // the case's function objects.
  const Outcome check = shell("WM_PROJECT_DIR=/usr/share/openfoam checkMesh -case '" +
    the_case.string() + "' -noFunctionObjects");
  std::vector<std::string> failed;
  std::istringstream lines(check.err);
  for (std::string line; std::getline(lines, line);)
  {
    // Every line with checkMesh's "***" failure mark counts, except the face-order complaint,
    // which is ignored here for all meshes.
    if (line.find("***") != std::string::npos &&
      line.find("upper triangular order") == std::string::npos)
    {
      failed.push_back(line);
    }
  }
  // Without "End" in the output, checkMesh stopped early; its first 2000 characters are added so
  // the test's failure message shows why.
  if (check.err.find("End") == std::string::npos)
  {
    failed.push_back("checkMesh did not finish: " + check.err.substr(0, 2000));
  }
  return failed;
}

//------------------------------------------------------------------------------
Point rotated_about_z(const Point& x, double degrees, double cx)
{
  // Rotates by `degrees` about the line parallel to z through (cx, 0): e.g. (cx + 1, 0, z) at 90
  // degrees becomes (cx, 1, z), and z is never changed.
  const double a = degrees * M_PI / 180;
  return { cx + std::cos(a) * (x[0] - cx) - std::sin(a) * x[1],
    std::sin(a) * (x[0] - cx) + std::cos(a) * x[1],
    x[2] };
}

class CsrbfWarpCases : public ::testing::Test
{
protected:
  // Each test gets its own directory, named from the process id and the test's name; it is cleared
  // first in case an earlier run left it behind, and then gets a fresh copy of the aerofoil case.
  void SetUp() override
  {
    if (!fs::exists(fs::path(Tutorials) / Airfoil))
    {
      GTEST_SKIP() << "openfoam-examples is not installed";
    }
    dir = fs::temp_directory_path() /
      ("csrbf_warp_cases_" + std::to_string(::getpid()) + "_" +
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy(fs::path(Tutorials) / Airfoil, dir / "airfoil", fs::copy_options::recursive);
  }
  // Removing the directory also removes every output the test wrote into it.
  void TearDown() override { fs::remove_all(dir); }

  // Runs csrbf_warp with `args` in the test's directory.
  Outcome run(const std::string& args) const
  {
    // CSRBF_WARP is pasted in as a string literal; `args` goes in unquoted, so case and file names
    // in it are relative to `dir`.
    return shell("cd '" + dir.string() + "' && '" CSRBF_WARP "' " + args);
  }

  void write_file(const std::string& name, const std::string& text) const
  {
    // The temporary stream writes and closes within this statement; `name` is relative to `dir`,
    // and any subdirectories in it must already exist.
    std::ofstream(dir / name) << text;
  }

  fs::path dir;
};

//------------------------------------------------------------------------------
TEST_F(CsrbfWarpCases, RotatedBodyKeepsTheCaseTwoDimensionalAndValid)
{
  // Each case is a rotation angle in degrees plus extra options; the 45-degree case sets
  // --coarse-radius to 2 * 35.05 = 70.1.
  struct Case
  {
    double degrees;
    std::string options;
  };
  const Case cases[] = {
    { 20, "" },
    { 45, "--coarse-radius " + std::to_string(2 * Chord) },
  };
  const fs::path in = dir / "airfoil" / "constant" / "polyMesh";
  const std::vector<Point> before = read_points(in);
  const auto patches = patch_points(in);
  // The mesh is one cell thick, so each (x, y) should occur exactly twice, once on each empty
  // plane; the second assertion checks that the map keyed on exact coordinates holds half as many
  // entries as there are points.
  ASSERT_EQ(before.size(), 21812u);
  // Twins: the points of the same x, y on the two empty planes.
  std::map<std::pair<double, double>, std::vector<std::size_t>> twins;
  for (std::size_t i = 0; i < before.size(); ++i)
  {
    twins[{ before[i][0], before[i][1] }].push_back(i);
  }
  ASSERT_EQ(twins.size(), before.size() / 2);
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.degrees) + " degrees " + c.options);
    write_file("motion.txt",
      "# the aerofoil about its quarter chord\nwalls rotate " + std::to_string(c.degrees) +
        " axis 0 0 -1 origin " + std::to_string(QuarterChord) + " 0 0\n");
    // One output directory per angle, out20 and out45, so the second run does not write into the
    // first run's output.
    const std::string out = "out" + std::to_string(static_cast<int>(c.degrees));
    const Outcome r =
      run("airfoil " + out + " --motion motion.txt --fixed inlet,outlet " + c.options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("2D between empty patches, 0.05 thick along z"), std::string::npos)
      << r.err;
    EXPECT_EQ(failed_geometry_checks(dir / out), std::vector<std::string>());

    const std::vector<Point> after = read_points(dir / out / "constant" / "polyMesh");
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i)
    {
      // Exact equality: a warp that left a 2D case 2D moves no point out of its z plane by even
      // one bit.
      ASSERT_EQ(after[i][2], before[i][2]) << "point " << i << " left its plane";
    }
    for (const auto& pair : twins)
    {
      const std::size_t a = pair.second.at(0), b = pair.second.at(1);
      // Comparing the bytes of x and y demands bit-identical twins, which is stricter than == (0.0
      // and -0.0 compare equal but differ in their bytes).
      ASSERT_EQ(std::memcmp(after[a].data(), after[b].data(), 2 * sizeof(double)), 0)
        << "twins " << a << " and " << b << " moved apart";
    }
    for (const char* fixed : { "inlet", "outlet" })
    {
      for (long id : patches.at(fixed))
      {
        // Fixed points must come out byte for byte as they went in.
        ASSERT_EQ(std::memcmp(after[id].data(), before[id].data(), sizeof(Point)), 0)
          << fixed << " point " << id << " moved";
      }
    }
    double largest = 0;
    for (long id : patches.at("walls"))
    {
      // The motion turns about the axis 0 0 -1, which is the same as turning about +z by the
      // negative angle, hence -c.degrees; the largest miss allowed is 1e-9 * 650 = 6.5e-7.
      const Point target = rotated_about_z(before[id], -c.degrees, QuarterChord);
      largest = std::max(largest, std::hypot(after[id][0] - target[0], after[id][1] - target[1]));
    }
    EXPECT_LT(largest, 1e-9 * 650) << "the body missed its rotation";
    // Every other file of the case as it was.
    for (const char* file : { "constant/polyMesh/faces.gz",
           "constant/polyMesh/owner.gz",
           "constant/polyMesh/neighbour.gz",
           "constant/polyMesh/boundary",
           "0/U",
           "system/controlDict" })
    {
      // file_text decompresses .gz files, so these comparisons are of content rather than of
      // compressed bytes.
      EXPECT_EQ(file_text(dir / out / file), file_text(dir / "airfoil" / file)) << file;
    }
  }
}

//------------------------------------------------------------------------------
TEST_F(CsrbfWarpCases, SlidingBoundaryStaysInItsPlane)
{
  // (A new directory's name may have an extension.) The outlet is the plane x = 236.3: pulled along
  // by a translated body, it slides in y and z only; its x stays bit for bit.
  write_file("motion.txt", "walls translate 0 20 0\n");
  // The inlet is held, the outlet may only slide, and the body moves 20 up in y; the output
  // directory's name has a dot in it.
  const Outcome r =
    run("airfoil airfoil.slid --motion motion.txt --fixed inlet --slip outlet --coarse-radius 300");
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path in = dir / "airfoil" / "constant" / "polyMesh";
  const std::vector<Point> before = read_points(in);
  const std::vector<Point> after = read_points(dir / "airfoil.slid" / "constant" / "polyMesh");
  const auto patches = patch_points(in);
  double slid = 0;
  for (long id : patches.at("outlet"))
  {
    // x and z must stay exact, while y must change by more than 0.1 at some outlet point.
    ASSERT_EQ(after[id][0], before[id][0]) << "outlet point " << id << " left its plane";
    ASSERT_EQ(after[id][2], before[id][2]);
    slid = std::max(slid, std::abs(after[id][1] - before[id][1]));
  }
  EXPECT_GT(slid, 0.1) << "the outlet did not slide";
  EXPECT_EQ(failed_geometry_checks(dir / "airfoil.slid"), std::vector<std::string>());
}

//------------------------------------------------------------------------------
TEST_F(CsrbfWarpCases, DecomposedCaseGetsTheSerialBits)
{
  // Three subdomains split along x only, by the simple method.
  write_file("airfoil/system/decomposeParDict",
    "FoamFile { version 2.0; format ascii; class dictionary; object decomposeParDict; }\n"
    "numberOfSubdomains 3;\nmethod simple;\n"
    "simpleCoeffs { n (3 1 1); delta 0.001; }\n");
  // decomposePar runs inside the aerofoil case, so every later run on "airfoil" has its processor
  // directories as well as the reconstructed mesh.
  ASSERT_EQ(shell("cd '" + (dir / "airfoil").string() +
              "' && WM_PROJECT_DIR=/usr/share/openfoam decomposePar -force")
              .status,
    0);
  // A 10-degree turn about +z through the quarter chord, written out as -8.76.
  write_file("motion.txt", "walls rotate 10 axis 0 0 1 origin -8.76 0 0\n");
  // The reference: the same input, with its points taken from the top-level mesh of the output.
  const Outcome serial = run("airfoil serial --motion motion.txt --fixed inlet,outlet");
  ASSERT_EQ(serial.status, 0) << serial.err;
  const std::vector<Point> whole = read_points(dir / "serial" / "constant" / "polyMesh");

  // With the reconstructed mesh, and without it.
  fs::copy(dir / "airfoil", dir / "bare", fs::copy_options::recursive);
  // "bare" keeps only the processor directories, so its warp has to be built from the pieces alone
  // and still give the same bits.
  fs::remove_all(dir / "bare" / "constant" / "polyMesh");
  for (const char* input : { "airfoil", "bare" })
  {
    SCOPED_TRACE(input);
    const std::string out = std::string(input) + "_out";
    const Outcome r =
      run(std::string(input) + " " + out + " --motion motion.txt --fixed inlet,outlet");
    ASSERT_EQ(r.status, 0) << r.err;
    for (int p = 0; p < 3; ++p)
    {
      const fs::path mesh = dir / out / ("processor" + std::to_string(p)) / "constant" / "polyMesh";
      const std::vector<Point> piece = read_points(mesh);
      fs::path addressing = mesh / "pointProcAddressing";
      if (!fs::exists(addressing))
      {
        addressing += ".gz";
      }
      const std::string text = file_text(addressing);
      // pointProcAddressing lists, after its header and '(', the global point id of each local
      // point in order; each local point must equal its global point in the reference bit for bit.
      std::istringstream ids(text.substr(text.find('(', text.find('}')) + 1));
      for (std::size_t i = 0; i < piece.size(); ++i)
      {
        long id = -1;
        ids >> id;
        ASSERT_EQ(std::memcmp(piece[i].data(), whole.at(id).data(), sizeof(Point)), 0)
          << "processor" << p << " point " << i;
      }
    }
    // Only an input that had a top-level mesh is expected to get one back, so "bare" is checked
    // through its pieces alone.
    if (fs::exists(dir / input / "constant" / "polyMesh"))
    {
      EXPECT_EQ(read_points(dir / out / "constant" / "polyMesh"), whole);
    }
  }
}

//------------------------------------------------------------------------------
TEST_F(CsrbfWarpCases, BadCasesAreRefusedWithoutOutput)
{
  // motion.txt is valid but has no origin; bad_motion.txt's second line translates by two numbers;
  // unknown.txt names a patch the mesh lacks.
  write_file("motion.txt", "walls rotate 10 axis 0 0 1\n");
  write_file("bad_motion.txt", "walls rotate 10 axis 0 0 1\nwing translate 1 0\n");
  write_file("unknown.txt", "wing translate 0 1 0\n");
  fs::create_directories(dir / "exists");
  // The damaged copy's owner.gz holds plain text that gzip cannot read.
  fs::copy(dir / "airfoil", dir / "damaged", fs::copy_options::recursive);
  std::ofstream(dir / "damaged" / "constant" / "polyMesh" / "owner.gz") << "not gzip";
  struct Case
  {
    std::string args;
    int status;
    std::string message;
  };
  // Status 1 marks a case or motion the tool refuses, status 2 a usage error; each message only
  // needs to occur as a substring of the output.
  const Case cases[] = {
    { "airfoil out --motion motion.txt --fixed inlet,wing",
      1,
      "csrbf_warp: airfoil: no boundary called 'wing'; the mesh has: inlet, outlet, walls "
      "(wall), frontAndBack (empty)" },
    { "airfoil out --motion unknown.txt",
      1,
      "csrbf_warp: unknown.txt:1: no boundary called 'wing'; the mesh has: inlet, outlet, "
      "walls (wall), frontAndBack (empty)" },
    { "airfoil out --motion bad_motion.txt",
      1,
      "csrbf_warp: bad_motion.txt:2: translate needs 3 numbers" },
    { "airfoil out --motion motion.txt --fixed walls",
      1,
      "is in both walls (fixed) and walls (moved): a point can have one motion only" },
    { "airfoil out --motion motion.txt --slip inlet",
      1,
      "csrbf_warp: airfoil: --slip: inlet is not planar: a point lies " },
    { "airfoil exists --motion motion.txt", 1, "csrbf_warp: exists: " },
    { "damaged out --motion motion.txt", 1, "csrbf_warp: damaged: constant/polyMesh/owner" },
    { "airfoil out.vtu --motion motion.txt",
      2,
      "an OpenFOAM case is written as a case: OUTPUT must be a directory" },
    { "airfoil out", 2, "LANDMARKS may be left out only with --motion" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.args);
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.status == 1)
    {
      // One line says why, and it is the last.
      std::string last = r.err.substr(0, r.err.size() - 1);
      last = last.substr(last.rfind('\n') + 1);
      EXPECT_NE(last.find(c.message), std::string::npos) << r.err;
    }
    // After every case: no "out" was written, "exists" is still empty, and no directory entry has
    // ".out" in its name.
    EXPECT_FALSE(fs::exists(dir / "out")) << "an output was written";
    EXPECT_TRUE(fs::is_empty(dir / "exists")) << "the existing directory was changed";
    for (const auto& entry : fs::directory_iterator(dir))
    {
      EXPECT_EQ(entry.path().filename().string().find(".out"), std::string::npos)
        << "a temporary was left: " << entry.path();
    }
  }
}

//------------------------------------------------------------------------------
TEST_F(CsrbfWarpCases, AxisymmetricWedgeStaysOnItsPlanes)
{
  // OpenFOAM's movingCone: a 5-degree wedge about the x axis (blockMesh, binary points), its
  // cone pushed along the axis.
  const fs::path tutorial =
    fs::path(Tutorials) / "incompressible" / "pimpleFoam" / "laminar" / "movingCone";
  // Everything in the copy is gunzipped first; the ';' lets blockMesh run whatever gunzip returns,
  // and the status checked is blockMesh's.
  fs::copy(tutorial, dir / "cone", fs::copy_options::recursive);
  ASSERT_EQ(shell("cd '" + (dir / "cone").string() +
              "' && gunzip -rf . ; WM_PROJECT_DIR=/usr/share/openfoam blockMesh")
              .status,
    0);
  // The moving wall is pushed 0.0005 along the axis (x).
  write_file("motion.txt", "movingWall translate 0.0005 0 0\n");
  const Outcome r = run("cone cone_out --motion motion.txt --fixed fixedWall,left,farField");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("2D axisymmetric between wedge patches, 5 degrees"), std::string::npos)
    << r.err;
  EXPECT_EQ(failed_geometry_checks(dir / "cone_out"), std::vector<std::string>());
  const std::vector<Point> before = read_points(dir / "cone" / "constant" / "polyMesh");
  const std::vector<Point> after = read_points(dir / "cone_out" / "constant" / "polyMesh");
  ASSERT_EQ(before.size(), after.size());
  // Every point keeps its angle about the axis; twins (same x and radius) move alike.
  std::map<std::pair<double, double>, std::vector<std::size_t>> twins;
  double moved = 0;
  for (std::size_t i = 0; i < before.size(); ++i)
  {
    // Radii from the x axis: points off the axis keep their angle within 1e-9, and points on it
    // (radius <= 1e-9) must stay within 1e-12 of it.
    const double r0 = std::hypot(before[i][1], before[i][2]);
    const double r1 = std::hypot(after[i][1], after[i][2]);
    if (r0 > 1e-9)
    {
      EXPECT_NEAR(
        std::atan2(after[i][2], after[i][1]), std::atan2(before[i][2], before[i][1]), 1e-9)
        << "point " << i;
    }
    else
    {
      EXPECT_LT(r1, 1e-12) << "an axis point left the axis: " << i;
    }
    // Twins are grouped by exact x and by radius rounded to units of 1e-9, e.g. r0 =
    // 0.0012345678904 gives the key 1234568, so the two wedge faces' copies of a point fall
    // together.
    twins[{ before[i][0], std::round(r0 * 1e9) }].push_back(i);
    moved = std::max(moved, std::abs(after[i][0] - before[i][0]));
  }
  // At least 4e-4 of the 5e-4 push must reach some point.
  EXPECT_GT(moved, 4e-4);
  for (const auto& pair : twins)
  {
    for (std::size_t k = 1; k < pair.second.size(); ++k)
    {
      const std::size_t a = pair.second[0], b = pair.second[k];
      // Members of a group must end at the same x and radius within 1e-12 * 0.008 = 8e-15.
      EXPECT_NEAR(after[a][0], after[b][0], 1e-12 * 0.008) << a << " " << b;
      EXPECT_NEAR(
        std::hypot(after[a][1], after[a][2]), std::hypot(after[b][1], after[b][2]), 1e-12 * 0.008)
        << a << " " << b;
    }
  }
}

//------------------------------------------------------------------------------
// The nodes of an ASCII MSH 4.1 file by tag, read here from its $Nodes section.
std::map<long, Point> msh_nodes(const fs::path& file)
{
  // Lines are skipped up to "$Nodes"; without one the stream ends, no block count is read, and the
  // map comes back empty.
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line) && line != "$Nodes")
  {
  }
  long blocks = 0, count = 0, low = 0, high = 0;
  in >> blocks >> count >> low >> high;
  std::map<long, Point> nodes;
  for (long b = 0; b < blocks; ++b)
  {
    int dim = 0, tag = 0, parametric = 0;
    long n = 0;
    in >> dim >> tag >> parametric >> n;
    std::vector<long> tags(n);
    for (long& t : tags)
    {
      in >> t;
    }
    for (long t : tags)
    {
      Point x;
      in >> x[0] >> x[1] >> x[2];
      // Parametric nodes carry `dim` extra numbers after x, y and z; they are read and thrown
      // away.
      for (int u = 0; parametric && u < dim; ++u)
      {
        double ignored;
        in >> ignored;
      }
      nodes[t] = x;
    }
  }
  return nodes;
}

//------------------------------------------------------------------------------
TEST(CsrbfWarpGmsh, HoleMovedOuterFacesKeptGroupsUnchanged)
{
  case_scratch::ScratchDir dir("csrbf_warp_gmsh");
  const std::string in = dir.path() + "/box.msh", out = dir.path() + "/moved.msh";
  // A 2 x 1 x 1 box minus a sphere of radius 0.2 at (0.7, 0.5, 0.5); "hole" is the surface found
  // in the box around the sphere, "outer" the six faces each picked by a thin box around its
  // plane.
  ASSERT_TRUE(case_scratch::gmsh_mesh(
    "SetFactory(\"OpenCASCADE\");\n"
    "Box(1) = {0, 0, 0, 2, 1, 1};\n"
    "Sphere(2) = {0.7, 0.5, 0.5, 0.2};\n"
    "BooleanDifference(3) = { Volume{1}; Delete; }{ Volume{2}; "
    "Delete; };\n"
    "e = 1e-3;\n"
    "Physical Surface(\"hole\") = Surface In BoundingBox{0.5-e, "
    "0.3-e, 0.3-e, 0.9+e, 0.7+e, 0.7+e};\n"
    "Physical Surface(\"outer\") = {Surface In BoundingBox{-e, -e, -e, e, 1+e, 1+e}, "
    "Surface In BoundingBox{2-e, -e, -e, 2+e, 1+e, 1+e}, "
    "Surface In BoundingBox{-e, -e, -e, 2+e, e, 1+e}, "
    "Surface In BoundingBox{-e, 1-e, -e, 2+e, 1+e, 1+e}, "
    "Surface In BoundingBox{-e, -e, -e, 2+e, 1+e, e}, "
    "Surface In BoundingBox{-e, -e, 1-e, 2+e, 1+e, 1+e}};\n"
    "Physical Volume(\"fluid\") = {3};\n"
    "Mesh.MeshSizeMax = 0.08;\n",
    in,
    "-3"));
  const std::string motion = dir.path() + "/motion.txt";
  // The hole moves by (0.15, 0.05, 0), so the sphere's centre goes to (0.85, 0.55, 0.5) and it
  // still fits well inside the box.
  case_scratch::write_bytes(motion, "hole translate 0.15 0.05 0\n");
  const Outcome r = shell(std::string("'") + CSRBF_WARP + "' '" + in + "' '" + out +
    "' --motion '" + motion + "' --fixed outer");
  ASSERT_EQ(r.status, 0) << r.err;
  // No cell's scaled Jacobian may be <= 0, either before or after the warp.
  EXPECT_NE(r.err.find("cells with a scaled Jacobian <= 0: 0 before, 0 after"), std::string::npos)
    << r.err;

  const std::map<long, Point> before = msh_nodes(in), after = msh_nodes(out);
  ASSERT_EQ(before.size(), after.size());
  ASSERT_GT(before.size(), 1000u);
  long on_box = 0, on_hole = 0;
  for (const auto& [tag, x] : before)
  {
    const Point& y = after.at(tag);
    // A node is taken to be on the box when one of its coordinates equals a face's plane exactly,
    // and on the hole when it lies within 1e-6 of radius 0.2 from the old centre; other nodes are
    // not checked.
    const bool box_face =
      x[0] == 0 || x[0] == 2 || x[1] == 0 || x[1] == 1 || x[2] == 0 || x[2] == 1;
    const double r_hole = std::hypot(x[0] - 0.7, x[1] - 0.5, x[2] - 0.5);
    if (box_face)
    {
      ++on_box;
      ASSERT_EQ(std::memcmp(x.data(), y.data(), sizeof(Point)), 0) << "outer node " << tag;
    }
    else if (std::abs(r_hole - 0.2) < 1e-6)
    {
      ++on_hole;
      EXPECT_NEAR(y[0], x[0] + 0.15, 1e-12) << "hole node " << tag;
      EXPECT_NEAR(y[1], x[1] + 0.05, 1e-12);
      EXPECT_NEAR(y[2], x[2], 1e-12);
    }
  }
  // The counts make sure both groups were actually found, so the checks above did not pass on no
  // nodes.
  EXPECT_GT(on_box, 100);
  EXPECT_GT(on_hole, 50);
  // Everything but the nodes' coordinates as it was: the sections before and after $Nodes.
  const std::string a = case_scratch::read_bytes(in), b = case_scratch::read_bytes(out);
  // Everything up to "$Nodes" and everything from "$EndNodes" on must match byte for byte.
  EXPECT_EQ(a.substr(0, a.find("$Nodes")), b.substr(0, b.find("$Nodes")));
  EXPECT_EQ(a.substr(a.find("$EndNodes")), b.substr(b.find("$EndNodes")));
}

//------------------------------------------------------------------------------
// The coordinates of an Exodus II file, axis by axis, as ncdump prints them (17 digits).
std::vector<std::vector<double>> exodus_coordinates(const std::string& file)
{
  // Seventeen significant digits print both float and double values in full; the dump arrives in
  // `err`.
  const Outcome dump = shell("ncdump -p 17,17 -v coordx,coordy,coordz '" + file + "'");
  std::vector<std::vector<double>> axes;
  for (const char* name : { "coordx =", "coordy =", "coordz =" })
  {
    // Searching from "data:" skips the variable declarations, so each find lands on the values;
    // the 8 skipped characters are the "coordx =" itself.
    std::size_t at = dump.err.find(name, dump.err.find("data:"));
    axes.emplace_back();
    // A missing axis still adds an empty vector, so three axes always come back.
    if (at == std::string::npos)
    {
      continue;
    }
    const std::size_t end = dump.err.find(';', at);
    std::string values = dump.err.substr(at + 8, end - at - 8);
    for (char& c : values)
    {
      // Commas become spaces so the stream reads the numbers one by one up to the ';'.
      c = c == ',' ? ' ' : c;
    }
    std::istringstream in(values);
    for (double v; in >> v;)
    {
      axes.back().push_back(v);
    }
  }
  return axes;
}

//------------------------------------------------------------------------------
TEST(CsrbfWarpExodus, NodeSetFixedLandmarkMetEverythingElseKept)
{
  // A hexahedron, a wedge on it and a tetrahedron beside it (ncgen, tests/fuzz/make_case_seeds.py),
  // node set "inlet" (x = 0) held, the wedge's top corner (1, 1, 2) lifted by a landmark; in
  // double and in single precision.
  case_scratch::ScratchDir dir("csrbf_warp_exodus");
  // The script writes the Exodus seeds, among them the two inputs used below, into the scratch
  // directory.
  ASSERT_EQ(shell("/usr/bin/python3 '" CSRBF_SOURCE_DIR "/tests/fuzz/make_case_seeds.py' '" +
              dir.path() + "'")
              .status,
    0);
  // One landmark: the point (1, 1, 2) goes to (1, 1, 2.25).
  case_scratch::write_bytes(dir.path() + "/lift.txt", "1 1 2  1 1 2.25\n");
  for (const char* input : { "exodus_classic.exo", "exodus_float.exo" })
  {
    SCOPED_TRACE(input);
    const std::string in = dir.path() + "/" + input, out = dir.path() + "/out.e";
    const Outcome r = shell(std::string("'") + CSRBF_WARP + "' '" + in + "' '" + dir.path() +
      "/lift.txt' '" + out + "' --fixed inlet --radius 3");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto before = exodus_coordinates(in), after = exodus_coordinates(out);
    ASSERT_EQ(before.size(), 3u);
    ASSERT_EQ(after.size(), 3u);
    // Thirteen nodes, of which index 10 is checked as the lifted corner.
    ASSERT_EQ(after[0].size(), 13u);
    for (int node : { 0, 3, 4, 7 }) // the node set, 1-based 1, 4, 5, 8
    {
      for (int a = 0; a < 3; ++a)
      {
        EXPECT_EQ(after[a][node], before[a][node]) << "inlet node " << node + 1;
      }
    }
    // The corner must reach z = 2.25 and keep x = 1 within 1e-6.
    EXPECT_NEAR(after[2][10], 2.25, 1e-6) << "the landmark";
    EXPECT_NEAR(after[0][10], 1, 1e-6);
    // Everything but the coordinates as it was.
    const std::string a = shell("ncdump '" + in + "'").err;
    const std::string b = shell("ncdump '" + out + "'").err;
    // Drops the "netcdf" line, which carries the file name, and every coordinate block from its
    // first line to the line with its ';', so the blocks of values spread over many lines are
    // removed whole.
    auto without_coordinates = [](const std::string& dump)
    {
      std::string kept;
      std::istringstream lines(dump);
      bool skipping = false;
      for (std::string line; std::getline(lines, line);)
      {
        if (line.rfind("netcdf ", 0) == 0)
        {
          continue; // the file's name
        }
        if (line.find(" coord") == 0 || line.find("coordx =") != std::string::npos ||
          line.find("coordy =") != std::string::npos || line.find("coordz =") != std::string::npos)
        {
          // The skipping starts before the keep test, so the block's first line is dropped as
          // well.
          skipping = true;
        }
        if (!skipping)
        {
          kept += line + "\n";
        }
        // Ending the skip after the keep test drops the line with the ';' too.
        if (skipping && line.find(';') != std::string::npos)
        {
          skipping = false;
        }
      }
      return kept;
    };
    EXPECT_EQ(without_coordinates(a), without_coordinates(b));
    // Removed because the next input writes to the same out.e.
    std::filesystem::remove(out);
  }
}

} // namespace
