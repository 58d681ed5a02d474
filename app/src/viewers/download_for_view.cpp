/*
 * Fetches a remote file into a temporary file that the caller then owns. Every early return
 * destroys the TempFile, if one was made, and its partial copy with it.
 */
#include "viewers/download_for_view.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "base/error.h"

namespace wendrel::app {
namespace {

std::atomic<std::uint64_t> g_view_counter{0};

}  // namespace

ViewCopy download_for_view(Sessions& sessions, std::uint32_t session_id, const std::string& remote_path,
                           const ViewLimit& limit) {
  std::shared_ptr<Session> session = get_session(sessions, session_id);
  if (!session) return {std::nullopt, kNotConnected};
  const std::uint64_t n = g_view_counter.fetch_add(1);
  const std::string name = "wenview-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp";

  // Held until return, so downloads through here on one session run one at a time. The transport
  // is tested under the lock because it may have gone while waiting.
  std::lock_guard<std::mutex> g(session->transport_lock);
  if (!session->transport) return {std::nullopt, kNotConnected};
  std::string error;
  auto file = TempFile::create(name, &error);
  if (!file) return {std::nullopt, error};

  bool over = false;
  auto progress = [&](std::uint64_t done, std::uint64_t total) {
    over = done > limit.max_bytes || total > limit.max_bytes;
    return !over;
  };
  auto got = session->transport->download(remote_path, file->path(), progress);
  // Asked before got.ok(), or a download stopped by the limit would answer with the transport's
  // error instead of too_large.
  if (over) return {std::nullopt, limit.too_large};  // `file` deletes the partial copy
  if (!got.ok()) return {std::nullopt, format_core_error(got.error())};
  return {std::move(file), {}};
}

}  // namespace wendrel::app
