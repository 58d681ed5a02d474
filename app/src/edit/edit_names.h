#pragma once
// Where an edited remote file is kept: one folder per (session, remote path)
// in the private temporary folder, named from a hash of the two.

#include <cstdint>
#include <string>
#include <string_view>

namespace wendrel::app {

// SipHash-1-3 (one compression round, three finalisation rounds) of the bytes.
std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

// SipHash-1-3 with both keys 0 over the session id (4 bytes, least
// significant first), the remote path's bytes as given and one byte 0xFF.
std::uint64_t edit_hash(std::uint32_t session_id, std::string_view remote_path);

// "wenedit-<pid>-<hash as 16 lower-case hex digits>".
std::string edit_folder_name(std::uint32_t session_id, std::string_view remote_path);

}  // namespace wendrel::app
