// Site passwords against a real Secret Service (gnome-keyring on the test's
// own session bus), through the commands the front-end calls.

#include <gtest/gtest.h>

#include "app/dispatch_harness.h"
#include "log/app_log.h"
#include "secrets/secret_store.h"
#include "sites/rename.h"
#include "sites/renames_arg.h"
#include "sites/sites_file.h"
#include "support/keyring.h"
#include "support/sshd.h"
#include "support/temp_dir.h"

namespace wendrel::app {
namespace {

using test_harness::Answer;

// The cases drive the password and site commands through the harness and check the result from
// several sides: the commands' own answers, the rig's separate lookup, the sites file and the log.
// The set, get and del helpers wrap the three password commands. SetUp clears neither passwords
// nor saved sites, so a case that needs a certain site list saves it first. Renames and duplicates
// touch two stores, the keyring and the sites file, and the later cases check that these stay in
// step, also when the file can't be saved.
struct Keyring : ::testing::Test {
  void SetUp() override {
    rig = test::KeyringRig::shared();
    ASSERT_NE(rig, nullptr);
  }
  test::KeyringRig* rig = nullptr;
  test_harness::DispatchHarness h;

  Answer set(const std::string& account, const std::string& pw) {
    return h.call("secret_set", {{"account", account}, {"password", pw}});
  }
  nlohmann::json get(const std::string& account) { return h.call("secret_get", {{"account", account}}).value; }
  Answer del(const std::string& account) { return h.call("secret_delete", {{"account", account}}); }
};

TEST_F(Keyring, SetGetReplaceDelete) {
  EXPECT_EQ(get("Work/db1"), nullptr);
  ASSERT_TRUE(set("Work/db1", "first").ok);
  EXPECT_EQ(get("Work/db1"), "first");
  EXPECT_EQ(rig->lookup("net.ostrel.wendrel", "Work/db1"), "first");  // what other clients see
  ASSERT_TRUE(set("Work/db1", "second").ok);
  EXPECT_EQ(get("Work/db1"), "second");

  std::string items;
  // Without --all, secret-tool stops at one match, and a second item left by the replacing save
  // would go unseen.
  test::run_command({"secret-tool", "search", "--all", "service", "net.ostrel.wendrel", "account", "Work/db1"}, &items);
  std::size_t count = 0;
  // Each item found is headed by its object path in square brackets, so counting "[/" counts
  // items.
  for (auto p = items.find("[/"); p != std::string::npos; p = items.find("[/", p + 1)) ++count;
  EXPECT_EQ(count, 1u) << "one item per account";
  // Stored in the default collection, the persistent login keyring on disk
  // (the session collection lives only in memory).
  EXPECT_TRUE(std::filesystem::exists(rig->home() / ".local/share/keyrings/login.keyring"));
  std::string alias;
  test::run_command({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                     "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.ReadAlias", "string:default"},
                    &alias);
  EXPECT_NE(alias.find("/org/freedesktop/secrets/collection/login"), std::string::npos) << alias;

  ASSERT_TRUE(del("Work/db1").ok);
  EXPECT_EQ(get("Work/db1"), nullptr);
  EXPECT_EQ(del("Work/db1").value, nullptr);  // nothing left: still success
  EXPECT_TRUE(del("Work/db1").ok);
}

TEST_F(Keyring, EmptyEmojiAndLengthLimits) {
  ASSERT_TRUE(set("empty", "").ok);
  auto v = get("empty");
  // An empty password is a stored value: it must come back as a string, since null is the answer
  // for an account with no entry.
  ASSERT_TRUE(v.is_string());
  EXPECT_EQ(v, "");

  const std::string emoji = "pässwörd 🙂🔑";
  ASSERT_TRUE(set("emoji", emoji).ok);
  EXPECT_EQ(get("emoji"), emoji);

  const std::string too_long = "The system keychain is unavailable";
  const std::string pw_limit = "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";
  // The limit counts bytes of UTF-16, whatever the message calls them: 1280 letters take 2560
  // bytes and pass, 1281 take 2562 and are refused.
  EXPECT_TRUE(set("long", std::string(1280, 'x')).ok);
  EXPECT_EQ(get("long"), std::string(1280, 'x'));
  auto r = set("long", std::string(1281, 'x'));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, pw_limit);
  EXPECT_EQ(get("long"), std::string(1280, 'x'));  // refused before the store was touched
  std::string smileys;
  // 640 emoji at two units of two bytes each make exactly 2560 bytes, so one more letter goes
  // over.
  for (int i = 0; i < 640; ++i) smileys += "🙂";  // two UTF-16 units each
  EXPECT_TRUE(set("long", smileys).ok);
  EXPECT_EQ(set("long", smileys + "x").value, pw_limit);

  EXPECT_TRUE(set(std::string(513, 'a'), "p").ok);
  const std::string user_limit = "Attribute 'user' is longer than platform limit of 513 chars";
  EXPECT_EQ(set(std::string(514, 'a'), "p").value, user_limit);
  std::string two_byte;
  // The account limit counts UTF-8 bytes, not characters: 257 letters of two bytes each make 514,
  // one above the limit of 513.
  for (int i = 0; i < 257; ++i) two_byte += "é";
  EXPECT_EQ(set(two_byte, "p").value, user_limit);
  EXPECT_EQ(del(two_byte).value, user_limit);
  // Reading with an account name that is too long gives null, where set and delete give the limit
  // text.
  EXPECT_EQ(get(two_byte), nullptr);
  (void)too_long;
}

Site saved(const std::string& name, bool save_password) {
  Site s;
  s.name = name;
  s.protocol = "sftp";
  s.host = "h";
  s.port = 22;
  s.username = "u";
  s.save_password = save_password;
  return s;
}

std::map<std::string, bool> saved_flags() {
  std::map<std::string, bool> out;
  // Keying by name lets the cases compare the flags without depending on the order of sites in the
  // file.
  for (auto& s : load_sites()) out[s.name] = s.save_password;
  return out;
}

TEST_F(Keyring, RenamesAndDuplicatesCarryPasswords) {
  ASSERT_FALSE(save_sites(
      {saved("a", true), saved("b", true), saved("c", true), saved("d", true), saved("e", true), saved("lost", true)}));
  for (auto n : {"a", "b", "c", "d", "e"}) ASSERT_TRUE(set(n, std::string("pw-") + n).ok);

  // Exchange a and b; pass c on to d and d on to f; "lost" has no password.
  auto r =
      h.call("rename_sites",
             {{"renames", renames({{"a", "b"}, {"b", "a"}, {"c", "d"}, {"d", "f"}, {"lost", "found"}, {"e", "e"}})}});
  ASSERT_TRUE(r.ok) << r.value;
  // Old passwords have to be read before new ones are written. Moving a to b first would overwrite
  // "pw-b" before the second pair could carry it to a; c to d and d to f overlap in the same way.
  EXPECT_EQ(get("b"), "pw-a");
  EXPECT_EQ(get("a"), "pw-b");
  EXPECT_EQ(get("d"), "pw-c");
  EXPECT_EQ(get("f"), "pw-d");
  // No pair gives c as a new name, so its entry must be gone. The old names a, b, d and e are also
  // new names and keep an entry.
  EXPECT_EQ(get("c"), nullptr);
  EXPECT_EQ(get("e"), "pw-e");
  EXPECT_EQ(rig->lookup("net.ostrel.wendrel", "b"), "pw-a");
  EXPECT_EQ(rig->lookup("net.ostrel.wendrel", "c"), std::nullopt);
  auto flags = saved_flags();
  // "lost" was saved with the flag on but had no password to move, so the site arrives as "found"
  // with the flag off.
  EXPECT_EQ(flags, (std::map<std::string, bool>{
                       {"a", true}, {"b", true}, {"d", true}, {"f", true}, {"e", true}, {"found", false}}));

  ASSERT_TRUE(h.call("duplicate_site", {{"from", "f"}, {"to", "f copy"}}).ok);
  EXPECT_EQ(get("f copy"), "pw-d");
  EXPECT_EQ(get("f"), "pw-d");
  EXPECT_TRUE(saved_flags()["f copy"]);

  // Failed checks change nothing.
  struct Bad {
    std::vector<std::pair<std::string, std::string>> pairs;
    const char* text;
  };
  // The rows run one after another on the same sites, so each relies on the earlier ones having
  // changed nothing. In the last row the first pair is valid by itself, yet the unknown "nope"
  // refuses the whole batch.
  for (const auto& b : std::vector<Bad>{
           {{{"a", "x"}, {"b", "x"}}, "A site named “x” already exists"},
           {{{"a", "e"}}, "A site named “e” already exists"},
           {{{"a", " \t"}}, "“ \t” isn't a valid site name"},
           {{{"a", "x/"}}, "“x/” isn't a valid site name"},
           {{{"a", "/x"}}, "“/x” isn't a valid site name"},
           {{{"a", "x//y"}}, "“x//y” isn't a valid site name"},
           {{{"a", "ok"}, {"nope", "y"}}, "There is no site “nope”"},
       }) {
    auto bad = h.call("rename_sites", {{"renames", renames(b.pairs)}});
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.value, b.text);
  }
  EXPECT_EQ(get("a"), "pw-b");
  EXPECT_EQ(h.call("duplicate_site", {{"from", "a"}, {"to", "a"}}).value, "A site named “a” already exists");
  EXPECT_EQ(h.call("duplicate_site", {{"from", "zz"}, {"to", "y"}}).value, "There is no site “zz”");

  // A leading blank is kept; a case-only difference is another site.
  ASSERT_TRUE(h.call("rename_sites", {{"renames", renames({{"a", " A"}})}}).ok);
  EXPECT_EQ(get(" A"), "pw-b");
  EXPECT_TRUE(saved_flags().count(" A"));
}

// A rename or duplicate whose save fails leaves the keyring as it found it:
// the file still names the old sites, so their passwords stay with them.
TEST_F(Keyring, FailedSaveLeavesEveryPasswordWhereItWas) {
  // "x" has a password but no site in the list, so renaming c to x passes the name check and meets
  // an entry already there. That entry must survive the failed save too.
  for (auto [n, pw] :
       std::vector<std::pair<const char*, const char*>>{{"a", "pw-a"}, {"b", "pw-b"}, {"c", "pw-c"}, {"x", "stray"}})
    ASSERT_TRUE(set(n, pw).ok);
  std::vector<Site> sites = {saved("a", true), saved("b", true), saved("c", true)};
  int saves = 0;
  // The save function returns an error text, or an empty optional for success. This one always
  // fails, and counts its calls to show that the rename tries the save just once.
  const SaveSites fails = [&](const std::vector<Site>&) {
    ++saves;
    return std::optional<std::string>("No space left on device (os error 28)");
  };
  auto err = rename_sites(sites, {{"a", "b"}, {"b", "a"}, {"c", "x"}}, fails);
  EXPECT_EQ(err, std::optional<std::string>("No space left on device (os error 28)"));
  EXPECT_EQ(saves, 1);
  std::vector<Site> again = {saved("a", true)};
  EXPECT_EQ(duplicate_site(again, "a", "y", fails),
            std::optional<std::string>("No space left on device (os error 28)"));
  // "y" must read null: the failed duplicate may not leave a copy behind under the new name.
  for (auto [n, pw] : std::vector<std::pair<const char*, nlohmann::json>>{
           {"a", "pw-a"}, {"b", "pw-b"}, {"c", "pw-c"}, {"x", "stray"}, {"y", nullptr}})
    EXPECT_EQ(get(n), pw) << n;

  // A save that succeeds: the old accounts go only now.
  std::vector<Site> ok = {saved("c", true)};
  std::vector<std::string> at_save;
  ASSERT_FALSE(rename_sites(ok, {{"c", "z"}}, [&](const std::vector<Site>&) {
    // Reading the keyring from inside the save shows its state at that moment: both c and z must
    // hold "pw-c". The new entry is written before the save and the old one removed after it, so
    // whichever name the file holds has its password.
    at_save.push_back(get("c").dump() + " " + get("z").dump());
    return std::optional<std::string>();
  }));
  EXPECT_EQ(at_save, (std::vector<std::string>{"\"pw-c\" \"pw-c\""}));
  EXPECT_EQ(get("c"), nullptr);
  EXPECT_EQ(get("z"), "pw-c");
}

TEST_F(Keyring, PasswordNeverReachesTheSitesFileOrTheLog) {
  test::TempDir logs{"wendrel-log"};
  reset_log_path_for_tests();
  // The log path is set before the first command, so whatever the commands below log ends up in
  // the file searched at the end.
  set_log_path(logs / "wendrel.log");
  write_log("info", "started");
  const std::string secret = "s3cr3t-do-not-leak";
  ASSERT_FALSE(save_sites({saved("site", true)}));
  ASSERT_TRUE(set("site", secret).ok);
  ASSERT_TRUE(h.call("rename_sites", {{"renames", renames({{"site", "moved"}})}}).ok);
  ASSERT_TRUE(h.call("duplicate_site", {{"from", "moved"}, {"to", "copy"}}).ok);
  EXPECT_EQ(get("copy"), secret);
  // An account of 600 bytes is over the limit, which forces an error answer; its text must not
  // repeat the password.
  EXPECT_EQ(set(std::string(600, 'u'), secret).value.get<std::string>().find(secret), std::string::npos);
  auto diag = h.call("diagnostics").value.get<std::string>();
  EXPECT_EQ(diag.find(secret), std::string::npos);
  const auto sites = test::read_file(*sites_file_path());
  EXPECT_EQ(sites.find(secret), std::string::npos);
  // Finding the copied site proves that the file was written and read, so the missing password
  // above isn't just the result of an empty file.
  EXPECT_NE(sites.find("\"copy\""), std::string::npos);
  EXPECT_EQ(test::read_file(logs / "wendrel.log").find(secret), std::string::npos);
}

}  // namespace
}  // namespace wendrel::app
