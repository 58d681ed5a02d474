// The saved-sites file: its exact written form, what the reader accepts, the
// site order, and what happens to a file that can't be read.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "app/dispatch_harness.h"
#include "sites/site_order.h"
#include "sites/sites_file.h"
#include "support/temp_dir.h"

namespace wendrel::app {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Runs the saved-sites code against a real file below a temporary home folder, at three levels:
// the serializer and parser on plain strings, load_sites and save_sites on disk, and commands sent
// through a DispatchHarness. SetUp points HOME at the fixture's folder and the file's path is
// derived from that same folder, so what a test writes there is what the code under test reads.
// HOME belongs to the whole process, so tests that change or unset it midway rely on the next
// SetUp to set it again. The site-order test touches no file and uses no fixture.
struct SitesHome : ::testing::Test {
  TempDir home{"wendrel-sites"};
  // Must stay declared after home: members are initialized in declaration order and this one is
  // built from it.
  std::filesystem::path file = home / ".config/wendrel/sites-ornic.json";
  // The final 1 makes setenv replace a HOME that is already set; with 0 the tests would work on
  // the real user's file.
  void SetUp() override { ::setenv("HOME", home.str().c_str(), 1); }
};

// Fills the five fields the reader insists on and leaves the others at their defaults, so two
// sites made here differ only in name.
Site site(const std::string& name) {
  Site s;
  s.name = name;
  s.protocol = "sftp";
  s.host = "example.org";
  s.port = 22;
  s.username = "me";
  return s;
}

TEST_F(SitesHome, WrittenFormIsExactBytes) {
  // The result of save_sites tests as true on failure, hence ASSERT_FALSE for a save that must
  // succeed.
  ASSERT_FALSE(save_sites({}));
  EXPECT_EQ(read_file(file), "[]");

  Site s = site("Work/db1");
  s.key_path = "~/.ssh/id_ed25519";
  s.color = "#ff0000";
  ASSERT_FALSE(save_sites({s}));
  // The 18 fields are written in a fixed order even when empty, indented by two spaces per level,
  // with no line break after the closing bracket.
  EXPECT_EQ(read_file(file),
            "[\n  {\n    \"name\": \"Work/db1\",\n    \"protocol\": \"sftp\",\n    \"host\": \"example.org\",\n"
            "    \"port\": 22,\n    \"username\": \"me\",\n    \"auth_mode\": \"\",\n"
            "    \"key_path\": \"~/.ssh/id_ed25519\",\n    \"bucket\": \"\",\n    \"region\": \"\",\n"
            "    \"path\": \"\",\n    \"use_jump\": false,\n    \"jump_host\": \"\",\n    \"jump_port\": 0,\n"
            "    \"jump_user\": \"\",\n    \"jump_auth_mode\": \"\",\n    \"jump_key_path\": \"\",\n"
            "    \"save_password\": false,\n    \"color\": \"#ff0000\"\n  }\n]");

  // Only the quotation mark, the backslash and control characters are escaped.
  Site e = site("q\"b\\s\tn\x01/é Σ 🙂");
  const auto text = serialize_site_list({e, site("two")});
  EXPECT_NE(text.find("\"name\": \"q\\\"b\\\\s\\tn\\u0001/é Σ 🙂\",\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  },\n  {\n    \"name\": \"two\""), std::string::npos);
  EXPECT_EQ(text.back(), ']');
  auto back = parse_site_list(text);
  ASSERT_TRUE(back);
  // Compares the whole site, so the parser has to undo each escape exactly.
  EXPECT_EQ(back->at(0), e);
}

TEST_F(SitesHome, FolderIsPrivateAndPasswordKeysAreDropped) {
  write_file(file,
             "[{\"name\":\"a\",\"protocol\":\"sftp\",\"host\":\"h\",\"port\":22,\"username\":\"u\","
             "\"password\":\"hunter2\"}]\n");
  ::chmod(file.parent_path().c_str(), 0755);
  // The reader skips the unknown password key instead of refusing the file; the key then vanishes
  // because the save writes only the fields of Site.
  auto sites = load_sites();
  ASSERT_EQ(sites.size(), 1u);
  ASSERT_FALSE(save_sites(sites));
  EXPECT_EQ(read_file(file).find("hunter2"), std::string::npos);
  EXPECT_EQ(read_file(file).find("\"password\""), std::string::npos);

  // A second, empty home makes save_sites create the folder itself, so the mode checked below is
  // the one it chose.
  TempDir fresh{"wendrel-sites"};
  ::setenv("HOME", fresh.str().c_str(), 1);
  ASSERT_FALSE(save_sites({site("x")}));
  struct stat st {};
  ASSERT_EQ(::stat((fresh / ".config/wendrel").c_str(), &st), 0);
  // The mask drops the file-type bits of st_mode and leaves the permissions: 0700 is access for
  // the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SitesHome, ReaderAcceptsOnlyTheSpecifiedForms) {
  // Four of the five required fields, with the braces and username left to each row, so a row can
  // omit the username or add keys after it.
  const std::string req = "\"name\":\"a\",\"protocol\":\"sftp\",\"host\":\"h\",\"port\":22";
  struct Case {
    const char* what;
    std::string text;
    int sites;  // -1: unreadable
  };
  // Known keys are strict: a repeated name, a null key_path or a port such as 70000, -1 or 22.0
  // makes the whole text unreadable. Unknown keys are skipped, even repeated or nested. A site may
  // also be an array of 5 to 18 values, read by position in the written field order.
  const std::vector<Case> cases = {
      {"all required", "[{" + req + ",\"username\":\"u\"}]", 1},
      {"line break after", "[]\n", 0},
      {"whitespace around", " \t\r\n[]\n ", 0},
      {"missing username", "[{" + req + "}]", -1},
      {"port as text", "[{\"name\":\"a\",\"protocol\":\"sftp\",\"host\":\"h\",\"port\":\"22\",\"username\":\"u\"}]",
       -1},
      {"port 70000", "[{\"name\":\"a\",\"protocol\":\"sftp\",\"host\":\"h\",\"port\":70000,\"username\":\"u\"}]", -1},
      {"port negative", "[{\"name\":\"a\",\"protocol\":\"sftp\",\"host\":\"h\",\"port\":-1,\"username\":\"u\"}]", -1},
      {"port fraction", "[{\"name\":\"a\",\"protocol\":\"sftp\",\"host\":\"h\",\"port\":22.0,\"username\":\"u\"}]", -1},
      {"null key_path", "[{" + req + ",\"username\":\"u\",\"key_path\":null}]", -1},
      {"name twice", "[{" + req + ",\"username\":\"u\",\"name\":\"b\"}]", -1},
      {"unknown key twice", "[{" + req + ",\"username\":\"u\",\"x\":1,\"x\":[{\"y\":1,\"y\":2}]}]", 1},
      {"text after ]", "[]x", -1},
      {"second array", "[][]", -1},
      {"byte-order mark", "\xEF\xBB\xBF[]", -1},
      {"invalid UTF-8", "[{" + req + ",\"username\":\"\xFF\"}]", -1},
      {"array of 4", "[[\"a\",\"sftp\",\"h\",22]]", -1},
      {"array of 5", "[[\"a\",\"sftp\",\"h\",22,\"u\"]]", 1},
      {"array of 18",
       "[[\"a\",\"sftp\",\"h\",22,\"u\",\"key\",\"k\",\"b\",\"r\",\"/"
       "p\",true,\"j\",2222,\"ju\",\"agent\",\"jk\",true,\"c\"]]",
       1},
      {"array of 19",
       "[[\"a\",\"sftp\",\"h\",22,\"u\",\"key\",\"k\",\"b\",\"r\",\"/"
       "p\",true,\"j\",2222,\"ju\",\"agent\",\"jk\",true,\"c\",1]]",
       -1},
      {"one bad site spoils all", "[[\"a\",\"sftp\",\"h\",22,\"u\"],[\"b\"]]", -1},
      {"not an array", "{}", -1},
  };
  for (const auto& c : cases) {
    auto r = parse_site_list(c.text);
    if (c.sites < 0) {
      EXPECT_FALSE(r) << c.what;
    } else {
      // ASSERT, not EXPECT: the next line dereferences the result, which must hold a list.
      ASSERT_TRUE(r) << c.what;
      EXPECT_EQ(static_cast<int>(r->size()), c.sites) << c.what;
    }
  }
  // The shortest array form names only the required fields; the comparison with expected shows
  // that the other 13 get the same defaults as a fresh Site.
  auto five = parse_site_list("[[\"a\",\"sftp\",\"h\",22,\"u\"]]");
  ASSERT_TRUE(five);
  EXPECT_EQ(five->at(0).jump_port, 0);
  Site expected = site("a");
  expected.host = "h";
  expected.username = "u";
  EXPECT_EQ(five->at(0), expected);
  EXPECT_FALSE(five->at(0).save_password);
}

TEST(SiteOrder, LowerCasesThenComparesBytes) {
  std::vector<Site> sites = {site("b"), site("A"), site("a"), site("B")};
  sort_sites(sites);
  std::vector<std::string> names;
  for (auto& s : sites) names.push_back(s.name);
  // "A" and "a" are equal once lower-cased, so they keep their input order, and so do "b" and "B".
  // This needs a stable sort.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "b", "B"}));

  struct Case {
    const char* a;
    const char* b;
    bool before;
  };
  // The comparison is on UTF-8 bytes after lower-casing. '-' (0x2D) sorts before '/' (0x2F), so
  // "prod-x" comes before "prod/web". Names that become equal, such as "a" and "A", are before
  // each other in neither direction. ς (CF 82) precedes σ (CF 83).
  const std::vector<Case> cases = {
      {"prod", "prod/web", true},
      {"prod-x", "prod/web", true},
      {"prod/web", "prod-x", false},
      {"alpha", "Zeta", true},
      {"Zeta", "alpha", false},
      {"a", "A", false},
      {"Σ", "σ", false},
      {"σ", "Σ", false},  // a lone capital sigma lower-cases to σ
      {"ς", "Σ", true},
      {"ΑΣ", "ας", false},  // a final capital sigma lower-cases to ς
      {"İ", "i", false},
      {"i", "İ", true},  // İ becomes i and a combining dot
      {"İ", "j", true},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_site_names(c.a, c.b), c.before) << c.a << " < " << c.b;
  EXPECT_EQ(unicode_lowercase("ΑΣ"), "ας");
  EXPECT_EQ(unicode_lowercase("Σ"), "σ");
  // CC 87 is the combining dot in UTF-8: the two-byte İ turns into three bytes, so lower-casing
  // can lengthen a name.
  EXPECT_EQ(unicode_lowercase("İ"), "i\xCC\x87");
}

TEST_F(SitesHome, UnreadableFileIsKeptAsideNotOverwritten) {
  const std::string broken = "[{\"name\": \"precious\", oops";
  write_file(file, broken);
  test_harness::DispatchHarness h;
  auto list = h.call("list_sites");
  ASSERT_TRUE(list.ok);
  // A broken file lists as empty and the command still succeeds.
  EXPECT_EQ(list.value, nlohmann::json::array());

  ASSERT_TRUE(
      h.call("save_site",
             {{"site", {{"name", "new"}, {"protocol", "sftp"}, {"host", "h"}, {"port", 22}, {"username", "u"}}}})
          .ok);
  // The name aside ends in a varying suffix, so files are matched by prefix; rfind with position 0
  // tests only the start of the name.
  std::vector<std::filesystem::path> aside;
  for (auto& e : std::filesystem::directory_iterator(file.parent_path()))
    if (e.path().filename().string().rfind("sites-ornic.json.bad-", 0) == 0) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0]), broken);
  // The new file starts from an empty list, so it holds just the site saved above.
  EXPECT_EQ(load_sites().size(), 1u);
  // Told once: one notification for the one file moved aside.
  ASSERT_TRUE(h.call("delete_site", {{"name", "nothing"}}).ok);
  int notices = 0;
  // Each comparison adds 1 or 0, which counts the shell calls that begin with this title.
  for (auto& c : h.shell.calls) notices += c.rfind("notify Saved sites|", 0) == 0;
  EXPECT_EQ(notices, 1);
}

TEST_F(SitesHome, SiteCommandsThroughTheDispatcher) {
  test_harness::DispatchHarness h;
  auto save = [&](const nlohmann::json& s) { return h.call("save_site", {{"site", s}}); };
  ASSERT_TRUE(
      save({{"name", "prod"}, {"protocol", "sftp"}, {"host", "h"}, {"port", 22}, {"username", "u"}, {"color", "red"}})
          .ok);
  // The command takes the array form too. "Prod" is a second site beside "prod": case is ignored
  // for sorting but not for identity.
  ASSERT_TRUE(save(nlohmann::json::array({"Prod", "ftp", "h2", 21, "v"})).ok);
  // Saving under an existing name replaces the whole entry instead of merging, so the earlier
  // color "red" is gone below.
  ASSERT_TRUE(save({{"name", "prod"}, {"protocol", "s3"}, {"host", ""}, {"port", 443}, {"username", "k"}}).ok);
  auto list = h.call("list_sites").value;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "prod");  // equal after lower-casing: earlier order kept
  EXPECT_EQ(list[0]["protocol"], "s3");
  EXPECT_EQ(list[0]["color"], "");
  EXPECT_EQ(list[0].size(), 18u);

  struct Bad {
    nlohmann::json site;
    const char* detail;
  };
  for (const auto& b : std::vector<Bad>{
           {{{"name", "x"}, {"protocol", "sftp"}, {"host", "h"}, {"port", 22}}, "missing field `username`"},
           {nlohmann::json::array({"a", "b", "c", 1}), "invalid length 4, expected struct Site with 18 elements"},
           {nlohmann::json::array(
                {"a", "sftp", "h", 22, "u", "", "", "", "", "", false, "", 0, "", "", "", false, "", 1}),
            "invalid length 19, expected fewer elements in array"}}) {
    auto r = save(b.site);
    ASSERT_FALSE(r.ok);
    // The answer carries more text around the reason, so only the reason is searched for.
    EXPECT_NE(r.value.get<std::string>().find(b.detail), std::string::npos) << r.value;
  }
  ASSERT_TRUE(h.call("delete_site", {{"name", "Prod"}}).ok);
  EXPECT_EQ(h.call("list_sites").value.size(), 1u);
  ASSERT_TRUE(h.call("delete_all_sites").ok);
  // Deleting everything leaves a file with an empty list; the file itself stays.
  EXPECT_EQ(read_file(file), "[]");

  ::unsetenv("HOME");
  ::unsetenv("USERPROFILE");
  // With no home folder, listing still answers with an empty list, but a command that has to write
  // reports the error.
  EXPECT_EQ(h.call("list_sites").value, nlohmann::json::array());
  auto r = h.call("delete_all_sites");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "cannot locate config directory");
}

nlohmann::json site_arg(const std::string& name) {
  return {{"name", name}, {"protocol", "sftp"}, {"host", "h"}, {"port", 22}, {"username", "u"}};
}

// The file is replaced while the first read of a save is under way (the
// reader gets a broken text, the next read the whole file): the save reads
// again and merges into what the file holds, instead of writing a list that
// holds only the new site.
TEST_F(SitesHome, FileReplacedDuringTheReadKeepsEverySite) {
  ASSERT_FALSE(save_sites({site("alpha"), site("beta"), site("gamma")}));
  const auto whole = file.string() + ".whole";
  ASSERT_EQ(::rename(file.c_str(), whole.c_str()), 0);
  // A FIFO fixes the timing: opening it to write and opening it to read wait for each other, so
  // the swap can't happen before the save has begun reading.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  std::thread writer([&] {
    // Opening blocks until the save opens the file to read it.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    // The rename must come before the write. The reader keeps the FIFO it has open and gets "["
    // and then end of file, and by that time the path already names the whole file for the next
    // read.
    if (fd < 0) return;
    ::rename(whole.c_str(), file.c_str());
    (void)!::write(fd, "[", 1);
    ::close(fd);
  });
  test_harness::DispatchHarness h;
  auto r = h.call("save_site", {{"site", site_arg("delta")}});
  // Joined before the assertion: a failed ASSERT returns at once, and destroying a thread that is
  // still joinable ends the process.
  writer.join();
  ASSERT_TRUE(r.ok) << r.value;
  std::vector<std::string> names;
  for (const auto& s : load_sites()) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta", "delta", "gamma"}));
}

// A file that can't be read at all (here a folder in its place) is never
// replaced by a change: every command that writes the list refuses, says
// why, and leaves it as it was.
TEST_F(SitesHome, ReadFailureRefusesEveryChange) {
  std::filesystem::create_directories(file);
  // The entry inside shows that the folder's content survives, and a folder that isn't empty can't
  // be replaced by a rename.
  write_file(file / "kept", "x");
  test_harness::DispatchHarness h;
  struct Change {
    const char* command;
    nlohmann::json args;
  };
  // None of the names exist, yet each command must report the read failure, not a missing site or
  // a success with nothing to do.
  for (const auto& c : std::vector<Change>{
           {"save_site", {{"site", site_arg("new")}}},
           {"delete_site", {{"name", "new"}}},
           {"rename_sites", {{"renames", nlohmann::json::array({nlohmann::json::array({"a", "b"})})}}},
           {"duplicate_site", {{"from", "a"}, {"to", "b"}}},
       }) {
    auto r = h.call(c.command, c.args);
    EXPECT_FALSE(r.ok) << c.command;
    EXPECT_EQ(r.value, "The saved sites file couldn't be read (Is a directory (os error 21)); nothing was changed")
        << c.command;
    EXPECT_TRUE(std::filesystem::is_directory(file)) << c.command;
    EXPECT_EQ(read_file(file / "kept"), "x") << c.command;
  }
  // A directory entry's path isn't empty, so each entry adds one; the single one expected is the
  // folder in the file's place.
  std::size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(file.parent_path())) entries += !e.path().empty();
  EXPECT_EQ(entries, 1u) << "nothing moved aside or written beside it";
}

TEST_F(SitesHome, ConcurrentDuplicatesAllSurvive) {
  ASSERT_FALSE(save_sites({site("base")}));
  test_harness::DispatchHarness h;
  std::vector<std::future<test_harness::Answer>> answers;
  // The requests are sent without waiting for answers, so they can overlap. Each one reads the
  // list, adds a copy and writes it back; one lost update would leave fewer than the base and its
  // 20 copies.
  for (int i = 0; i < 20; ++i)
    answers.push_back(h.send("duplicate_site", {{"from", "base"}, {"to", "copy" + std::to_string(i)}}));
  for (auto& a : answers) {
    // The time limit turns a deadlock between commands into a failed test instead of a hang.
    ASSERT_EQ(a.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(a.get().ok);
  }
  EXPECT_EQ(load_sites().size(), 21u);
  for (auto& e : std::filesystem::directory_iterator(file.parent_path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << "left over: " << e.path();
}

}  // namespace
}  // namespace wendrel::app
