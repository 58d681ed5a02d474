#pragma once
// An SFTP fixture whose server is real sshd and the real OpenSSH
// sftp-server with tests/sftp/sftp_filter.py between them (sshd's
// ForceCommand): the filter plays what a stock server cannot easily be, such
// as entries with empty names, no POSIX rename, or a rename left unanswered
// until the test cuts the link. Its control file holds the wishes as JSON.

#include <filesystem>
#include <fstream>
#include <string>

#include "support/sftp_fixture.h"
#include "support/sshd.h"

namespace wendrel::test {

inline SshdOptions filtered_options(const std::filesystem::path& control) {
  SshdOptions o = SftpFixture::quick_options();
  o.extra_config = "ForceCommand /usr/bin/python3 " + std::string(WENDREL_SOURCE_DIR) + "/tests/sftp/sftp_filter.py " +
                   control.string() + "\n";
  return o;
}

// The control folder belongs to the test user, who runs the filter.
struct FilterControl {
  UserDir dir;
  std::filesystem::path file() const { return dir.path() / "control.json"; }
  std::filesystem::path log() const { return dir.path() / "requests.log"; }
  std::filesystem::path held() const { return dir.path() / "control.json.held"; }
  // Writes the wishes (a JSON object's members, without braces); the log is always kept.
  void set(const std::string& members) const {
    std::ofstream f(file(), std::ios::trunc);
    f << "{\"log\": \"" << log().string() << "\"" << (members.empty() ? "" : ", ") << members << "}";
  }
  std::string requests() const {
    std::error_code ec;
    if (!std::filesystem::exists(log(), ec)) return {};
    return read_file(log());
  }
};

// A fixture behind the filter; `control` must outlive it.
struct FilteredSftp {
  explicit FilteredSftp(const std::string& members = "") {
    control.set(members);
    std::filesystem::permissions(control.file(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  }
  FilterControl control;
  SftpFixture fx{filtered_options(control.file())};
};

}  // namespace wendrel::test
