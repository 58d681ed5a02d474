#pragma once
// What the SFTP benchmarks share: timing a piece of work, finding an
// installed tool, and OpenSSH's sftp run in batch mode against the rig's
// sshd with the fixture's key (no config file, no known_hosts).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/sftp_fixture.h"
#include "support/sshd.h"
#include "support/temp_dir.h"

namespace wendrel::bench {

inline double seconds(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline bool installed(const std::string& tool) {
  std::string out;
  return test::run_command({"sh", "-c", "command -v " + tool}, &out) == 0;
}

inline std::vector<std::string> ssh_options(const test::SftpFixture& fx) {
  return {"-F", "/dev/null",
          "-i", fx.key.string(),
          "-o", "BatchMode=yes",
          "-o", "StrictHostKeyChecking=no",
          "-o", "UserKnownHostsFile=/dev/null",
          "-o", "IdentitiesOnly=yes"};
}

// The seconds `sftp -b` takes to run one command against port.
inline double openssh_sftp(const test::SftpFixture& fx, std::uint16_t port, const std::string& command,
                           const std::filesystem::path& work) {
  test::write_file(work / "batch", command + "\n");
  std::vector<std::string> argv = {"sftp", "-q", "-b", (work / "batch").string(), "-P", std::to_string(port)};
  for (auto& o : ssh_options(fx)) argv.push_back(o);
  argv.push_back(test::test_user().name + "@127.0.0.1");
  std::string out;
  return seconds([&] {
    if (test::run_command(argv, &out) != 0) throw std::runtime_error("sftp: " + out);
  });
}

}  // namespace wendrel::bench
