/*
 * Downloads under a partial name and renames the finished file into place; until then the TempFile
 * deletes the partial on every early return.
 */
#include "tempdir/whole_download.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "base/error.h"
#include "tempdir/private_temp_dir.h"

namespace wendrel::app {
namespace {

std::atomic<std::uint64_t> g_partial_counter{0};

}  // namespace

std::optional<std::string> download_whole_copy(Transport& transport, const std::string& remote,
                                               const std::string& folder, const std::string& copy) {
  std::string error;
  // The counter keeps downloads for the same folder apart: "x" gives "x-0.part", then "x-1.part".
  const std::string partial = folder + "-" + std::to_string(g_partial_counter.fetch_add(1)) + ".part";
  auto file = TempFile::create(partial, &error);
  if (!file) return error;
  auto got = transport.download_no_progress(remote, file->path());
  if (!got.ok()) return format_core_error(got.error());
  // The rename replaces an existing copy in one step, so readers never find it half written.
  if (::rename(file->path().c_str(), copy.c_str()) != 0) return os_error_text(errno);
  (void)file->release();
  return std::nullopt;
}

}  // namespace wendrel::app
