/*
 * Gives SFTP tests a logged-in transport to their own sshd, and a folder the server side may write
 * to. Construction makes a key pair and authorises it. connect() turns config() into a TCP socket,
 * an SSH session and then an SftpTransport. put() and make_dir() create entries locally, then hand
 * them to the test user.
 */
#include "support/sftp_fixture.h"

#include <unistd.h>

#include <stdexcept>

#include "net/tcp_connect.h"
#include "ssh/ssh_connect.h"

namespace wendrel::test {

SshdOptions SftpFixture::quick_options() {
  SshdOptions o;
  o.host_key_types = {"ed25519"};
  return o;
}

// The key must exist before authorize_keys(), which reads the .pub beside it.
SftpFixture::SftpFixture(SshdOptions options) : sshd(std::move(options)), keys("wendrel-sftp-keys") {
  key = make_key(keys.path(), "id_ed25519");
  sshd.authorize_keys({key});
}

ConnectConfig SftpFixture::config(std::uint16_t port) const {
  ConnectConfig c;
  c.protocol = ProtocolKind::Sftp;
  c.host = sshd.host();
  c.port = port ? port : sshd.port();
  c.user = test_user().name;
  // No passphrase goes with the key file, because make_key() was called with its empty default.
  c.credential = credential::KeyFile{key.string(), std::nullopt};
  c.trust = trust::AcceptAndStore{};
  return c;
}

std::unique_ptr<SftpTransport> SftpFixture::connect(std::uint16_t port) const {
  const ConnectConfig c = config(port);
  auto sock = tcp_connect(c.host, c.port);
  if (!sock) throw std::runtime_error("tcp_connect: " + format_core_error(sock.error()));
  auto session = ssh_open_session(std::move(sock).value(), c.host, c.port, c.user, c.credential, c.trust);
  // The server's log is added here because the reason for a refused login is often visible on that
  // side alone.
  if (!session) throw std::runtime_error("ssh_open_session: " + format_core_error(session.error()) + "\n" + sshd.log());
  auto t = SftpTransport::start(std::move(session).value());
  if (!t) throw std::runtime_error("SftpTransport::start: " + format_core_error(t.error()));
  return std::move(t).value();
}

void give_to_test_user(const std::filesystem::path& p) {
  const TestUser& u = test_user();
  std::error_code ec;
  // lchown changes a symlink itself, not its target; the check below likewise keeps a link to a
  // folder from being walked.
  if (::lchown(p.c_str(), u.uid, u.gid) != 0) throw std::runtime_error("chown failed: " + p.string());
  if (std::filesystem::is_directory(p, ec) && !std::filesystem::is_symlink(p, ec))
    for (const auto& e : std::filesystem::recursive_directory_iterator(p)) ::lchown(e.path().c_str(), u.uid, u.gid);
}

void SftpFixture::put(const std::string& rel, const std::string& bytes) const {
  const std::filesystem::path p = dir.path() / rel;
  write_file(p, bytes);
  // write_file may have made folders on the way: they belong to the user too.
  if (const auto top = top_of(p); top != dir.path()) give_to_test_user(top);
}

void SftpFixture::make_dir(const std::string& rel) const {
  const std::filesystem::path p = dir.path() / rel;
  std::filesystem::create_directories(p);
  if (const auto top = top_of(p); top != dir.path()) give_to_test_user(top);
}

std::filesystem::path SftpFixture::top_of(const std::filesystem::path& p) const {
  // One pass over the topmost folder below dir covers every folder on the
  // way and what is under them; handing each of them over in turn would
  // walk a deep chain once per level.
  std::filesystem::path top = p;
  while (top != dir.path() && top.parent_path() != dir.path() && top != top.parent_path()) top = top.parent_path();
  // For dir/a/b/c.txt the loop climbs through dir/a/b and stops at dir/a. The last loop condition
  // ends the climb at the filesystem root.
  return top;
}

}  // namespace wendrel::test
