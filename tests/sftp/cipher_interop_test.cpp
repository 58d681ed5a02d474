// Files moved whole with each packet cipher forced, against OpenSSH's sshd
// and Dropbear: the AEAD ciphers run on OpenSSL in our libssh2 build, and a
// server that computes them the standard way must read and write the same
// bytes (a wrong key stream or tag breaks the first packet after the key
// exchange). The counter cipher is the control case.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>

#include "net/tcp_connect.h"
#include "ssh/host_keys.h"
#include "ssh/ssh_auth.h"
#include "ssh/ssh_connect.h"
#include "ssh/ssh_session.h"
#include "support/dropbear.h"
#include "support/sftp_fixture.h"

namespace wendrel::test {
namespace {

std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed * 2654435761U + 1;
  for (auto& c : s) {
    x = x * 1103515245U + 12345U;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

// A logged-in session that offers only cipher, both ways.
std::shared_ptr<SshSession> open_with(const ConnectConfig& c, const std::string& cipher) {
  auto sock = tcp_connect(c.host, c.port);
  EXPECT_TRUE(sock.ok()) << format_core_error(sock.error());
  if (!sock.ok()) return nullptr;
  auto session = SshSession::create(std::move(sock).value());
  EXPECT_TRUE(session.ok());
  if (!session.ok()) return nullptr;
  auto s = std::move(session).value();
  s->call([&](LIBSSH2_SESSION* h) {
    libssh2_session_method_pref(h, LIBSSH2_METHOD_CRYPT_CS, cipher.c_str());
    libssh2_session_method_pref(h, LIBSSH2_METHOD_CRYPT_SC, cipher.c_str());
    return 0;
  });
  auto steps = [&]() -> Status {
    WENDREL_TRY(ssh_handshake(*s));
    WENDREL_TRY(verify_host_key(*s, c.host, c.port, c.trust));
    return authenticate(*s, c.user, c.credential);
  }();
  EXPECT_TRUE(steps.ok()) << format_core_error(steps.error());
  if (!steps.ok()) return nullptr;
  const std::string both = s->call([](LIBSSH2_SESSION* h) {
    return std::string(libssh2_session_methods(h, LIBSSH2_METHOD_CRYPT_CS)) + " " +
           libssh2_session_methods(h, LIBSSH2_METHOD_CRYPT_SC);
  });
  EXPECT_EQ(both, cipher + " " + cipher);
  return s;
}

// Up and down again, with sizes that end inside a packet and a chunk, and a
// listing (many small packets) on the same session.
void round_trip(const ConnectConfig& c, const UserDir& dir, const std::string& cipher) {
  auto session = open_with(c, cipher);
  ASSERT_NE(session, nullptr);
  auto t = SftpTransport::start(session);
  ASSERT_TRUE(t.ok()) << format_core_error(t.error());
  TempDir local;
  for (size_t size : {size_t{1}, size_t{32768 - 13}, size_t{3 * 1048576 + 4321}}) {
    SCOPED_TRACE(size);
    const std::string content = pattern(size, static_cast<unsigned>(size));
    const auto src = local.path() / "src";
    const auto back = local.path() / "back";
    write_file(src, content);
    const std::string remote = (dir.path() / ("f" + std::to_string(size))).string();
    auto up = (*t)->upload_no_progress(src.string(), remote);
    ASSERT_TRUE(up.ok()) << format_core_error(up.error());
    EXPECT_TRUE(read_file(remote) == content);
    auto down = (*t)->download_no_progress(remote, back.string());
    ASSERT_TRUE(down.ok()) << format_core_error(down.error());
    EXPECT_TRUE(read_file(back) == content);
  }
  auto listed = (*t)->list(dir.path().string());
  ASSERT_TRUE(listed.ok()) << format_core_error(listed.error());
  EXPECT_EQ(listed->size(), 3u);
}

enum class Server { OpenSsh, Dropbear };

struct CipherCase {
  Server server;
  const char* cipher;
};

// Debian's Dropbear is built without AES-GCM.
const CipherCase kCases[] = {
    {Server::OpenSsh, "chacha20-poly1305@openssh.com"},  {Server::OpenSsh, "aes256-gcm@openssh.com"},
    {Server::OpenSsh, "aes128-gcm@openssh.com"},         {Server::OpenSsh, "aes128-ctr"},
    {Server::Dropbear, "chacha20-poly1305@openssh.com"}, {Server::Dropbear, "aes128-ctr"},
};

class CipherInterop : public ::testing::TestWithParam<CipherCase> {};

TEST_P(CipherInterop, MovesFilesWhole) {
  const CipherCase& k = GetParam();
  if (k.server == Server::OpenSsh) {
    SftpFixture fx;
    round_trip(fx.config(), fx.dir, k.cipher);
    return;
  }
  TempHome home;
  Dropbear server;
  UserDir dir;
  ConnectConfig c;
  c.host = server.host();
  c.port = server.port();
  c.user = test_user().name;
  c.credential = credential::Password{test_user().password};
  c.trust = trust::AcceptAndStore{};
  round_trip(c, dir, k.cipher);
  if (HasFailure()) ADD_FAILURE() << server.log();
}

INSTANTIATE_TEST_SUITE_P(Ciphers, CipherInterop, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CipherCase>& p) {
                           std::string name = p.param.server == Server::OpenSsh ? "OpenSsh_" : "Dropbear_";
                           for (const char* q = p.param.cipher; *q && *q != '@'; ++q)
                             name += std::isalnum(static_cast<unsigned char>(*q)) ? *q : '_';
                           return name;
                         });

}  // namespace
}  // namespace wendrel::test
