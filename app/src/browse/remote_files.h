#pragma once
// The commands that work on one session's remote files. Each finds the
// session, holds its transport lock for its one operation (or its whole
// walk) and answers JSON or the error's display text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "dispatch/reply.h"
#include "sessions/sessions.h"

namespace wendrel::app {

Reply list_remote(Sessions& sessions, std::uint32_t session_id, const std::string& path);
// The listing a folder view shows: {"entries":[…],"unreadable":n}, where n
// counts the server's lines that named no entry this program could read.
Reply list_remote_view(Sessions& sessions, std::uint32_t session_id, const std::string& path);
Reply remote_mkdir(Sessions& sessions, std::uint32_t session_id, const std::string& path);
Reply remote_delete(Sessions& sessions, std::uint32_t session_id, const std::string& path, bool is_dir);
Reply remote_rename(Sessions& sessions, std::uint32_t session_id, const std::string& from, const std::string& to);
Reply remote_chmod(Sessions& sessions, std::uint32_t session_id, const std::string& path, std::uint32_t mode);
Reply remote_copy(Sessions& sessions, std::uint32_t session_id, const std::string& src, const std::string& dst);
// {"exit_code":…,"stdout":…,"stderr":…}, each stream's newest kExecKeptBytes,
// with "cut": the bytes dropped before them, when any were.
inline constexpr std::size_t kExecKeptBytes = 256 * 1024;
Reply remote_exec(Sessions& sessions, std::uint32_t session_id, const std::string& cmd);
// [{"path":…,"name":…,"is_dir":…}, …]
Reply find_remote(Sessions& sessions, std::uint32_t session_id, const std::string& base, const std::string& mask);
Reply dir_size(Sessions& sessions, std::uint32_t session_id, const std::string& path);

}  // namespace wendrel::app
