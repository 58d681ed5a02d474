#include "browse/remote_files.h"

#include <cstdint>
#include <string_view>

#include "base/utf8.h"

#include "ops/find_files.h"
#include "ops/tree_remove.h"
#include "ops/tree_size.h"
#include "sessions/session_commands.h"

namespace wendrel::app {
namespace {

Reply unit(const Status& s) {
  if (!s.ok()) return Reply::fail(s.error());
  return Reply::null();
}

// One output stream of remote_exec as it arrives: checked as UTF-8 across
// its pieces (a character split between two reads is held back, not taken
// for a bad one), and of it only the newest kExecKeptBytes are kept, cut on
// a character's start, with the count of the bytes dropped before them. So
// a command that prints without end takes a bounded amount of memory, as in
// the console, instead of all of its output twice over.
class KeptStream {
 public:
  void add(std::string_view bytes) {
    held_.append(bytes);
    const std::size_t whole = held_.size() - unfinished_utf8_tail(held_);
    if (!is_valid_utf8(std::string_view(held_).substr(0, whole))) valid_ = false;
    text_.append(held_, 0, whole);
    held_.erase(0, whole);
    if (text_.size() >= 2 * kExecKeptBytes) trim();
  }
  // The kept text, once the command has ended.
  std::string finish() {
    if (!held_.empty()) valid_ = false;
    trim();
    return std::move(text_);
  }
  bool valid() const { return valid_; }
  std::uint64_t cut() const { return cut_; }

 private:
  void trim() {
    if (text_.size() <= kExecKeptBytes) return;
    std::size_t drop = text_.size() - kExecKeptBytes;
    while (drop < text_.size() && (static_cast<unsigned char>(text_[drop]) & 0xC0) == 0x80) ++drop;
    text_.erase(0, drop);
    cut_ += drop;
  }
  std::string text_, held_;
  std::uint64_t cut_ = 0;
  bool valid_ = true;
};

}  // namespace

Reply list_remote(Sessions& sessions, std::uint32_t id, const std::string& path) {
  return with_transport(sessions, id, [&](Transport& t) {
    auto r = t.list(path);
    if (!r.ok()) return Reply::fail(r.error());
    return Reply::success(file_entries_json(*r));
  });
}

Reply list_remote_view(Sessions& sessions, std::uint32_t id, const std::string& path) {
  return with_transport(sessions, id, [&](Transport& t) {
    auto r = t.list(path);
    if (!r.ok()) return Reply::fail(r.error());
    // Read under the same lock as the listing, so the count is this listing's.
    return Reply::success(nlohmann::json{{"entries", file_entries_json(*r)}, {"unreadable", t.last_list_unusable()}});
  });
}

Reply remote_mkdir(Sessions& sessions, std::uint32_t id, const std::string& path) {
  return with_transport(sessions, id, [&](Transport& t) { return unit(t.mkdir(path)); });
}

Reply remote_delete(Sessions& sessions, std::uint32_t id, const std::string& path, bool is_dir) {
  return with_transport(sessions, id,
                        [&](Transport& t) { return unit(is_dir ? remove_remote_tree(t, path) : t.remove_file(path)); });
}

Reply remote_rename(Sessions& sessions, std::uint32_t id, const std::string& from, const std::string& to) {
  return with_transport(sessions, id, [&](Transport& t) { return unit(t.rename(from, to)); });
}

Reply remote_chmod(Sessions& sessions, std::uint32_t id, const std::string& path, std::uint32_t mode) {
  return with_transport(sessions, id, [&](Transport& t) { return unit(t.chmod(path, mode)); });
}

Reply remote_copy(Sessions& sessions, std::uint32_t id, const std::string& src, const std::string& dst) {
  return with_transport(sessions, id, [&](Transport& t) {
    auto r = t.copy(src, dst);
    if (!r.ok()) return Reply::fail(r.error());
    return Reply::null();
  });
}

Reply remote_exec(Sessions& sessions, std::uint32_t id, const std::string& cmd) {
  return with_transport(sessions, id, [&](Transport& t) {
    KeptStream out, err;
    ExecStream sink{[&](int stream, std::string_view bytes) { (stream == 0 ? out : err).add(bytes); }, nullptr};
    auto code = t.exec_stream(cmd, sink);
    if (!code.ok()) return Reply::fail(code.error());
    std::string out_text = out.finish(), err_text = err.finish();
    if (!out.valid() || !err.valid()) return Reply::fail(CoreError::io_message(kExecNotUtf8));
    nlohmann::json reply{{"exit_code", *code}, {"stdout", std::move(out_text)}, {"stderr", std::move(err_text)}};
    if (out.cut() + err.cut() > 0) reply["cut"] = out.cut() + err.cut();
    return Reply::success(std::move(reply));
  });
}

Reply find_remote(Sessions& sessions, std::uint32_t id, const std::string& base, const std::string& mask) {
  return with_transport(sessions, id, [&](Transport& t) {
    auto hits = find_files(t, base, mask);
    if (!hits.ok()) return Reply::fail(hits.error());
    nlohmann::json out = nlohmann::json::array();
    for (const auto& h : *hits) out.push_back({{"path", h.path}, {"name", h.entry.name}, {"is_dir", h.entry.is_dir}});
    return Reply::success(std::move(out));
  });
}

Reply dir_size(Sessions& sessions, std::uint32_t id, const std::string& path) {
  return with_transport(sessions, id, [&](Transport& t) { return serialize_size_result(remote_dir_size(t, path)); });
}

}  // namespace wendrel::app
