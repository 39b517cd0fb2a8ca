/*
 * Replaces a file by writing a hidden temporary beside it and renaming it over the target: create
 * makes the temporary, commit renames it, and the destructor deletes it unless commit succeeded.
 */
#include "replace_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace csrbf::apps
{

//------------------------------------------------------------------------------
FileReplacement::~FileReplacement()
{
  if (!this->Temporary.empty() && !this->Committed)
  {
    unlink(this->Temporary.c_str());
  }
}

//------------------------------------------------------------------------------
bool FileReplacement::create(const std::string& target, std::string& error, const char* extension)
{
  const std::size_t slash = target.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  const std::size_t dot = base.find_last_of('.');
  // A name whose only dot leads it, such as .bashrc, gets no extension.
  const std::string ext = extension        ? std::string(extension)
    : dot == std::string::npos || dot == 0 ? std::string()
                                           : base.substr(dot);
  // For out/mesh.vtu this is out/.mesh.vtu.XXXXXX.vtu: mkstemps fills only the six X's before the
  // extension, and the same directory keeps the rename on one file system.
  std::string pattern = dir + "." + base + ".XXXXXX" + ext;
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemps(name.data(), static_cast<int>(ext.size()));
  if (fd < 0)
  {
    error = std::strerror(errno);
    return false;
  }
  // mkstemps makes the file private; give it the mode a new file gets.
  const mode_t mask = umask(0);
  // umask is read only by setting it, so the old mask goes straight back.
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  this->Target = target;
  this->Temporary = name.data();
  this->Committed = false;
  return true;
}

//------------------------------------------------------------------------------
bool FileReplacement::commit(std::string& error)
{
  if (std::rename(this->Temporary.c_str(), this->Target.c_str()) != 0)
  {
    error = std::strerror(errno);
    return false;
  }
  this->Committed = true;
  return true;
}

} // namespace csrbf::apps
