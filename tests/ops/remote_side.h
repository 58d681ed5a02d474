#pragma once
// The server side of the tree-walk tests: a remote test folder reached through
// a Transport, with ways to lay out and inspect files there directly. The
// in-memory side runs everywhere; the sshd side (added where the SFTP
// transport is available) puts the same layouts behind a real server.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/fake_transport.h"
#include "support/temp_dir.h"
#include "transport/transport.h"

namespace wendrel::test {

class RemoteSide {
 public:
  virtual ~RemoteSide() = default;
  virtual Transport& transport() = 0;
  // The remote path of the test folder (no trailing "/").
  virtual std::string root() const = 0;
  virtual void put_dir(const std::string& rel) = 0;
  void put_file(const std::string& rel, const std::string& content, std::optional<std::int64_t> mtime = std::nullopt) {
    write_remote_file(rel, content, mtime);
  }
  virtual void write_remote_file(const std::string& rel, const std::string& content,
                                 std::optional<std::int64_t> mtime) = 0;
  // A link at rel pointing to the folder or file at target_rel.
  virtual void put_link(const std::string& rel, const std::string& target_rel) = 0;
  // Whether rel exists (a link counts as itself).
  virtual bool exists(const std::string& rel) const = 0;
  virtual std::optional<std::string> read(const std::string& rel) const = 0;
  std::string path(const std::string& rel) const { return rel.empty() ? root() : root() + "/" + rel; }
};

class FakeSide : public RemoteSide {
 public:
  FakeSide() { fake.add_dir("/srv/t"); }
  Transport& transport() override { return fake; }
  std::string root() const override { return "/srv/t"; }
  void put_dir(const std::string& rel) override { fake.add_dir(path(rel)); }
  void write_remote_file(const std::string& rel, const std::string& content,
                         std::optional<std::int64_t> mtime) override {
    fake.add_file(path(rel), content, mtime);
  }
  void put_link(const std::string& rel, const std::string& target_rel) override {
    fake.add_link(path(rel), path(target_rel));
  }
  bool exists(const std::string& rel) const override { return fake.exists(path(rel)); }
  std::optional<std::string> read(const std::string& rel) const override { return fake.content(path(rel)); }

  FakeTransport fake;
};

// Sets a local path's modification time (links not followed).
inline void set_local_mtime(const std::filesystem::path& p, std::int64_t seconds) {
  struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace wendrel::test
