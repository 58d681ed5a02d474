// Names that are not UTF-8, through the commands as the page uses them: each
// name is taken from a listing's answer, joined into a path and handed back
// to a command, which must reach that file and no other. Against the rig's
// sshd, vsftpd and the local file system, with names that once became one
// (bytes replaced by U+FFFD) beside a real name holding U+FFFD.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/peer_forms.h"
#include "base/utf8.h"
#include "support/ftp_servers.h"
#include "support/sshd.h"
#include "transfers/sftp_rig.h"

namespace fs = std::filesystem;

namespace wendrel::app {
namespace {

using nlohmann::json;

// Every name a lossy form would take for another, and a real character of
// the range the reversible form writes bytes in.
const std::vector<std::string>& odd_names() {
  static const std::vector<std::string> names = {
      "bad\xff.txt",          // one stray byte
      "bad\xfe.txt",          // another, the same name once replaced
      "bad\xef\xbf\xbd.txt",  // a real U+FFFD
      "a\xff",
      "a\xfe",
      "cut\xe2\x82",       // a sequence cut off at the end
      "\xc0\xaf.txt",      // an overlong "/"
      "\xf4\x8f\xbf\xbf",  // a real U+10FFFF
      "plain.txt",
  };
  return names;
}

// Different for every name, so a file that got another's bytes shows.
std::string content_of(const std::string& name) {
  std::string out = "content of";
  for (unsigned char c : name) out += " " + std::to_string(c);
  return out;
}

// The page's own path join of a folder it shows and a listed name.
std::string page_child(const std::string& folder_text, const std::string& name_text) {
  return folder_text + "/" + name_text;
}
std::string page_path(const fs::path& p) { return name_to_text(p.string()); }

// A folder's files by their names' bytes, with their contents.
std::map<std::string, std::string> files_in(const fs::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.is_regular_file()) out[e.path().filename().string()] = test::read_file(e.path());
  return out;
}

std::map<std::string, std::string> every_odd_file() {
  std::map<std::string, std::string> out;
  for (const auto& n : odd_names()) out[n] = content_of(n);
  return out;
}

// A value as text, whatever bytes its texts hold.
std::string shown(const json& v) { return v.dump(-1, ' ', true, json::error_handler_t::replace); }

// The names of a listing's answer, each once, as the page has them.
std::multiset<std::string> listed_names(const json& listing) {
  std::multiset<std::string> out;
  const json& entries = listing.is_object() ? listing["entries"] : listing;
  for (const auto& e : entries) out.insert(e.at("name").get<std::string>());
  return out;
}

std::multiset<std::string> page_names() {
  std::multiset<std::string> out;
  for (const auto& n : odd_names()) out.insert(name_to_text(n));
  return out;
}

void put_files(const fs::path& folder) {
  for (const auto& n : odd_names()) test::write_file(folder / n, content_of(n));
}

class OddNames : public xfer_test::SftpQueue {};

TEST_F(OddNames, SftpListDownloadUploadRenameAndDeleteReachOnlyTheNamedFile) {
  for (const auto& n : odd_names()) fx.put("r/" + n, content_of(n));
  const std::uint32_t s = open();
  const std::string r = page_path(fx.dir.path() / "r");

  // Every name is listed once, in a form that is valid UTF-8.
  const auto listing = call("list_remote", {{"sessionId", s}, {"path", r}});
  ASSERT_TRUE(listing.ok) << listing.value.dump(-1, ' ', true, json::error_handler_t::replace);
  EXPECT_EQ(listed_names(listing.value), page_names());
  const auto view = call("list_remote_view", {{"sessionId", s}, {"path", r}});
  EXPECT_EQ(listed_names(view.value), page_names());

  // Each file downloaded by its listed name arrives with its own bytes.
  fs::create_directories(local.path() / "got");
  for (const auto& e : listing.value) {
    const std::string name = e["name"];
    const auto id =
        enqueue(s, false, false, name, page_child(page_path(local.path() / "got"), name), page_child(r, name));
    ASSERT_EQ(wait_outcome(s, id).value("event", ""), "done") << shown(wait_outcome(s, id));
  }
  EXPECT_EQ(files_in(local.path() / "got"), every_odd_file());
  // And so does the folder as one job.
  const auto tree = enqueue(s, false, true, "r", page_path(local.path() / "tree"), r);
  ASSERT_EQ(wait_outcome(s, tree).value("event", ""), "done") << shown(wait_outcome(s, tree));
  EXPECT_EQ(files_in(local.path() / "tree"), every_odd_file());

  // Each local file uploaded by the name the local listing gave it.
  put_files(local.path() / "src");
  const std::string src = page_path(local.path() / "src");
  const auto local_listing = call("list_local", {{"path", src}});
  ASSERT_TRUE(local_listing.ok);
  EXPECT_EQ(listed_names(local_listing.value), page_names());
  fx.make_dir("up");
  for (const auto& e : local_listing.value) {
    const std::string name = e["name"];
    const auto id =
        enqueue(s, true, false, name, page_child(src, name), page_child(page_path(fx.dir.path() / "up"), name));
    ASSERT_EQ(wait_outcome(s, id).value("event", ""), "done") << shown(wait_outcome(s, id));
  }
  EXPECT_EQ(files_in(fx.dir.path() / "up"), every_odd_file());

  // Renaming and deleting one name changes that file only.
  auto expected = every_odd_file();
  const std::string ff = name_to_text("bad\xff.txt"), fe = name_to_text("bad\xfe.txt");
  ASSERT_TRUE(
      call("remote_rename", {{"sessionId", s}, {"from", page_child(r, ff)}, {"to", page_child(r, ff + "-moved")}}).ok);
  expected["bad\xff.txt-moved"] = expected["bad\xff.txt"];
  expected.erase("bad\xff.txt");
  EXPECT_EQ(files_in(fx.dir.path() / "r"), expected);
  ASSERT_TRUE(call("remote_delete", {{"sessionId", s}, {"path", page_child(r, fe)}, {"isDir", false}}).ok);
  expected.erase("bad\xfe.txt");
  EXPECT_EQ(files_in(fx.dir.path() / "r"), expected);
  ASSERT_TRUE(call("remote_mkdir", {{"sessionId", s}, {"path", page_child(r, name_to_text("d\xff"))}}).ok);
  EXPECT_TRUE(fs::is_directory(fx.dir.path() / "r" / "d\xff"));

  // The viewer and the checksum read the named file (the checksum through a
  // command line on the server, its name quoted as bytes).
  const std::string aff = page_child(r, name_to_text("a\xff"));
  EXPECT_EQ(call("remote_read_text", {{"sessionId", s}, {"path", aff}}).value, content_of("a\xff"));
  const auto sum = call("remote_checksum", {{"sessionId", s}, {"path", aff}});
  ASSERT_TRUE(sum.ok) << shown(sum.value);
  EXPECT_EQ(sum.value.value("hash", ""), xfer_test::sha256_hex(content_of("a\xff")));

  // The tree removal reaches every name, so the folder goes.
  ASSERT_TRUE(call("remote_delete", {{"sessionId", s}, {"path", r}, {"isDir", true}}).ok);
  EXPECT_FALSE(fs::exists(fx.dir.path() / "r"));
}

TEST_F(OddNames, LocalPaneListRenameDeleteAndMakeReachOnlyTheNamedEntry) {
  put_files(local.path() / "l");
  const std::string l = page_path(local.path() / "l");
  const auto listing = call("list_local", {{"path", l}});
  ASSERT_TRUE(listing.ok);
  EXPECT_EQ(listed_names(listing.value), page_names());

  auto expected = every_odd_file();
  for (const std::string raw : {"bad\xff.txt", "a\xfe", "\xf4\x8f\xbf\xbf"}) {
    SCOPED_TRACE(content_of(raw));
    const std::string name = name_to_text(raw);
    ASSERT_TRUE(call("local_rename", {{"from", page_child(l, name)}, {"to", page_child(l, name + "-moved")}}).ok);
    expected[raw + "-moved"] = expected[raw];
    expected.erase(raw);
    EXPECT_EQ(files_in(local.path() / "l"), expected);
  }
  for (const std::string raw : {"bad\xfe.txt", "cut\xe2\x82"}) {
    ASSERT_TRUE(call("local_delete", {{"path", page_child(l, name_to_text(raw))}, {"isDir", false}}).ok);
    expected.erase(raw);
    EXPECT_EQ(files_in(local.path() / "l"), expected);
  }
  // A text, a checksum, a folder and its test reach the named entry.
  const auto text = call("local_read_text", {{"path", page_child(l, name_to_text("a\xff"))}});
  EXPECT_EQ(text.value, content_of("a\xff"));
  ASSERT_TRUE(call("local_mkdir", {{"path", page_child(l, name_to_text("d\xfe"))}}).ok);
  EXPECT_TRUE(fs::is_directory(local.path() / "l" / "d\xfe"));
  EXPECT_EQ(call("local_is_dir", {{"path", page_child(l, name_to_text("d\xfe"))}}).value, true);
  EXPECT_EQ(call("local_is_dir", {{"path", page_child(l, name_to_text("d\xef\xbf\xbd"))}}).value, false);
  // The parent of a path in its page form is a path in the same form.
  EXPECT_EQ(call("parent_local", {{"path", page_child(l, name_to_text("d\xfe"))}}).value, l);
  ASSERT_TRUE(call("local_delete", {{"path", l}, {"isDir", true}}).ok);
  EXPECT_FALSE(fs::exists(local.path() / "l"));
}

// FTP keeps the three names that were one apart (vsftpd, proftpd and
// pure-ftpd send the names' bytes): the folder download fetches each once
// and the tree removal deletes each. pyftpdlib writes such bytes as "?"
// itself, so its listing names no such file: the job on it must fail, and
// nothing may be taken for another name.
class OddNamesFtp : public ::testing::TestWithParam<test::FtpServerKind> {};

TEST_P(OddNamesFtp, ThreeNamesOnceOneStayApartForFolderDownloadAndTreeRemoval) {
  const test::FtpServerKind kind = GetParam();
  const bool sends_bytes = kind != test::FtpServerKind::Pyftpdlib;
  test::FtpServer server{kind};
  test::UserDir remote;
  test::TempDir local{"wendrel-odd-ftp"};
  const std::vector<std::string> three = {"bad\xfe.txt", "bad\xff.txt", "bad\xef\xbf\xbd.txt"};
  const fs::path folder = remote.path() / "three";
  for (const auto& n : three) test::write_file(folder / n, content_of(n));
  const auto& u = test::test_user();
  ASSERT_EQ(::chown(folder.c_str(), u.uid, u.gid), 0);
  for (const auto& n : three) ASSERT_EQ(::chown((folder / n).c_str(), u.uid, u.gid), 0);
  std::map<std::string, std::string> expected;
  for (const auto& n : three) expected[n] = content_of(n);

  struct Rig : xfer_test::QueueRig {
    using QueueRig::call;
    using QueueRig::close_all;
    using QueueRig::enqueue;
    using QueueRig::wait_outcome;
  } rig;
  auto r = rig.call("connect_session", {{"form", test_harness::ftp_password_form("ftp", server.port(), remote.str())}});
  ASSERT_EQ(r.value.value("status", ""), "connected") << shown(r.value);
  const std::uint32_t s = r.value["session_id"];
  const std::string f = page_path(folder);

  const auto down = rig.enqueue(s, false, true, "three", page_path(local.path() / "got"), f);
  const json outcome = rig.wait_outcome(s, down);
  if (!sends_bytes) {
    EXPECT_EQ(outcome.value("event", ""), "failed") << shown(outcome);
    // What arrived is a file's own bytes under its own name.
    for (const auto& [name, bytes] : files_in(local.path() / "got")) EXPECT_EQ(bytes, content_of(name));
    (void)rig.call("remote_delete", {{"sessionId", s}, {"path", f}, {"isDir", true}});
    EXPECT_EQ(test::read_file(folder / "bad\xfe.txt"), content_of("bad\xfe.txt"));
    EXPECT_EQ(test::read_file(folder / "bad\xff.txt"), content_of("bad\xff.txt"));
    rig.close_all();
    return;
  }
  const auto listing = rig.call("list_remote", {{"sessionId", s}, {"path", f}});
  std::multiset<std::string> want;
  for (const auto& n : three) want.insert(name_to_text(n));
  EXPECT_EQ(listed_names(listing.value), want) << shown(listing.value);
  ASSERT_EQ(outcome.value("event", ""), "done") << shown(outcome);
  EXPECT_EQ(files_in(local.path() / "got"), expected);

  ASSERT_TRUE(rig.call("remote_rename", {{"sessionId", s},
                                         {"from", page_child(f, name_to_text("bad\xff.txt"))},
                                         {"to", page_child(f, name_to_text("bad\xff.moved"))}})
                  .ok);
  expected["bad\xff.moved"] = expected["bad\xff.txt"];
  expected.erase("bad\xff.txt");
  EXPECT_EQ(files_in(folder), expected);

  // A folder and an upload by such names land under those names.
  ASSERT_TRUE(rig.call("remote_mkdir", {{"sessionId", s}, {"path", page_child(f, name_to_text("d\xfe"))}}).ok);
  EXPECT_TRUE(fs::is_directory(folder / "d\xfe"));
  test::write_file(local.path() / "up\xff.txt", "sent");
  const auto up = rig.enqueue(s, true, false, name_to_text("up\xff.txt"), page_path(local.path() / "up\xff.txt"),
                              page_child(f, name_to_text("d\xfe") + "/" + name_to_text("up\xff.txt")));
  ASSERT_EQ(rig.wait_outcome(s, up).value("event", ""), "done") << shown(rig.wait_outcome(s, up));
  EXPECT_EQ(test::read_file(folder / "d\xfe" / "up\xff.txt"), "sent");

  ASSERT_TRUE(rig.call("remote_delete", {{"sessionId", s}, {"path", f}, {"isDir", true}}).ok);
  EXPECT_FALSE(fs::exists(folder));
  rig.close_all();
}

INSTANTIATE_TEST_SUITE_P(Servers, OddNamesFtp,
                         ::testing::Values(test::FtpServerKind::Vsftpd, test::FtpServerKind::Proftpd,
                                           test::FtpServerKind::PureFtpd, test::FtpServerKind::Pyftpdlib),
                         [](const auto& p) {
                           std::string name = test::ftp_server_name(p.param);
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace wendrel::app
