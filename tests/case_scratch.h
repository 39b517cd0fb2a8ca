// Shared by the tests of the mesh cases (Gmsh, Exodus II): a scratch directory removed with its
// contents, whole files as bytes, a check that a call printed nothing, and meshes made by the
// gmsh program from a .geo written by the test.
#ifndef csrbf_tests_case_scratch_h
#define csrbf_tests_case_scratch_h

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace case_scratch
{

//------------------------------------------------------------------------------
// A fresh directory under the test's temporary directory, removed with everything in it.
class ScratchDir
{
public:
  explicit ScratchDir(const std::string& name)
  {
    std::string pattern = testing::TempDir() + name + "_XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()))
    {
      this->Path = buffer.data();
    }
  }
  ~ScratchDir()
  {
    std::error_code ec;
    if (!this->Path.empty())
    {
      std::filesystem::remove_all(this->Path, ec);
    }
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  bool ok() const { return !this->Path.empty(); }
  std::string operator/(const std::string& name) const { return this->Path + "/" + name; }
  const std::string& path() const { return this->Path; }

  // The names of the files in the directory, sorted.
  std::vector<std::string> files() const
  {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(this->Path))
    {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

private:
  std::string Path;
};

//------------------------------------------------------------------------------
inline std::string read_bytes(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

//------------------------------------------------------------------------------
inline void write_bytes(const std::string& path, const std::string& bytes)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

//------------------------------------------------------------------------------
// Runs `call` and returns what it printed on standard output and standard error (the file
// descriptors, so that a library's C stdio is caught too).
template<typename Call>
std::string printed_by(Call&& call)
{
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  call();
  std::fflush(stdout);
  std::fflush(stderr);
  std::string out = testing::internal::GetCapturedStdout();
  out += testing::internal::GetCapturedStderr();
  return out;
}

//------------------------------------------------------------------------------
// Meshes `geo` (the text of a .geo file) with the gmsh program into `msh`, in MSH 4.1 unless the
// further command line `options` (for example "-3 -bin") says otherwise. True when gmsh
// succeeded.
inline bool gmsh_mesh(const std::string& geo, const std::string& msh, const std::string& options)
{
  const std::string script = msh + ".geo";
  write_bytes(script, geo);
  const std::string command =
    "gmsh -format msh41 " + options + " -o '" + msh + "' '" + script + "' > '" + msh + ".log' 2>&1";
  return std::system(command.c_str()) == 0;
}

} // namespace case_scratch

#endif
