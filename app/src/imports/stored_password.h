#pragma once
// WinSCP's reversible stored form of a session password.

#include <optional>
#include <string>

namespace wendrel::app {

// The plain password of a stored `Password` value (white space already
// trimmed), or none when the value cannot be read or isn't UTF-8.
std::optional<std::string> read_stored_password(const std::string& stored, const std::string& user,
                                                const std::string& host);

}  // namespace wendrel::app
