#pragma once
// The server side of the tree-walk tests behind a real OpenSSH sshd on
// loopback: the test folder is a folder of the test user that the test lays
// out directly on disk, and the walks reach it over SFTP.

#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>

#include "ops/remote_side.h"
#include "support/sftp_fixture.h"

namespace wendrel::test {

class SshdSide : public RemoteSide {
 public:
  SshdSide() : transport_(fixture_.connect()) {}
  Transport& transport() override { return *transport_; }
  std::string root() const override { return fixture_.dir.str(); }
  void put_dir(const std::string& rel) override {
    std::filesystem::create_directories(fixture_.path(rel));
    hand_over(rel);
  }
  void write_remote_file(const std::string& rel, const std::string& content,
                         std::optional<std::int64_t> mtime) override {
    write_file(fixture_.path(rel), content);
    hand_over(rel);
    if (mtime) set_local_mtime(fixture_.path(rel), *mtime);
  }
  void put_link(const std::string& rel, const std::string& target_rel) override {
    const std::filesystem::path link = fixture_.path(rel);
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::create_symlink(fixture_.path(target_rel), link);
    hand_over(rel);
  }
  bool exists(const std::string& rel) const override {
    std::error_code ec;
    return std::filesystem::symlink_status(fixture_.path(rel), ec).type() != std::filesystem::file_type::not_found;
  }
  std::optional<std::string> read(const std::string& rel) const override {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fixture_.path(rel), ec)) return std::nullopt;
    return read_file(fixture_.path(rel));
  }

 private:
  // Gives rel and the folders above it inside the test folder to the test
  // user, so the server may change them (one entry each, not their contents).
  void hand_over(const std::string& rel) const {
    const TestUser& user = test_user();
    for (std::filesystem::path p = rel; !p.empty(); p = p.parent_path())
      (void)::lchown(fixture_.path(p.string()).c_str(), user.uid, user.gid);
  }

  SftpFixture fixture_;
  std::unique_ptr<Transport> transport_;
};

// Names the typed cases by their server: "InMemory" or "Sshd".
struct SideName {
  template <class Side>
  static std::string GetName(int) {
    return std::is_same_v<Side, SshdSide> ? "Sshd" : "InMemory";
  }
};

}  // namespace wendrel::test
