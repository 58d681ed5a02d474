#pragma once
// What the SFTP benchmarks share: timing a piece of work, finding an
// installed tool, OpenSSH's sftp run in batch mode against the rig's sshd
// with the fixture's key (no config file, no known_hosts), and reading the
// names and sizes of its `ls -l`.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "copy_check.h"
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

// The seconds `sftp -b` takes to run one command against port (its output
// into *output when given). Its standard error, which the ssh it starts
// shares, goes to a file of its own: ssh makes its standard error
// non-blocking, and on a pipe shared with sftp's output that lost parts of
// a long listing whenever the pipe was full.
inline double openssh_sftp(const test::SftpFixture& fx, std::uint16_t port, const std::string& command,
                           const std::filesystem::path& work, std::string* output = nullptr) {
  test::write_file(work / "batch", command + "\n");
  const std::string errors = (work / "sftp-stderr").string();
  std::vector<std::string> argv = {"sh", "-c", "f=$1; shift; exec \"$@\" 2>\"$f\"", "sh", errors};
  for (const std::string& a : {std::string("sftp"), std::string("-q"), std::string("-b"), (work / "batch").string(),
                               std::string("-P"), std::to_string(port)})
    argv.push_back(a);
  for (auto& o : ssh_options(fx)) argv.push_back(o);
  argv.push_back(test::test_user().name + "@127.0.0.1");
  std::string out;
  const double s = seconds([&] {
    if (test::run_command(argv, &out) != 0)
      throw std::runtime_error("sftp: " + out + test::read_file(std::filesystem::path(errors)));
  });
  if (output) *output = std::move(out);
  return s;
}

// The names and sizes `sftp ls -l FOLDER` printed: the size is the fifth
// field and the path what follows the date and time (three fields more);
// the name is its last part.
inline Listing parse_ls_l(const std::string& out) {
  Listing listing;
  for (const std::string& line : lines_of(out)) {
    std::vector<std::size_t> field_starts;
    for (std::size_t i = 0; i < line.size(); ++i)
      if (line[i] != ' ' && (i == 0 || line[i - 1] == ' ')) field_starts.push_back(i);
    if (field_starts.size() < 9 || line[0] == 's') continue;  // not an entry ("sftp> ls -l ...")
    const std::string size = line.substr(field_starts[4], line.find(' ', field_starts[4]) - field_starts[4]);
    std::string name = line.substr(field_starts[8]);
    if (const std::size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    if (line[0] == 'd') name += "/";
    listing[name] = std::stoull(size);
  }
  return listing;
}

}  // namespace wendrel::bench
