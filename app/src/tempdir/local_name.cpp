/*
 * Finds the last piece of a remote path by scanning back from its end.
 */
#include "tempdir/local_name.h"

namespace wendrel::app {

std::string local_file_name(std::string_view remote_path) {
  size_t end = remote_path.size();
  while (end > 0 && remote_path[end - 1] == '/') --end;
  if (end == 0) return "file";
  // For "/a/b/" end is 4, so searching back from index 3 finds the slash at 2, giving "b".
  const size_t slash = remote_path.rfind('/', end - 1);
  const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view name = remote_path.substr(start, end - start);
  if (name == "." || name == "..") return "file";
  return std::string(name);
}

}  // namespace wendrel::app
