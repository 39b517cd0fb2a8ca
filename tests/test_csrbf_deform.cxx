// csrbf_deform's command line and the failures it meets before it opens a window: each with
// its message and status. (Dragging is tested end to end by e2e_deform.sh.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(CsrbfDeform, BadCommandLinesAndFiles)
{
  const fs::path dir =
    fs::temp_directory_path() / ("csrbf_deform_test_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "text.vtp") << "this is not a mesh\n";
  struct Case
  {
    const char* args;
    int status;
    const char* message; ///< on standard error ("" for none) or, with --help, standard output
  };
  const Case cases[] = {
    { "--help", 0, "usage: csrbf_deform [MESH] [--output FILE]" },
    { "missing.vtp", 1, "csrbf_deform: missing.vtp: No such file or directory" },
    { "text.vtp", 1, "csrbf_deform: text.vtp: cannot read it" },
    { "mesh.xyz", 2, "csrbf_deform: mesh.xyz: unknown extension" },
    { "--output out.obj", 2, "csrbf_deform: out.obj: unknown extension" },
    { "--output", 2, "--output needs a file name" },
    { "a.vtp b.vtp", 2, "one mesh at most" },
    { "--wireframe", 2, "unknown option --wireframe" },
    // No display: a message, not VTK's crash at the first render.
    { "", 1, "csrbf_deform: cannot open the X display" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.args);
    const std::string out = (dir / "out.txt").string();
    const std::string command = "cd '" + dir.string() + "' && env -u DISPLAY '" CSRBF_DEFORM "' " +
      c.args + " >'" + out + "' 2>&1";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), c.status);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find(c.message), std::string::npos) << text.str();
  }
  fs::remove_all(dir);
}
