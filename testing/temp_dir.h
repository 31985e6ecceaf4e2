// Test-only: a directory of its own under the system's temporary directory,
// removed with everything in it when the value goes. Tests that need the
// program to open files by name (so that regular files take the mapped
// path) write them here.
#pragma once

#include <string>
#include <string_view>

namespace trawl::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // False when the directory could not be made; nothing else works then.
  [[nodiscard]] bool ok() const { return !path_.empty(); }
  [[nodiscard]] const std::string& path() const { return path_; }
  // Writes `bytes` as the whole file `name` in the directory and gives its
  // path, or the empty text when it could not be written.
  [[nodiscard]] std::string write(std::string_view name, std::string_view bytes) const;
  // Makes the directory `name` in the directory and gives its path (or empty).
  [[nodiscard]] std::string make_dir(std::string_view name) const;

 private:
  std::string path_;
};

// Makes `dir` the working directory for as long as the value lives, so that
// files in it can be named short (the names show in output and messages).
class WorkingDir {
 public:
  explicit WorkingDir(const std::string& dir);
  ~WorkingDir();
  WorkingDir(const WorkingDir&) = delete;
  WorkingDir& operator=(const WorkingDir&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  std::string previous_;
  bool ok_ = false;
};

}  // namespace trawl::testing
