/*
 * Exercises the updater from end to end: a local HTTPS server offers a feed and a package, the
 * updater checks, fetches, verifies and unpacks them, and the tests then look at the install
 * folder. Keys, signatures and packages are made anew with command-line tools, or by hand for
 * archives that tar would not make. In the fixture the restart step is a callback that only
 * records the path, so the test process lives on; later tests replace it with a spawned script,
 * then with a separate probe process. The feed and package must be published before the updater is
 * called. The last tests drive the install command while other work runs, and check the version
 * ordering.
 */
#include "updates/updater.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "app/dispatch_harness.h"
#include "app/peer_forms.h"
#include "edit/edited_files.h"
#include "keepup/keep_up.h"
#include "support/https_server.h"
#include "support/sftp_fixture.h"
#include "support/sshd.h"
#include "support/tcp_proxy.h"
#include "support/temp_dir.h"
#include "sync/sync_run.h"
#include "transfers/transfer_queue.h"
#include "updates/semver.h"
#include "updates/start_watch.h"

namespace wendrel::test {
namespace {
namespace fs = std::filesystem;
using app::UpdaterConfig;

std::string base64_file(const fs::path& p) {
  std::string out;
  // The option -w0 stops the tool from wrapping its output into lines, so the result can go into a
  // config field or a JSON string as it is.
  EXPECT_EQ(run_command({"base64", "-w0", p.string()}, &out), 0);
  return out;
}

// A minisign key pair made by the minisign tool.
struct KeyPair {
  // Paths, not key contents: sign() hands the secret key file to the tool, and config() encodes
  // the public key file.
  fs::path pub, sec;
};
KeyPair make_key(const TempDir& dir, const std::string& name) {
  KeyPair k{dir / (name + ".pub"), dir / (name + ".key")};
  std::string out;
  // With -W the secret key gets no password, so neither this call nor a later sign() stops to
  // prompt for one.
  EXPECT_EQ(run_command({"minisign", "-G", "-W", "-p", k.pub.string(), "-s", k.sec.string()}, &out), 0) << out;
  return k;
}

// The feed's form of a signature of `file`: base64 of the .minisig file.
std::string sign(const KeyPair& key, const fs::path& file, const std::string& trusted_comment) {
  fs::path sig = file.string() + ".minisig";
  // One test signs the same package several times with different comments. Removing the earlier
  // file first means a failed signing can't pass off an old signature as the new one.
  fs::remove(sig);
  std::string out;
  // The text after -t is the trusted comment, which minisign covers with the signature. The tests
  // put "version:1.1.0" there, and the updater compares that with the version the feed announces.
  EXPECT_EQ(run_command({"minisign", "-S", "-s", key.sec.string(), "-m", file.string(), "-x", sig.string(), "-t",
                         trusted_comment},
                        &out),
            0)
      << out;
  return base64_file(sig);
}

// An installed tree of `version`: base/<version>/bin/wendrel and "current".
fs::path make_installed_tree(const fs::path& base, const std::string& version) {
  // The script's text names its version, so reading the file through "current" tells which build
  // the link leads to.
  write_file(base / version / "bin" / "wendrel", "#!/bin/sh\necho " + version + "\n");
  ::chmod((base / version / "bin" / "wendrel").c_str(), 0755);
  // The link target is the bare version name, relative to base, which is why tests can compare
  // read_symlink() with just "1.0.0".
  fs::create_directory_symlink(version, base / "current");
  // The path goes through "current", so after a switch the same path leads to the other version's
  // program.
  return base / "current" / "bin" / "wendrel";
}

// What is on disk under `root`: every path with its link target or size.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto& p = it->path();
    std::string rel = fs::relative(p, root).string();
    // symlink_status() looks at the entry itself, while is_regular_file(p) below follows links, so
    // the link test has to come first.
    if (fs::is_symlink(it->symlink_status())) {
      out[rel] = "-> " + fs::read_symlink(p).string();
      it.disable_recursion_pending();
    } else if (fs::is_regular_file(p)) {
      // The whole content is stored, so a change that keeps a file's length still makes two
      // snapshots differ.
      out[rel] = read_file(p);
    } else {
      out[rel] = "dir";
    }
  }
  return out;
}

// A tar member written by hand (for archives `tar` would not make).
struct Member {
  std::string name;
  // The ustar type flag: '0' is a regular file, '1' a hard link, '2' a symbolic link and '5' a
  // folder. For the two link types, link holds the target and the body stays empty.
  char type = '0';
  std::string body;
  std::string link;
};
// A tar number field: width - 1 octal digits padded with zeros, then a NUL. octal_field(0755, 8)
// gives "0000755" and the NUL, 8 bytes in all. The width must not exceed the 32-byte buffer, and
// the value must fit the digits, or its last digits are cut off.
std::string octal_field(std::size_t v, std::size_t width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*zo", static_cast<int>(width - 1), v);
  return std::string(buf, width - 1) + '\0';
}
// Builds a ustar archive in memory and gzips it, writing names and link targets exactly as given.
// Times and owners are zero, so the same members give the same bytes on a second call, which lets
// a test sign one result and serve another.
std::string tar_gz(const std::vector<Member>& members) {
  std::string tar;
  for (const auto& m : members) {
    std::string h(512, '\0');
    // Each replace() swaps as many bytes as it writes, so the header stays 512 bytes long. The
    // name field is 100 bytes wide; a longer name would run into the fields written next.
    h.replace(0, m.name.size(), m.name);
    h.replace(100, 8, octal_field(m.type == '5' ? 0755 : 0755, 8));
    h.replace(108, 8, octal_field(0, 8));
    h.replace(116, 8, octal_field(0, 8));
    h.replace(124, 12, octal_field(m.body.size(), 12));
    h.replace(136, 12, octal_field(0, 12));
    h[156] = m.type;
    h.replace(157, m.link.size(), m.link);
    // The length is given because the magic includes its NUL, which a plain string literal
    // conversion would drop.
    h.replace(257, 6, std::string("ustar\0", 6));
    h.replace(263, 2, "00");
    // The checksum is defined over the header with its own field read as eight spaces, so the
    // spaces go in first, the bytes are summed, and only then is the sum written. Any other change
    // to the header has to come before this.
    h.replace(148, 8, std::string(8, ' '));
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    // Six digits, a NUL and a space fill the 8 bytes. The largest possible sum, 512 * 255 =
    // 130560, is 377000 in octal and still fits.
    h.replace(148, 8, octal_field(sum, 7) + ' ');
    // Pads the body to a full 512-byte block: 1 byte gets 511 zeros. The outer % 512 makes the
    // padding 0, not 512, for an empty body or one that already fills its blocks.
    tar += h + m.body + std::string((512 - m.body.size() % 512) % 512, '\0');
  }
  // Two zero blocks mark the end of a tar archive.
  tar += std::string(1024, '\0');
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound() is asked after the init, so it allows for the gzip wrapper. The buffer is then
  // large enough for one deflate() call with Z_FINISH, and resize() cuts it to what was written.
  std::string out(deflateBound(&z, tar.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(tar.data());
  z.avail_in = static_cast<uInt>(tar.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Waits (bounded) until done() holds.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so it runs at least once even with a limit of zero,
  // and a success during the last sleep still counts. A slow done() can overrun the limit, as the
  // time is checked only between calls.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Starts each test with version 1.0.0 installed and a 1.1.0 package ready but not yet published.
// The members are public because the refusal table's lambdas reach them through an Updates
// reference, which C++ would not allow for protected ones.
class Updates : public ::testing::Test {
 public:
  void SetUp() override {
    key_ = make_key(keys_, "release");
    exe_ = make_installed_tree(install_.path(), "1.0.0");
    // A release: an installed tree packed by tar.
    write_file(stage_ / "bin" / "wendrel", "#!/bin/sh\necho 1.1.0\n");
    ::chmod((stage_ / "bin" / "wendrel").c_str(), 0755);
    write_file(stage_ / "share" / "applications" / "net.ostrel.wendrel.desktop", "[Desktop Entry]\n");
    package_ = keys_ / "wendrel-1.1.0.tar.gz";
    // With -C the members start at "bin" and "share" and carry no version folder. A failure here
    // is fatal in SetUp, so the test body is skipped.
    ASSERT_EQ(run_command({"tar", "-czf", package_.string(), "-C", stage_.str(), "bin", "share"}), 0);
  }

  // Builds a fresh config on each call, so a test can break one setting without touching the next
  // call. The restart callback holds a pointer to the fixture, so the config must not outlive the
  // test.
  UpdaterConfig config() {
    UpdaterConfig c;
    c.endpoint = server_.url("/updates/latest.json");
    c.pubkey = base64_file(key_.pub);
    c.current_version = "1.0.0";
    // Lets the updater accept the test server's certificate; without it the feed counts as
    // unreachable, as a test below shows.
    c.extra_ca_file = HttpsServer::ca_file().string();
    c.executable = exe_;
    c.restart = [this](const fs::path& p) {
      restarted_.push_back(p);
      // An empty text means the restart raised no error, and install_update() then answers
      // nullopt.
      return std::string();
    };
    return c;
  }

  // Writes the feed only; it doesn't check that the package path is served or that the signature
  // is real. Tests that stop before the signature matters pass "sig".
  void publish(const std::string& version, const nlohmann::json& notes, const std::string& signature,
               const std::string& package_path = "/updates/wendrel-1.1.0.tar.gz") {
    nlohmann::json feed{
        {"version", version},
        {"platforms", {{"linux-x86_64", {{"url", server_.url(package_path)}, {"signature", signature}}}}}};
    // Null notes leave the key out of the feed altogether, instead of sending a JSON null.
    if (!notes.is_null()) feed["notes"] = notes;
    server_.serve("/updates/latest.json", feed.dump());
  }

  // The package path stays the same whatever version is passed; that argument only changes what
  // the feed announces.
  void publish_package(const std::string& bytes, const std::string& signature, const std::string& version = "1.1.0") {
    server_.serve("/updates/wendrel-1.1.0.tar.gz", bytes);
    publish(version, "Faster.", signature);
  }

  TempDir keys_{"wendrel-upd-keys"}, install_{"wendrel-upd-install"}, stage_{"wendrel-upd-stage"};
  KeyPair key_;
  fs::path exe_, package_;
  HttpsServer server_;
  // Paths the updater asked to restart into, in call order. Empty means that no restart was asked
  // for.
  std::vector<fs::path> restarted_;
};

TEST_F(Updates, UnreleasedVersionNeverAsksTheFeed) {
  publish("1.1.0", "Faster.", "sig");
  UpdaterConfig c = config();
  // By version order 1.1.0 is newer than 0.0.0, so null can't come from the comparison. The empty
  // request list shows that the updater gave up before asking.
  c.current_version = "0.0.0";
  EXPECT_TRUE(app::check_update(c).is_null());
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Updates, CheckAnswersTheOfferedVersionAndNotes) {
  publish("1.1.0", "Faster.", "sig");
  EXPECT_EQ(app::check_update(config()), (nlohmann::json{{"version", "1.1.0"}, {"notes", "Faster."}}));
  publish("1.1.0", nullptr, "sig");
  EXPECT_EQ(app::check_update(config()), (nlohmann::json{{"version", "1.1.0"}, {"notes", nullptr}}));
  // Two checks make two feed requests and none for the package.
  EXPECT_EQ(server_.requests(), (std::vector<std::string>{"/updates/latest.json", "/updates/latest.json"}));
}

TEST_F(Updates, NothingNewerAnswersNullAndAlreadyUpToDate) {
  // The same version, an older one, and a pre-release of the running one, which ranks below 1.0.0
  // in semantic versioning.
  for (const char* version : {"1.0.0", "0.9.9", "1.0.0-rc.1"}) {
    publish(version, "Old.", "sig");
    EXPECT_TRUE(app::check_update(config()).is_null()) << version;
    EXPECT_EQ(app::install_update(config()), std::optional<std::string>("already up to date")) << version;
  }
}

TEST_F(Updates, UnreachableFeedIsNullForCheckAndATextForInstall) {
  UpdaterConfig c = config();
  c.endpoint = "https://127.0.0.1:" + std::to_string(free_port()) + "/updates/latest.json";
  EXPECT_TRUE(app::check_update(c).is_null());
  auto err = app::install_update(c);
  ASSERT_TRUE(err);
  // rfind(text, 0) == 0 tests for a prefix. What follows it is left open because it depends on how
  // the connection failed.
  EXPECT_EQ(err->rfind("Could not reach the update feed: ", 0), 0u) << *err;
}

TEST_F(Updates, MissingPackageAnswersTheStatusAndChangesNothing) {
  auto before = snapshot(install_.path());
  // The signature and version are good, so the missing file is the only thing that can stop this
  // install.
  publish("1.1.0", "Faster.", sign(key_, package_, "version:1.1.0"), "/updates/missing.tar.gz");
  EXPECT_EQ(app::install_update(config()),
            std::optional<std::string>("Download request failed with status: `404 Not Found`"));
  EXPECT_EQ(snapshot(install_.path()), before);
  EXPECT_TRUE(restarted_.empty());
}

TEST_F(Updates, GoodPackageIsInstalledBesideAndCurrentSwitched) {
  // The comment carries several fields, and the version has to be found behind the others.
  publish_package(read_file(package_), sign(key_, package_, "timestamp:1 file:wendrel-1.1.0.tar.gz version:1.1.0"));
  EXPECT_EQ(app::install_update(config()), std::nullopt);
  EXPECT_EQ(fs::read_symlink(install_ / "current"), fs::path("1.1.0"));
  EXPECT_EQ(read_file(install_ / "current" / "bin" / "wendrel"), "#!/bin/sh\necho 1.1.0\n");
  EXPECT_EQ(::access((install_ / "1.1.0" / "bin" / "wendrel").c_str(), X_OK), 0);
  EXPECT_TRUE(fs::exists(install_ / "1.1.0" / "share" / "applications" / "net.ostrel.wendrel.desktop"));
  // The old version must stay intact beside the new one, since a roll-back returns to it.
  EXPECT_EQ(read_file(install_ / "1.0.0" / "bin" / "wendrel"), "#!/bin/sh\necho 1.0.0\n");
  // The restart goes through "current", not straight to the 1.1.0 folder.
  EXPECT_EQ(restarted_, (std::vector<fs::path>{install_ / "current" / "bin" / "wendrel"}));
  // Only the versions and the link remain: no staging folders left behind.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(install_.path())) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"1.0.0", "1.1.0", "current", "previous"}));
  EXPECT_EQ(fs::read_symlink(install_ / "previous"), fs::path("1.0.0"));
}

struct Refusal {
  const char* what;
  std::function<void(Updates&)> arrange;  // publishes the feed and package
  // Only the start of the message is compared, so the archive cases can share "The update package"
  // whatever detail follows.
  std::string expected_prefix;
};

TEST_F(Updates, RefusedUpdatesLeaveTheRunningCopyAsItWas) {
  auto good = [](Updates& t) { return read_file(t.package_); };
  std::vector<Refusal> cases = {
      {"signed by another key",
       [&](Updates& t) {
         // The package and its version are right here; only the key differs from the one in the
         // config.
         KeyPair other = make_key(t.keys_, "other");
         t.publish_package(good(t), sign(other, t.package_, "version:1.1.0"));
       },
       "The update was signed with a key other than the updater's public key"},
      {"signed for another version",
       [&](Updates& t) { t.publish_package(good(t), sign(t.key_, t.package_, "version:1.0.5")); },
       "The update was signed for version 1.0.5 but the update endpoint announced version 1.1.0. The endpoint "
       "response may have been tampered with to force installing a different release."},
      {"signature names no version",
       [&](Updates& t) { t.publish_package(good(t), sign(t.key_, t.package_, "timestamp:1 file:x.tar.gz")); },
       "The update signature does not specify the version it was signed for, which `requireSignedVersion` requires. "
       "Re-sign and re-publish this release, or disable `requireSignedVersion`."},
      {"truncated package",
       [&](Updates& t) {
         // Half the package under a signature made over the whole file: the signature is well
         // formed but doesn't fit these bytes.
         std::string bytes = good(t);
         t.publish_package(bytes.substr(0, bytes.size() / 2), sign(t.key_, t.package_, "version:1.1.0"));
       },
       "The update's signature does not match the downloaded package"},
      {"no signature", [&](Updates& t) { t.publish_package(good(t), ""); },
       "The update signature is not a minisign signature"},
  };
  // Archives whose members would land outside the new folder, properly signed.
  std::vector<std::pair<const char*, std::vector<Member>>> unsafe = {
      {"a member climbing out", {{"bin/wendrel", '0', "x", ""}, {"../escaped", '0', "x", ""}}},
      {"an absolute member", {{"bin/wendrel", '0', "x", ""}, {"/tmp/wendrel-upd-absolute", '0', "x", ""}}},
      {"a link pointing outside", {{"bin/wendrel", '0', "x", ""}, {"share", '2', "", "../../.."}}},
      {"a write through a link", {{"bin/wendrel", '0', "x", ""}, {"lib", '2', "", "."}, {"lib/../../x", '0', "x", ""}}},
      {"an absolute link",
       {{"bin/wendrel", '0', "x", ""}, {"etc", '2', "", "/etc"}, {"etc/wendrel-upd", '0', "x", ""}}},
      {"a hard link", {{"bin/wendrel", '0', "x", ""}, {"passwd", '1', "", "/etc/passwd"}}},
  };
  // These archives carry a good signature, the right version and a plausible program, so the
  // earlier checks pass and the refusal has to come from handling the archive itself.
  for (auto& [what, members] : unsafe) {
    cases.push_back({what,
                     [m = members](Updates& t) {
                       // The signing tool needs a file on disk, while the server takes the bytes.
                       // Both come from tar_gz() with the same members, so they are identical.
                       write_file(t.keys_ / "unsafe.tar.gz", tar_gz(m));
                       t.publish_package(tar_gz(m), sign(t.key_, t.keys_ / "unsafe.tar.gz", "version:1.1.0"));
                     },
                     "The update package"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken anew for each case, just before the feed is arranged, so a difference is blamed on the
    // case that caused it.
    auto before = snapshot(install_.path());
    c.arrange(*this);
    auto err = app::install_update(config());
    ASSERT_TRUE(err);
    EXPECT_EQ(err->rfind(c.expected_prefix, 0), 0u) << *err;
    EXPECT_EQ(snapshot(install_.path()), before);
    EXPECT_TRUE(restarted_.empty());
  }
  // Both paths lie outside the install folder, where the snapshot doesn't look.
  EXPECT_FALSE(fs::exists("/tmp/wendrel-upd-absolute"));
  EXPECT_FALSE(fs::exists(install_.path().parent_path() / "escaped"));
}

TEST_F(Updates, FeedOverAnUntrustedCertificateIsRefused) {
  publish_package(read_file(package_), sign(key_, package_, "version:1.1.0"));
  HttpsServer wrong_name(true);
  wrong_name.serve("/updates/latest.json", "{}");
  auto before = snapshot(install_.path());
  for (int i = 0; i < 2; ++i) {
    UpdaterConfig c = config();
    if (i == 0) c.extra_ca_file.clear();                       // the test CA is not trusted
    else c.endpoint = wrong_name.url("/updates/latest.json");  // trusted CA, wrong host name
    SCOPED_TRACE(i);
    EXPECT_TRUE(app::check_update(c).is_null());
    auto err = app::install_update(c);
    ASSERT_TRUE(err);
    // Both certificate problems end the connection before a feed is read, so they give the same
    // message as an unreachable server.
    EXPECT_EQ(err->rfind("Could not reach the update feed: ", 0), 0u) << *err;
  }
  EXPECT_EQ(snapshot(install_.path()), before);
  EXPECT_TRUE(restarted_.empty());
}

TEST_F(Updates, BuildFolderCopyCannotUpdateItself) {
  publish_package(read_file(package_), sign(key_, package_, "version:1.1.0"));
  TempDir build("wendrel-upd-build");
  write_file(build / "app" / "wendrel", "binary");
  UpdaterConfig c = config();
  // This program has neither a version folder above it nor a "current" link, so there is nothing
  // to switch. The offer itself is good, so the layout alone must cause the refusal.
  c.executable = build / "app" / "wendrel";
  auto before = snapshot(build.path());
  auto err = app::install_update(c);
  ASSERT_TRUE(err);
  EXPECT_NE(err->find("cannot update itself"), std::string::npos) << *err;
  EXPECT_EQ(snapshot(build.path()), before);
  // The package was never asked for.
  EXPECT_EQ(server_.requests(), (std::vector<std::string>{"/updates/latest.json"}));
}

TEST_F(Updates, MisconfiguredUpdaterIsNullForCheckAndATextForInstall) {
  for (auto change : std::vector<std::function<void(UpdaterConfig&)>>{
           [](UpdaterConfig& c) { c.endpoint.clear(); },
           [](UpdaterConfig& c) { c.endpoint = "http://127.0.0.1:1/updates/latest.json"; },
           [](UpdaterConfig& c) { c.pubkey = "bm90IGEga2V5"; }}) {
    UpdaterConfig c = config();
    change(c);
    EXPECT_TRUE(app::check_update(c).is_null());
    EXPECT_TRUE(app::install_update(c).has_value());
  }
  // In the last case the endpoint is still the working one, so an empty list also shows that the
  // public key is checked before the feed is asked.
  EXPECT_TRUE(server_.requests().empty());
}

// The installed build is started and watched as a restart does it: a build
// that writes its start marker stays; one that ends first, or doesn't come up
// in time, is replaced by the previous version again, with a note for it.
TEST_F(Updates, NewBuildThatDoesNotStartIsRolledBack) {
  struct Case {
    const char* what;
    // Appended to the "#!/bin/sh" line. The first script finds its version folder from $0 and puts
    // the marker one level above "bin".
    std::string script;
    bool starts;
  };
  for (const auto& c : std::vector<Case>{
           {"writes its start marker", "touch \"$(dirname \"$0\")/../.started\"\nexec sleep 30\n", true},
           {"ends at once", "echo broken >&2\nexit 1\n", false},
           {"never comes up", "exec sleep 30\n", false},
       }) {
    SCOPED_TRACE(c.what);
    TempDir install{"wendrel-upd-install"}, stage{"wendrel-upd-stage"};
    const fs::path exe = make_installed_tree(install.path(), "1.0.0");
    // What the program does once its window is up.
    app::confirm_update_started(exe);
    // The marker belongs to a version's own folder, so one left by 1.0.0 can't pass for a start of
    // 1.1.0.
    EXPECT_TRUE(fs::exists(install / "1.0.0" / app::kStartMarker));
    write_file(stage / "bin" / "wendrel", "#!/bin/sh\n" + c.script);
    ::chmod((stage / "bin" / "wendrel").c_str(), 0755);
    const fs::path package = keys_ / "wendrel-1.1.0.tar.gz";
    ASSERT_EQ(run_command({"tar", "-czf", package.string(), "-C", stage.str(), "bin"}), 0);
    publish_package(read_file(package), sign(key_, package, "version:1.1.0"));

    // The local variable hides the method of the same name, hence this->.
    UpdaterConfig config = this->config();
    config.executable = exe;
    std::optional<app::StartOutcome> outcome;
    // Spawns the new build as a child instead of replacing this process, so the test itself can
    // run the watch and keep its outcome. The local path must outlive argv, which points into it.
    config.restart = [&](const fs::path& program) {
      const std::string path = program.string();
      std::vector<char*> argv = {const_cast<char*>(path.c_str()), nullptr};
      pid_t pid = 0;
      if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return std::string("spawn");
      // Three seconds is the time allowed for the marker. The script that never comes up sleeps
      // for 30, so it is still alive when the limit runs out.
      outcome = app::watch_update_start(install.path(), "1.1.0", pid, std::chrono::seconds(3));
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return std::string();
    };
    // nullopt is expected for a build that gets rolled back too: the answer reflects the
    // callback's empty text, not whether the new build started.
    EXPECT_EQ(app::install_update(config), std::nullopt);
    ASSERT_TRUE(outcome);
    if (c.starts) {
      EXPECT_EQ(*outcome, app::StartOutcome::Started);
      EXPECT_EQ(fs::read_symlink(install / "current"), fs::path("1.1.0"));
      EXPECT_EQ(fs::read_symlink(install / "previous"), fs::path("1.0.0"));
      EXPECT_EQ(app::take_rollback_note(install / "current" / "bin" / "wendrel"), std::nullopt);
      continue;
    }
    EXPECT_EQ(*outcome, app::StartOutcome::RolledBack);
    EXPECT_EQ(fs::read_symlink(install / "current"), fs::path("1.0.0"));
    EXPECT_EQ(read_file(install / "current" / "bin" / "wendrel"), "#!/bin/sh\necho 1.0.0\n");
    // symlink_status() doesn't follow links, so a dangling link left behind would also count as
    // present.
    EXPECT_FALSE(fs::exists(fs::symlink_status(install / "1.1.0")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(install / "previous")));
    // The previous build, started again, tells the user once.
    EXPECT_EQ(app::take_rollback_note(exe), "The update to 1.1.0 did not start; Wendrel went back to 1.0.0.");
    EXPECT_EQ(app::take_rollback_note(exe), std::nullopt);
  }
}

// The same restart with real processes: the old build (a program that
// restarts as this one does after an install) spawns the watcher from its own
// program file and execs the new build; the watcher, a process of its own
// owned by init, keeps a build that came up and otherwise switches back and
// starts the previous build again.
TEST(UpdateRestart, TheWatcherProcessKeepsABuildThatCameUpAndOtherwiseStartsThePreviousOne) {
  // The link names the running test binary, so the probe is looked for beside it whatever the
  // working directory is.
  const fs::path probe = fs::read_symlink("/proc/self/exe").parent_path() / "wendrel-restart-probe";
  ASSERT_TRUE(fs::exists(probe)) << probe;
  struct Case {
    const char* what;
    std::string script;  // the new build
    bool starts;
  };
  for (const auto& c : std::vector<Case>{
           {"writes its start marker and runs on", "touch \"$base/1.1.0/.started\"\nexec sleep 30\n", true},
           {"ends at once", "echo broken >&2\nexit 1\n", false},
       }) {
    SCOPED_TRACE(c.what);
    TempDir install{"wendrel-upd-install"};
    const fs::path base = install.path();
    // As an install leaves it: the new version current, the running one
    // previous. The previous build, started again, says so in a file.
    write_file(base / "1.0.0" / "bin" / "wendrel", "#!/bin/sh\necho again > \"" + (base / "again").string() + "\"\n");
    // The base folder is written into the script, which the first case needs to place its marker.
    write_file(base / "1.1.0" / "bin" / "wendrel", "#!/bin/sh\nbase=\"" + base.string() + "\"\n" + c.script);
    ::chmod((base / "1.0.0" / "bin" / "wendrel").c_str(), 0755);
    ::chmod((base / "1.1.0" / "bin" / "wendrel").c_str(), 0755);
    // The links are set by hand and no install runs here, so the probe only has to do the restart.
    fs::create_directory_symlink("1.1.0", base / "current");
    fs::create_directory_symlink("1.0.0", base / "previous");

    const std::string program = (base / "current" / "bin" / "wendrel").string();
    std::vector<char*> argv = {const_cast<char*>(probe.c_str()), const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    // An exec keeps the process id, so this pid is first the probe and then the new build, and
    // waiting on it later waits for the new build.
    ASSERT_EQ(::posix_spawn(&pid, probe.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    if (c.starts) {
      // The watcher sees the marker and ends, leaving the new build running.
      EXPECT_TRUE(eventually([&] { return fs::exists(base / "1.1.0" / app::kStartMarker); }));
      // Leaves the watcher time to act on the marker, so a build that it ended by mistake would
      // show up below.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      int status = 0;
      // With WNOHANG, waitpid() returns 0 while the child is still running.
      EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the new build ended";
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      EXPECT_EQ(fs::read_symlink(base / "current"), fs::path("1.1.0"));
      EXPECT_FALSE(fs::exists(base / "again"));
      continue;
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The process that was the old build is the new one now, and it failed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    // The watcher is not a child of this test and can't be waited for, so the file written by the
    // previous build's script serves as the signal.
    ASSERT_TRUE(eventually([&] { return fs::exists(base / "again"); }, std::chrono::seconds(30)))
        << "the previous build was not started again";
    // These results are read at once, without polling, so the watcher must switch the link, remove
    // 1.1.0 and "previous", and leave the note before it starts the previous build.
    EXPECT_EQ(fs::read_symlink(base / "current"), fs::path("1.0.0"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(base / "1.1.0")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(base / "previous")));
    EXPECT_EQ(app::take_rollback_note(base / "current" / "bin" / "wendrel"),
              "The update to 1.1.0 did not start; Wendrel went back to 1.0.0.");
  }
}

TEST_F(Updates, RunningWorkRefusesTheInstallBeforeAnythingIsFetched) {
  publish_package(read_file(package_), sign(key_, package_, "version:1.1.0"));
  auto before = snapshot(install_.path());
  UpdaterConfig c = config();
  // A non-empty text refuses the install and comes back unchanged as the answer. It is asked
  // before the feed, as the empty request list shows.
  c.blocker = [] { return std::string("The update was not installed: 1 transfer is running."); };
  EXPECT_EQ(app::install_update(c), std::optional<std::string>("The update was not installed: 1 transfer is running."));
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(snapshot(install_.path()), before);
  EXPECT_TRUE(restarted_.empty());

  // The command itself: an edited copy still looked after refuses it.
  app::test_harness::DispatchHarness h;
  ASSERT_TRUE(app::edited_files_insert("/tmp/wendrel-upd-edited/notes.txt"));
  auto r = h.call("install_update");
  // The entry lives outside the harness, in state shared by the process. Left in place, it would
  // refuse installs in later tests as well.
  app::edited_files_remove("/tmp/wendrel-upd-edited/notes.txt");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value,
            "The update was not installed: 1 edited file is still open for upload. Close edited files, then install "
            "again.");
}

// Work that goes on after its command answered keeps a restart away, and the
// refusal says which: a keep-up, a synchronisation run, and a transfer of a
// session closed after it was queued (its worker still runs it).
TEST(UpdateBlockers, RunningWorkOfEveryKindRefusesTheInstallAndSaysWhich) {
  test::SftpFixture fx;
  fx.put("big.bin", std::string(std::size_t{256} << 10, 'x'));
  fx.put("tree/a.txt", "a");
  TempDir local{"wendrel-upd-work"};
  // Through a proxy, so the server can be held and cut under the work.
  test::TcpProxy proxy("127.0.0.1", fx.sshd.port());
  app::test_harness::DispatchHarness h;
  nlohmann::json form = app::test_harness::sftp_key_form(fx);
  form["port"] = proxy.port();
  // The first connect is expected to stop at the unknown host key. Its answer carries the
  // fingerprint, which open_session() then needs.
  auto asked = h.call("connect_session", {{"form", form}});
  ASSERT_EQ(asked.value.value("status", ""), "unknown_host_key") << asked.value.dump();
  const std::uint32_t id = h.open_session(form, asked.value["fingerprint"].get<std::string>());
  const std::string refused = "The update was not installed: ";

  auto keep = h.call("start_keep_up", {{"sessionId", id},
                                       {"local", local.str()},
                                       {"remote", fx.path("tree")},
                                       {"mirror", false},
                                       {"syncFirst", false}});
  ASSERT_TRUE(keep.ok) << keep.value.dump();
  EXPECT_EQ(h.call("install_update").value,
            refused + "a remote folder is being kept up to date. Stop keeping it up to date, then install again.");
  h.call("stop_keep_up");
  // Stopping only asks. The threads must have ended before the next check, which expects the
  // synchronisation to be named instead.
  ASSERT_TRUE(app::wait_keep_up_threads(std::chrono::seconds(30)));

  // The run's own connection hangs at the proxy until it is cut.
  proxy.set_mode(test::TcpProxy::Mode::Stall);
  auto sync = h.call("sync_run", {{"sessionId", id},
                                  {"local", local.str()},
                                  {"remote", fx.path("tree")},
                                  {"direction", "download"},
                                  {"mirror", false}});
  ASSERT_TRUE(sync.ok) << sync.value.dump();
  EXPECT_EQ(h.call("install_update").value,
            refused + "a synchronisation is running. Let it finish, then install again.");
  // New connections are refused before the open ones are cut, so the run can't get through again
  // with a fresh one.
  proxy.set_mode(test::TcpProxy::Mode::Refuse);
  proxy.cut_all();
  ASSERT_TRUE(eventually([] { return app::running_sync_count() == 0; }));
  proxy.set_mode(test::TcpProxy::Mode::Pass);

  // 256 KiB at 32 KiB/s: queued or running for seconds after its session
  // is closed.
  h.call("set_speed_limit", {{"kbs", 32}});
  auto queued = h.call("enqueue", {{"sessionId", id},
                                   {"upload", false},
                                   {"isDir", false},
                                   {"name", "big.bin"},
                                   {"local", (local / "big.bin").string()},
                                   {"remote", fx.path("big.bin")}});
  ASSERT_TRUE(queued.ok) << queued.value.dump();
  ASSERT_TRUE(h.call("disconnect", {{"sessionId", id}}).ok);
  EXPECT_EQ(h.call("install_update").value,
            refused + "1 transfer is running. Let transfers finish (or cancel them), then install again.");
  // Once it has ended nothing is left to wait for.
  ASSERT_TRUE(eventually([] { return app::running_transfer_count() == 0; }));
  // The complete content shows that closing the session let the queued transfer finish instead of
  // cutting it short.
  EXPECT_EQ(read_file(local / "big.bin"), std::string(std::size_t{256} << 10, 'x'));
}

TEST(SemVer, OrdersVersionsBySemanticPrecedence) {
  // In ascending order, with the neighbours that a plain text comparison gets wrong: beta.2 before
  // beta.11 and 1.2.0 before 1.10.0. A numeric identifier ranks below a word, so alpha.1 comes
  // before alpha.beta.
  const std::vector<std::string> ordered = {"0.9.9",        "1.0.0-alpha",   "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                            "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",    "1.0.0",
                                            "1.0.1",        "1.2.0",         "1.10.0",        "2.0.0"};
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    // Compares all 12 * 12 = 144 pairs, so each order is tested both ways and each version against
    // itself.
    for (std::size_t j = 0; j < ordered.size(); ++j) {
      auto a = app::parse_semver(ordered[i]), b = app::parse_semver(ordered[j]);
      ASSERT_TRUE(a && b);
      int want = i < j ? -1 : (i > j ? 1 : 0);
      // Only the sign of compare_semver() is relied on, so its result is reduced to -1, 0 or 1
      // first.
      EXPECT_EQ(app::compare_semver(*a, *b) < 0 ? -1 : (app::compare_semver(*a, *b) > 0 ? 1 : 0), want)
          << ordered[i] << " vs " << ordered[j];
    }
  }
  // Build metadata takes no part in the order, and a leading "v" is accepted.
  EXPECT_EQ(app::compare_semver(*app::parse_semver("1.0.0+build.5"), *app::parse_semver("v1.0.0")), 0);
  // Covers missing and surplus parts, leading zeros, empty identifiers and a letter in place of a
  // number.
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.x.0", "1.0.0-a..b"})
    EXPECT_FALSE(app::parse_semver(bad)) << bad;
}

}  // namespace
}  // namespace wendrel::test
