#pragma once
// A temporary folder that is removed with everything in it when it goes.

#include <filesystem>
#include <string>

namespace wendrel::test {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "wendrel-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// Writes bytes to a file, creating its folders.
void write_file(const std::filesystem::path& p, const std::string& bytes);
// Reads a whole file ("" when missing).
std::string read_file(const std::filesystem::path& p);

}  // namespace wendrel::test
