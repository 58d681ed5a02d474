#pragma once
// Turns a PuTTY private key into an OpenSSH one with the puttygen tool.

#include <chrono>
#include <string>
#include <variant>

namespace wendrel::app {

// How long one puttygen run may take before it is killed.
inline constexpr std::chrono::seconds kPuttygenTimeout{20};

struct ConvertedKey {
  std::string path;
};

// The converted key's path under ~/.config/wendrel/keys, or an error text.
// The output name is "<stem>-<hash of the source's absolute path>.pem".
std::variant<ConvertedKey, std::string> convert_ppk_key(const std::string& ppk_path,
                                                        std::chrono::milliseconds timeout = kPuttygenTimeout);

}  // namespace wendrel::app
