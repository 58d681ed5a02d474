/*
 * Answers the host-keys dialog by turning the known-hosts file into a JSON list, or by handing a
 * host to forget_host_key and relaying its result; a list whose file can't be located, read or
 * decoded comes back empty.
 */
#include "hostkeys/known_hosts_commands.h"

#include <mutex>

#include "base/file_io.h"
#include "base/utf8.h"
#include "ssh/host_keys.h"

namespace wendrel::app {

Reply known_hosts_list() {
  const auto path = app_known_hosts_path();
  if (!path) return Reply::success(nlohmann::json::array());
  std::string text;
  {
    // Read under the lock so a concurrent rewrite is never seen half done.
    std::lock_guard<std::mutex> guard(known_hosts_mutex());
    auto read = read_whole_file(*path);
    if (!read.ok()) return Reply::success(nlohmann::json::array());
    text = std::move(*read);
  }
  // The JSON library by default throws when it writes out a string that is not UTF-8.
  if (!is_valid_utf8(text)) return Reply::success(nlohmann::json::array());
  nlohmann::json out = nlohmann::json::array();
  std::size_t pos = 0;
  while (auto entry = next_known_host(text, pos)) out.push_back({{"host", entry->host}, {"key_type", entry->key_type}});
  return Reply::success(std::move(out));
}

Reply known_hosts_remove(const std::string& host) {
  auto removed = forget_host_key(host);
  if (!removed.ok()) return Reply::fail(removed.error());
  return Reply::success(*removed);
}

}  // namespace wendrel::app
