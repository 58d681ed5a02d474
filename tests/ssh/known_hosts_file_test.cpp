// The known-hosts store without a server: how lines are read, how a key is
// judged, how entries are stored, listed and forgotten.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "ssh/host_keys.h"
#include "ssh/known_hosts_file.h"
#include "support/sshd.h"
#include "support/temp_dir.h"

namespace wendrel::test {
namespace {

namespace fs = std::filesystem;

// Two distinct raw key blobs (any bytes serve: the store compares blobs).
const std::string kKeyA = std::string("\x00\x00\x00\x0bssh-ed25519", 15) + std::string(32, 'A');
// Shares the first 15 bytes with kKeyA and differs in the 32 after them. The length 15 (4 + 11)
// has to be given because the literal starts with NUL bytes; taken as a plain C string it would be
// empty.
const std::string kKeyB = std::string("\x00\x00\x00\x0bssh-ed25519", 15) + std::string(32, 'B');
// The form of the blob that stands in file lines. Constants of one source file are initialised in
// order of definition, so the keys have to stay above these.
const std::string kB64A = base64_encode(kKeyA);
const std::string kB64B = base64_encode(kKeyB);

// "|1|salt|hash" of a host name, as OpenSSH's HashKnownHosts writes it,
// made by ssh-keygen -H so the hashing is OpenSSH's own.
std::string hashed_line(const std::string& host_field, const std::string& b64) {
  TempDir d;
  write_file(d / "kh", host_field + " ssh-ed25519 " + b64 + "\n");
  std::string out;
  EXPECT_EQ(run_command({"ssh-keygen", "-H", "-f", (d / "kh").string()}, &out), 0) << out;
  // ssh-keygen -H replaces the file under its own name, so the same path now yields the hashed
  // line.
  return read_file(d / "kh");
}

// Each case is asked about host srv and key A, so a line that counts leads to Match if it holds A
// and to Mismatch if it holds B. The NotFound cases hold lines that would change the verdict if
// wrongly applied: the entry for port 2200 would give Mismatch, the cert-authority line Match.
TEST(KnownHostsFile, JudgesThePresentedKeyLikeOpenSsh) {
  struct Case {
    const char* what;
    std::string text;
    std::uint16_t port;
    KnownHostsVerdict want;
  };
  // Goes into the case of skipped lines further down, where the last line decides: srv with key B
  // gives Mismatch. The @future-marker line there carries key A, so honouring it would show up as
  // Match.
  const std::string cert_line = "@cert-authority *.example.org ssh-ed25519 " + kB64B + "\n";
  const Case cases[] = {
      {"plain name on port 22", "srv ssh-ed25519 " + kB64A + "\n", 22, KnownHostsVerdict::Match},
      {"bracketed name with port 22", "[srv]:22 ssh-ed25519 " + kB64A + "\n", 22, KnownHostsVerdict::Match},
      {"bracketed name with the port", "[srv]:2222 ssh-ed25519 " + kB64A + "\n", 2222, KnownHostsVerdict::Match},
      {"bracketed name of another port", "[srv]:2200 ssh-ed25519 " + kB64B + "\n", 2222, KnownHostsVerdict::NotFound},
      {"plain name with another key is consulted for any port", "srv ssh-ed25519 " + kB64B + "\n", 2222,
       KnownHostsVerdict::Mismatch},
      {"any of the host's keys may match", "srv ssh-rsa " + kB64B + "\nsrv ssh-ed25519 " + kB64A + "\n", 22,
       KnownHostsVerdict::Match},
      {"a stored key of another type is a mismatch", "srv ssh-rsa " + kB64B + "\n", 22, KnownHostsVerdict::Mismatch},
      {"comma-separated names", "other,srv,10.0.0.1 ssh-ed25519 " + kB64A + "\n", 22, KnownHostsVerdict::Match},
      {"names compare exactly", "SRV ssh-ed25519 " + kB64B + "\nsrv.lan ssh-ed25519 " + kB64B + "\n", 22,
       KnownHostsVerdict::NotFound},
      {"hashed name", hashed_line("[srv]:2222", kB64B), 2222, KnownHostsVerdict::Mismatch},
      {"hashed plain name", hashed_line("srv", kB64A), 2222, KnownHostsVerdict::Match},
      {"lines the reader cannot use are skipped alone",
       "# comment\n\ngarbage\nsrv ssh-ed25519 !!notbase64!!\n" + cert_line + "srv sk-ssh-ed25519@openssh.com " + kB64B +
           "\r\n@future-marker srv ssh-ed25519 " + kB64A + "\nsrv ssh-ed25519 " + kB64B + " comment with blanks\n",
       22, KnownHostsVerdict::Mismatch},
      {"a cert-authority line is no key of the host", "@cert-authority srv ssh-ed25519 " + kB64A + "\n", 22,
       KnownHostsVerdict::NotFound},
      {"a last line without newline counts", "srv ssh-ed25519 " + kB64A, 22, KnownHostsVerdict::Match},
  };
  for (const auto& c : cases) EXPECT_EQ(check_known_hosts_text(c.text, "srv", c.port, kKeyA), c.want) << c.what;
}

TEST(KnownHostsFile, RevokedLineRefusesThatKeyOnly) {
  const std::string text = "@revoked * ssh-ed25519 " + kB64A + "\n";
  EXPECT_TRUE(known_hosts_text_revokes(text, kKeyA));
  EXPECT_FALSE(known_hosts_text_revokes(text, kKeyB));
  // The marker decides: the same key on an ordinary line is not revoked.
  EXPECT_FALSE(known_hosts_text_revokes("srv ssh-ed25519 " + kB64A + "\n", kKeyA));
}

TEST(KnownHostsFile, StoredKeyTypesOfTheServerInFileOrder) {
  // ssh-rsa stands on two lines that apply to srv at port 2222, the bracketed and the plain one,
  // but is listed once, at its first place. ssh-dss belongs to another host, and the @revoked line
  // adds no type.
  const std::string text = "[srv]:2222 ssh-rsa " + kB64A + "\nother ssh-dss " + kB64A + "\nsrv ecdsa-sha2-nistp256 " +
                           kB64B + "\nsrv ssh-rsa " + kB64B + "\n@revoked srv ssh-ed25519 " + kB64A + "\n";
  EXPECT_EQ(known_host_key_types(text, "srv", 2222), (std::vector<std::string>{"ssh-rsa", "ecdsa-sha2-nistp256"}));
  EXPECT_TRUE(known_host_key_types(text, "nobody", 22).empty());
}

TEST(KnownHostsFile, LinesEndAtLineFeedsWithoutTheirCarriageReturn) {
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"empty text", "", {}},
      {"final line without a line feed", "a\nb", {"a", "b"}},
      {"CRLF and empty lines kept", "a\r\n\r\n\nb\n", {"a", "", "", "b"}},
      {"a lone carriage return stays", "a\rb\r", {"a\rb\r"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    KnownHostsLines lines(c.text);
    // The bound ends the test with a wrong result instead of hanging if next() stops moving
    // forward. Ten calls are enough: the longest case has four lines and needs a fifth call to see
    // the end.
    for (int i = 0; i < 10; ++i) {
      auto line = lines.next();
      if (!line) break;
      got.emplace_back(*line);
    }
    EXPECT_EQ(got, c.lines) << c.what;
    EXPECT_EQ(lines.position(), c.text.size()) << c.what;
  }
}

TEST(KnownHostsFile, ListingYieldsHostAndKeyTypeOfEachEntry) {
  // Three lines give no entry: the comment, the empty line and lonely, which has a single field.
  // Of the others the first two fields are taken as they stand, so the marker line is listed as
  // @revoked and *. U+3000, a wide blank, separates fields too.
  const std::string text =
      "   # indented comment\n\nlonely\nh ssh-rsa AAAAB3Nza comment here\r\n"
      "\t[h2]:2222\u3000ssh-ed25519 AAAA\n@revoked * ssh-rsa AAAA";
  std::vector<KnownHostEntry> got;
  std::size_t pos = 0;
  for (int i = 0; i < 10; ++i) {
    auto e = next_known_host(text, pos);
    if (!e) break;
    got.push_back(*e);
  }
  EXPECT_EQ(got, (std::vector<KnownHostEntry>{{"h", "ssh-rsa"}, {"[h2]:2222", "ssh-ed25519"}, {"@revoked", "*"}}));
  std::size_t end = text.size();
  EXPECT_FALSE(next_known_host(text, end).has_value());
}

// add_host_key and forget_host_key take no path; they find the file through the home folder, so
// home_ has to be in place before the first call. gtest makes a new fixture object, and with it a
// new home_, for each test.
class KnownHostsStore : public ::testing::Test {
 protected:
  // Built from the home path and not through app_known_hosts_path(), so a test can compare that
  // function's answer with it.
  fs::path app_file() const { return home_.path() / ".config/wendrel/known_hosts"; }
  TempHome home_;
};

TEST_F(KnownHostsStore, StoringAppendsOneLinePerKey) {
  ASSERT_TRUE(add_host_key("srv", 22, kKeyA, LIBSSH2_HOSTKEY_TYPE_ED25519).ok());
  EXPECT_EQ(read_file(app_file()), "srv ssh-ed25519 " + kB64A + " added by wendrel\n");
  // A port other than 22 is written as [srv]:2222. The key type word follows the type argument and
  // not the blob: key B names ssh-ed25519 inside but is stored as ssh-rsa.
  ASSERT_TRUE(add_host_key("srv", 2222, kKeyB, LIBSSH2_HOSTKEY_TYPE_RSA).ok());
  EXPECT_EQ(read_file(app_file()),
            "srv ssh-ed25519 " + kB64A + " added by wendrel\n[srv]:2222 ssh-rsa " + kB64B + " added by wendrel\n");
}

TEST_F(KnownHostsStore, StoringKeepsWhatTheFileHeldIncludingLinesNoReaderUnderstands) {
  // The last line lacks its line feed, so the store has to add one before its own entry; otherwise
  // the new host would be glued onto the key of old.
  const std::string before = "# mine\n@cert-authority * ssh-ed25519 " + kB64A + "\nbroken line\nold ssh-rsa " + kB64B;
  write_file(app_file(), before);
  ASSERT_TRUE(add_host_key("new", 22, kKeyA, LIBSSH2_HOSTKEY_TYPE_ECDSA_384).ok());
  EXPECT_EQ(read_file(app_file()), before + "\nnew ecdsa-sha2-nistp384 " + kB64A + " added by wendrel\n");
}

TEST_F(KnownHostsStore, StoringRefusesWhatCannotBeALine) {
  struct Case {
    std::string host;
    int type;
    std::string want;
  };
  // A line feed in the name would start a second entry, here one for the host other, and a comma
  // would split the name into a and b.
  const Case cases[] = {
      {"srv", 0, "connection failed: unsupported host key type"},
      {"srv", 42, "connection failed: unsupported host key type"},
      {std::string("s\0v", 3), LIBSSH2_HOSTKEY_TYPE_ED25519,
       "connection failed: [Session(-34)] provided data contained a nul byte and could not be used as as string"},
      {"evil\nother ssh-ed25519 AAAA", LIBSSH2_HOSTKEY_TYPE_ED25519,
       "connection failed: the host name \u201C"
       "evil\nother ssh-ed25519 AAAA\u201D cannot be stored in known_hosts"},
      {"a,b", LIBSSH2_HOSTKEY_TYPE_ED25519,
       "connection failed: the host name \u201C"
       "a,b\u201D cannot be stored in known_hosts"},
  };
  for (const auto& c : cases) {
    auto s = add_host_key(c.host, 22, kKeyA, c.type);
    ASSERT_FALSE(s.ok()) << c.want;
    EXPECT_EQ(format_core_error(s.error()), c.want);
  }
  EXPECT_EQ(read_file(app_file()), "");
}

TEST_F(KnownHostsStore, StoringWithoutAHomeFolderFails) {
  ::unsetenv("HOME");
  ::unsetenv("USERPROFILE");
  EXPECT_FALSE(app_known_hosts_path().has_value());
  auto s = add_host_key("srv", 22, kKeyA, LIBSSH2_HOSTKEY_TYPE_ED25519);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(format_core_error(s.error()), "connection failed: cannot locate home directory");
  // Forgetting is no error here: without a home folder there is no file to search, so 0 entries
  // are removed, while storing has to report that the key was not kept.
  EXPECT_EQ(forget_host_key("srv").value(), 0u);
}

TEST_F(KnownHostsStore, HomeFromUserProfileWhenHomeIsUnset) {
  ::unsetenv("HOME");
  ::setenv("USERPROFILE", home_.path().c_str(), 1);
  EXPECT_EQ(app_known_hosts_path().value(), app_file());
  ::unsetenv("USERPROFILE");
}

TEST_F(KnownHostsStore, StoringWhereTheFolderCannotBeMadeIsAnIoError) {
  // A regular file at the folder's path makes creating the folder fail, whatever rights the test
  // runs with.
  write_file(home_.path() / ".config/wendrel", "a file where the folder should be");
  auto s = add_host_key("srv", 22, kKeyA, LIBSSH2_HOSTKEY_TYPE_ED25519);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().kind(), ErrorKind::Io);
}

TEST_F(KnownHostsStore, ThreadsStoringAtOnceKeepEveryLine) {
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i)
        EXPECT_TRUE(
            add_host_key("h" + std::to_string(t) + "-" + std::to_string(i), 22, kKeyA, LIBSSH2_HOSTKEY_TYPE_ED25519)
                .ok());
    });
  for (auto& th : threads) th.join();
  const std::string text = read_file(app_file());
  // The blank after the host name keeps h1-2 from being found in the line of h1-20.
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i)
      EXPECT_NE(text.find("h" + std::to_string(t) + "-" + std::to_string(i) + " ssh-ed25519 " + kB64A +
                          " added by wendrel\n"),
                std::string::npos);
  // 8 threads with 25 entries each make 200 line feeds. As the 200 different entries were looked
  // up above, this count leaves no room for a doubled or torn line.
  EXPECT_EQ(static_cast<int>(std::count(text.begin(), text.end(), '\n')), kThreads * kEach);
}

TEST_F(KnownHostsStore, ForgettingDropsExactlyTheHostsLines) {
  struct Case {
    const char* what;
    std::string before;
    std::string host;
    std::uint64_t removed;
    std::string after;  // "" with removed 0: unchanged
  };
  // In the third case the first and the last line go, so 2 are counted, and what stays is written
  // with LF ends. In the first case nothing matches, and both the CRLF and the missing last line
  // feed survive.
  const Case cases[] = {
      {"no matching line leaves the bytes", "a ssh-rsa X\r\n\n# c\n[a]:2222 ssh-rsa Y", "b", 0, ""},
      {"the only entry leaves an empty file", "a ssh-rsa X added by wendrel\n", "a", 1, ""},
      {"plain name keeps bracketed entries; line ends become LF",
       "a ssh-rsa X\r\n# note\n\n[a]:2222 ssh-ed25519 Y\na ssh-ed25519 Z", "a", 2,
       "# note\n\n[a]:2222 ssh-ed25519 Y\n"},
      {"bracketed field matches only itself", "[a]:2222 k X\n[a]:22 k Y\na k Z\n", "[a]:2222", 1,
       "[a]:22 k Y\na k Z\n"},
      {"a prefix is not the field", "ab k X\na,b k Y\n", "a", 0, ""},
  };
  for (const auto& c : cases) {
    write_file(app_file(), c.before);
    ::chmod(app_file().c_str(), 0640);
    auto r = forget_host_key(c.host);
    ASSERT_TRUE(r.ok()) << c.what;
    EXPECT_EQ(*r, c.removed) << c.what;
    const std::string want = c.removed == 0 ? c.before : c.after;
    EXPECT_EQ(read_file(app_file()), want) << c.what;
    struct stat st {};
    ASSERT_EQ(::stat(app_file().c_str(), &st), 0);
    // The mode set before the call has to outlast a rewrite of the file. The mask drops the file
    // type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0640u) << c.what;
  }
  // No temporary file is left beside it.
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(app_file().parent_path())) ++files;
  EXPECT_EQ(files, 1);
}

TEST_F(KnownHostsStore, ForgettingInAnUnreadableOrForeignFileRemovesNothing) {
  EXPECT_EQ(forget_host_key("a").value(), 0u);  // no file at all
  // The byte E9 followed by a line feed is not valid UTF-8. Although a line for host a is there,
  // nothing is removed and the bytes stay.
  const std::string latin1 = "a ssh-rsa X caf\xe9\n";
  write_file(app_file(), latin1);
  EXPECT_EQ(forget_host_key("a").value(), 0u);
  EXPECT_EQ(read_file(app_file()), latin1);
}

}  // namespace
}  // namespace wendrel::test
