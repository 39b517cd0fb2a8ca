/**
 * A file made under a temporary name beside its target and renamed to the target only once it is
 * complete, so that a failed write leaves nothing behind and a reader never sees half a file.
 *
 * The temporary name is ".NAME.XXXXXX.EXT" in the target's directory (so the rename stays on one
 * file system; the extension is kept for writers that add theirs), created with the mode a new
 * file gets (0666 less the umask). Not checked: that the target's directory is the same file
 * system as itself (it always is), or that nobody else writes the target meanwhile.
 */
#ifndef csrbf_apps_replace_file_h
#define csrbf_apps_replace_file_h

#include <string>

namespace csrbf::apps
{

class FileReplacement
{
public:
  FileReplacement() = default;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  /// Removes the temporary file unless it was committed.
  ~FileReplacement();

  /**
   * Creates the empty temporary file for `target` (in: the output's path), ending in `extension`
   * (default: the target's own; a writer that appends its own extension to a name without it,
   * such as VTK's PLY writer given ".PLY", needs the one it knows). Returns false, with `error`
   * set to one line, when it cannot.
   */
  bool create(const std::string& target, std::string& error, const char* extension = nullptr);

  /// The temporary file's path ("" before create).
  const std::string& temporary() const { return this->Temporary; }

  /// Renames the temporary file to the target. Returns false, with `error` set, when it cannot.
  bool commit(std::string& error);

private:
  std::string Target;
  std::string Temporary;
  bool Committed = false;
};

} // namespace csrbf::apps

#endif
