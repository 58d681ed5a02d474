// The server tools through the dispatcher against a real sshd: archives
// packed and unpacked on the server, and checksums computed there or over a
// downloaded copy.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <filesystem>
#include <memory>
#include <string>

#include "app/dispatch_harness.h"
#include "archive/remote_archive.h"
#include "archive/shell_quote.h"
#include "checksum/sha256_file.h"
#include "console/remote_console.h"
#include "support/forwarding_transport.h"
#include "support/hostile_names.h"
#include "support/sftp_fixture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace wendrel::app {
namespace {

using nlohmann::json;
using test::SftpFixture;

// The SHA-256 of no bytes and, below, of the three bytes "abc". They are fixed well-known values,
// so the tests don't compare the code with itself.
const char* kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const char* kAbcSha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// A single quote can't stand inside single quotes, so the word is closed, an escaped quote is
// added and the word is opened again. A leading dash gets "./" in front so that a tool reads a
// path and not an option; shell_quote_plain leaves the dash alone.
TEST(ShellQuote, QuotesSoTheShellSeesOneUnchangedWord) {
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(shell_quote("-rf"), "'./-rf'");
  EXPECT_EQ(shell_quote("a b"), "'a b'");
  EXPECT_EQ(shell_quote_plain("-x"), "'-x'");
}

// The suffix is matched without regard to case while the stem keeps its own, so "Photos.TAR.GZ"
// gives "Photos". A name that is nothing but a suffix is no archive, and for such rows the kind
// and stem columns aren't checked.
TEST(ArchiveNames, KindsStemsAndDestinations) {
  struct Case {
    const char* name;
    bool archive;
    ArchiveKind kind;
    const char* stem;
  } cases[] = {{"site.TGZ", true, ArchiveKind::Tar, "site"}, {"a.tar.zst", true, ArchiveKind::Tar, "a"},
               {"x.ZIP", true, ArchiveKind::Zip, "x"},       {"Photos.TAR.GZ", true, ArchiveKind::Tar, "Photos"},
               {".zip", false, ArchiveKind::Zip, ""},        {".tar", false, ArchiveKind::Tar, ""},
               {"notes.txt", false, ArchiveKind::Zip, ""},   {"x.rar", false, ArchiveKind::Zip, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto k = archive_kind(c.name);
    ASSERT_EQ(k.has_value(), c.archive);
    if (!k) continue;
    EXPECT_EQ(k->kind, c.kind);
    EXPECT_EQ(k->stem, c.stem);
  }
  // The second argument holds the names already taken: "backup" and "backup (2)" are, so the count
  // goes on to 3. The comparison is case-sensitive, which leaves "backup" free beside "Backup".
  EXPECT_EQ(extract_destination("backup", {"backup", "backup (2)"}), "backup (3)");
  EXPECT_EQ(extract_destination("backup", {"Backup"}), "backup");
  for (const char* bad : {"", ".", "..", "a/b.zip"}) EXPECT_TRUE(check_file_name(bad).has_value()) << bad;
  // The existence test runs in the same shell line as the packing and after the cd, so it looks in
  // the right folder. With -a, tar picks the compression from the archive's suffix.
  EXPECT_EQ(compress_command_line("/home/u", {"a b", "-x"}, "out.tar.gz", ArchiveKind::Tar),
            "cd -- '/home/u' || exit 1; if [ -e 'out.tar.gz' ]; then echo 'out.tar.gz already exists' >&2; exit 1; "
            "fi; tar -caf './out.tar.gz' 'a b' './-x'");
  // mkdir runs without -p, so it fails if the folder has appeared in the meantime, and && then
  // keeps tar from unpacking into somebody else's files.
  EXPECT_EQ(extract_command_line("/home/u", "-v.tar", "-v", ArchiveKind::Tar),
            "cd -- '/home/u' && mkdir './-v' && tar -xf './-v.tar' -C './-v'");
}

// The sizes 262144 and 262145 end a file exactly on a 256 KiB edge and one byte past it. For these
// only the length of the answer is checked; the values are checked for the empty file and "abc".
TEST(Sha256File, HashesEmptyBlockEdgesAndRefusesWhatIsNotAFile) {
  test::TempDir dir;
  struct Case {
    std::size_t size;
  } sizes[] = {{0}, {262144}, {262145}};
  for (const auto& c : sizes) {
    const auto p = dir.path() / ("f" + std::to_string(c.size));
    test::write_file(p, std::string(c.size, 'z'));
    auto h = sha256_file(p.string());
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h->size(), 64u);
    if (c.size == 0) {
      EXPECT_EQ(*h, kEmptySha);
    }
  }
  test::write_file(dir.path() / "abc", "abc");
  EXPECT_EQ(*sha256_file((dir.path() / "abc").string()), kAbcSha);
  auto missing = sha256_file((dir.path() / "none").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(format_core_error(missing.error()).find("(os error 2)"), std::string::npos);
  // A FIFO with no writer would block a plain open: refused at once.
  const auto fifo = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(sha256_file(fifo.string()).ok());
  // A folder can be opened for reading but has no bytes to hash, so it is refused as well.
  EXPECT_FALSE(sha256_file(dir.path().string()).ok());
}

// Forwards to the real connection; exec runs `replacement` instead when set.
class ExecOverride final : public test::ForwardingTransport {
 public:
  // An empty replacement means that commands go through unchanged.
  ExecOverride(std::unique_ptr<Transport> real, std::string replacement)
      : ForwardingTransport(std::move(real)), replacement_(std::move(replacement)) {}
  // Counted before forwarding, so an attempt that fails counts too. The checksum tests use this to
  // tell a hash made on the server from one made over a download.
  Result<std::uint64_t> download(const std::string& r, const std::string& l, const ProgressFn& f) override {
    ++downloads;
    return ForwardingTransport::download(r, l, f);
  }
  // The replacement still runs on the real server, so a test chooses the output and exit status
  // while the channel, the signals and the error handling stay real.
  Result<ExecOutput> exec(const std::string& c) override {
    return real().exec(replacement_.empty() ? c : replacement_);
  }
  Result<int> exec_stream(const std::string& c, const ExecStream& s) override {
    return real().exec_stream(replacement_.empty() ? c : replacement_, s);
  }
  int downloads = 0;

 private:
  std::string replacement_;
};

// Joins the dispatcher harness with a real SFTP server. Tests put files under "w" on the server,
// open a session, send commands by name as the user interface would, and then look at the server's
// files directly on disk.
class ServerTools : public ::testing::Test, protected test_harness::DispatchHarness {
 protected:
  // A session in the table over the fixture's server, exec optionally
  // replaced. With settings, other connections can be made from them (the
  // console makes one of its own); without, everything runs on this one.
  std::uint32_t open(const std::string& replacement = "", bool with_settings = false) {
    // The session is filled in completely before it goes into the table, from where commands find
    // it by id.
    auto s = std::make_shared<Session>(sessions.take_next_id());
    if (with_settings) s->config->store(fx.config());
    auto t = std::make_unique<ExecOverride>(fx.connect(), replacement);
    // A plain pointer kept for reading the download count; the session owns the transport. A later
    // open() points it at the newer one.
    last = t.get();
    s->transport = std::move(t);
    // Copied out first, because the session pointer is moved away on the next line.
    const auto id = s->id;
    sessions.insert(std::move(s));
    return id;
  }
  test_harness::Answer compress(std::uint32_t id, json names, const std::string& archive) {
    return call("remote_compress", {{"sessionId", id}, {"dir", fx.path("w")}, {"names", names}, {"archive", archive}});
  }
  test_harness::Answer extract(std::uint32_t id, const std::string& name) {
    return call("remote_extract", {{"sessionId", id}, {"dir", fx.path("w")}, {"name", name}});
  }

  // The console's output of one run so far: standard output, standard
  // error and the bytes reported cut.
  struct Printed {
    std::string out, err;
    std::uint64_t cut = 0;
    std::size_t events = 0;
    std::size_t largest = 0;
  };
  // Builds the whole picture anew from the recorded events at each call, so it can be asked again
  // while the command is still running. Events of other runs are skipped by their run id.
  Printed printed(const std::string& run_id) {
    Printed p;
    for (const auto& [name, e] : shell.events_named("console")) {
      if (e["runId"] != run_id) continue;
      ++p.events;
      p.cut += e["cut"].get<std::uint64_t>();
      std::size_t size = 0;
      for (const auto& part : e["parts"]) {
        const auto text = part["text"].get<std::string>();
        (part["err"].get<bool>() ? p.err : p.out) += text;
        // Both streams count towards one size, because the limit holds for the event as a whole.
        size += text.size();
      }
      p.largest = std::max(p.largest, size);
    }
    return p;
  }
  // Waits (at most 20 s) until the run printed `text` on standard output.
  bool printed_soon(const std::string& run_id, const std::string& text) {
    for (int i = 0; i < 400; ++i) {
      if (printed(run_id).out.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Declared here so that it outlives the opening of any session: open() takes both its connection
  // and its settings from it.
  SftpFixture fx;
  ExecOverride* last = nullptr;
};

TEST_F(ServerTools, CompressThenExtractRoundTripsAwkwardNames) {
  const std::string names[] = {"it's.txt", "two words.txt", "-dash.txt"};
  for (const auto& n : names) fx.put("w/" + n, "content of " + n);
  fx.put("w/sub dir/inner.txt", "inner");
  const auto id = open();
  for (const char* archive : {"pack.zip", "pack.tar.gz", "pack.tar"}) {
    SCOPED_TRACE(archive);
    auto r = compress(id, json{names[0], names[1], names[2], "sub dir"}, archive);
    ASSERT_TRUE(r.ok) << r.value.dump();
    auto x = extract(id, archive);
    ASSERT_TRUE(x.ok) << x.value.dump();
    EXPECT_EQ(x.value["folder"], "pack") << "first extraction into the stem";
    for (const auto& n : names) EXPECT_EQ(test::read_file(fs::path(fx.path("w/pack")) / n), "content of " + n);
    EXPECT_EQ(test::read_file(fs::path(fx.path("w/pack/sub dir/inner.txt"))), "inner");
    // Frees the stem for the next kind; otherwise the second archive would unpack into "pack (2)"
    // and the folder check would fail.
    fs::remove_all(fx.path("w/pack"));
  }
}

// Every name of the hostile table, and names each tool reads as more than a
// name (unzip's patterns, tar's host:file), packed and unpacked under its own
// name with every kind; the markers show that no part of a name ran.
TEST_F(ServerTools, HostileNamesPackAndUnpackAsThemselvesAndRunNothing) {
  std::vector<std::string> names = test::hostile_names();
  for (const char* extra : {"host:file", "x[1]", "q?*", "$(touch mark1)", "`touch mark2`", "; touch mark3 #"})
    names.emplace_back(extra);
  const auto id = open();
  int i = 0;
  for (const std::string& n : names) {
    for (const char* suffix : {".zip", ".tar.gz", ".tar"}) {
      SCOPED_TRACE(n + suffix);
      // Each name and kind gets a folder of its own, so the only clash with the stem is the packed
      // item itself, which is why extraction lands in " (2)".
      const std::string sub = "w/" + std::to_string(i++);
      fx.put(sub + "/" + n, "content of " + n);
      // Files a pattern or a host part of the name would pick instead.
      fx.put(sub + "/x1.zip", "not this one");
      // As a pattern, "q?*.zip" would match this file, just as "x[1].zip" would match x1.zip
      // above.
      fx.put(sub + "/qab.zip", "nor this one");
      const std::string dir = fx.path(sub);
      auto packed =
          call("remote_compress", {{"sessionId", id}, {"dir", dir}, {"names", json{n}}, {"archive", n + suffix}});
      // Recorded without ending the test, so one bad name doesn't hide the results of the rest.
      if (!packed.ok) {
        ADD_FAILURE() << "compress: " << packed.value.dump();
        continue;
      }
      auto x = call("remote_extract", {{"sessionId", id}, {"dir", dir}, {"name", n + suffix}});
      if (!x.ok) {
        ADD_FAILURE() << "extract: " << x.value.dump();
        continue;
      }
      EXPECT_EQ(x.value["folder"], n + " (2)") << "the item itself holds the stem";
      EXPECT_EQ(x.value["unkept"], json::array());
      EXPECT_EQ(test::read_file(fs::path(dir) / (n + " (2)") / n), "content of " + n);
      EXPECT_EQ(test::read_file(fs::path(dir) / "x1.zip"), "not this one");
    }
  }
  // A command hidden in a name could have run in the working folder, in its parent or in the
  // folder the server started in, so the markers are looked for in all of them.
  for (const char* mark : {"mark1", "mark2", "mark3"}) {
    EXPECT_FALSE(fs::exists(fx.path("w/") + mark)) << mark;
    for (int k = 0; k < i; ++k) EXPECT_FALSE(fs::exists(fx.path("w/" + std::to_string(k) + "/") + mark)) << mark;
    EXPECT_FALSE(fs::exists(fs::path(fx.dir.path()) / mark)) << mark;
  }
}

// Followed instead of stored, "up" would pack the folder into itself and "root" would pull in the
// whole file system.
TEST_F(ServerTools, ArchivesStoreLinksAsLinks) {
  fx.put("w/sel/a.txt", "a");
  const auto id = open();
  auto ln =
      call("remote_exec", {{"sessionId", id}, {"cmd", "cd '" + fx.path("w/sel") + "' && ln -s .. up && ln -s / root"}});
  ASSERT_TRUE(ln.ok && ln.value["exit_code"] == 0) << ln.value.dump();
  for (const char* archive : {"sel.zip", "sel.tar.gz"}) {
    SCOPED_TRACE(archive);
    ASSERT_TRUE(compress(id, json{"sel"}, archive).ok);
    auto x = extract(id, archive);
    ASSERT_TRUE(x.ok) << x.value.dump();
    const fs::path out = fs::path(fx.path("w")) / x.value["folder"].get<std::string>() / "sel";
    EXPECT_EQ(fs::read_symlink(out / "up"), "..");
    EXPECT_EQ(fs::read_symlink(out / "root"), "/");
    std::size_t entries = 0;
    // The walk doesn't enter links; the limit of 100 keeps it short if a link was unpacked as a
    // real folder tree.
    for (auto it = fs::recursive_directory_iterator(out); it != fs::recursive_directory_iterator() && entries < 100;
         ++it)
      ++entries;
    EXPECT_EQ(entries, 3u) << "a.txt and the two links, nothing they point at";
  }
}

// unzip writes a control character in a name as a caret and a letter: a newline (10) becomes ^J
// and a tab (9) becomes ^I. The file "c^Jd.txt" really has a caret in its name and so must not be
// reported.
TEST_F(ServerTools, ExtractReportsTheNamesUnzipCouldNotKeep) {
  fx.put("w/nl/a\nb.txt", "newline");
  fx.put("w/nl/tab\there.txt", "tab");
  fx.put("w/nl/c^Jd.txt", "a caret is only a caret");
  fx.put("w/nl/plain.txt", "plain");
  const auto id = open();
  ASSERT_TRUE(compress(id, json{"nl"}, "nl.zip").ok);
  auto x = extract(id, "nl.zip");
  ASSERT_TRUE(x.ok) << x.value.dump();
  EXPECT_EQ(x.value["folder"], "nl (2)");
  EXPECT_EQ(x.value["unkept"], (json{"nl/a^Jb.txt", "nl/tab^Ihere.txt"}));
  EXPECT_EQ(test::read_file(fs::path(fx.path("w/nl (2)/nl/plain.txt"))), "plain");
  // "nl" is the packed folder and "nl (2)" came from the zip, so the tar archive unpacks into "nl
  // (3)".
  ASSERT_TRUE(compress(id, json{"nl"}, "nl.tar").ok);
  auto t = extract(id, "nl.tar");
  ASSERT_TRUE(t.ok) << t.value.dump();
  EXPECT_EQ(t.value["unkept"], json::array()) << "tar keeps every name";
  EXPECT_EQ(test::read_file(fs::path(fx.path("w/nl (3)/nl/a\nb.txt"))), "newline");
}

TEST_F(ServerTools, ExtractPicksTheFirstFreeNumberedFolder) {
  fx.put("w/backup/x", "1");
  // A plain file in the way counts as taken just like a folder.
  fx.put("w/backup (2)", "a file clashes too");
  fx.put("w/a.txt", "a");
  const auto id = open();
  ASSERT_TRUE(compress(id, json{"a.txt"}, "backup.zip").ok);
  auto r = extract(id, "backup.zip");
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["folder"], "backup (3)");
  EXPECT_EQ(test::read_file(fs::path(fx.path("w/backup (3)/a.txt"))), "a");
}

TEST_F(ServerTools, AnExistingArchiveIsNeverOverwritten) {
  fx.put("w/a.txt", "a");
  fx.put("w/x.zip", "original bytes");
  const auto id = open();
  auto r = compress(id, json{"a.txt"}, "x.zip");
  EXPECT_FALSE(r.ok);
  // The same text that the shell line from compress_command_line prints on standard error when the
  // archive is already there.
  EXPECT_EQ(r.value, "x.zip already exists");
  EXPECT_EQ(test::read_file(fs::path(fx.path("w/x.zip"))), "original bytes");
}

// The name closes a quote, opens a command substitution and uses both a semicolon and backquotes,
// so a single slip in quoting would leave a marker file. It passes through all three tools:
// packing, unpacking and the checksum.
TEST_F(ServerTools, ANameHoldingShellSyntaxRunsNothing) {
  const std::string evil = "'$(touch pwned)'; touch pwned2 `touch pwned3`";
  fx.put("w/" + evil, "x");
  const auto id = open();
  auto r = compress(id, json{evil}, evil + ".tar");
  ASSERT_TRUE(r.ok) << r.value.dump();
  auto x = extract(id, evil + ".tar");
  ASSERT_TRUE(x.ok) << x.value.dump();
  EXPECT_EQ(x.value["folder"], evil + " (2)") << "the file itself holds the stem";
  EXPECT_EQ(test::read_file(fs::path(fx.path("w")) / (evil + " (2)") / evil), "x");
  auto sum = call("remote_checksum", {{"sessionId", id}, {"path", fx.path("w/" + evil)}});
  ASSERT_TRUE(sum.ok) << sum.value.dump();
  for (const char* p : {"pwned", "pwned2", "pwned3"}) {
    EXPECT_FALSE(fs::exists(fx.path("w/") + p)) << p;
    EXPECT_FALSE(fs::exists(fs::path(fx.dir.path()) / p)) << p;
  }
}

// The order of the checks is part of what is tested. The first row has a bad archive name and an
// empty list, and the name is reported.
TEST_F(ServerTools, CommandFailuresGiveTheUsersTexts) {
  const auto id = open();
  struct Case {
    const char* what;
    json args;
    const char* error;
  } cases[] = {
      {"bad archive name first",
       {{"names", json::array()}, {"archive", "a/b.zip"}},
       "“a/b.zip” isn't a valid file name"},
      {"empty list", {{"names", json::array()}, {"archive", "b.zip"}}, "Nothing to compress"},
      {"bad item", {{"names", json{".."}}, {"archive", "b.zip"}}, "“..” isn't a valid file name"},
      {"no kind",
       {{"names", json{"a"}}, {"archive", "b.rar"}},
       "Name the archive .tar.gz, .tar.xz, .tar.bz2, .tar or .zip"},
      {"unknown session", {{"sessionId", 999}, {"names", json{"a"}}, {"archive", "b.zip"}}, "not connected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json args = {{"sessionId", id}, {"dir", fx.path("w")}};
    // A row's own keys win, which is how the last one replaces the valid session id with 999.
    args.update(c.args);
    auto r = call("remote_compress", args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, c.error);
  }
  // Neither the session nor the kind of file is valid here; the kind is reported, so it is checked
  // before the session.
  auto r = call("remote_extract", {{"sessionId", 999}, {"dir", "/"}, {"name", "notes.txt"}});
  EXPECT_EQ(r.value, "Not an archive this can extract");
}

TEST_F(ServerTools, ACommandKilledByASignalIsAFailure) {
  // The shell kills itself, so there is no exit status and nothing on standard error to show.
  // Compressing then gives the general text, while remote_exec still answers, with -1 as the code.
  const auto id = open("kill -9 $$");
  fx.put("w/a.txt", "a");
  auto r = compress(id, json{"a.txt"}, "k.zip");
  EXPECT_FALSE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value, "the command failed");
  auto exec = call("remote_exec", {{"sessionId", id}, {"cmd", "anything"}});
  ASSERT_TRUE(exec.ok) << exec.value.dump();
  EXPECT_EQ(exec.value["exit_code"], -1);
}

TEST(ConsoleOutput, KeepsCharactersWholeAcrossReadsAndBoundsWhatWaits) {
  // At most 8 bytes may wait to be taken. Stream 0 is standard output and stream 1 is standard
  // error, and each keeps its own unfinished character, so the "e" on stream 1 doesn't disturb the
  // \xc3 waiting on stream 0.
  ConsoleOutput o(8);
  o.add(0, "caf\xc3");
  o.add(1, "e\n");
  o.add(0, "\xa9!");
  EXPECT_EQ(o.take(false), (json{{"parts",
                                  {{{"err", false}, {"text", "caf"}},
                                   {{"err", true}, {"text", "e\n"}},
                                   {{"err", false}, {"text", "\xc3\xa9!"}}}},
                                 {"cut", 0}}))
      << "the cut sequence waits for its end, which the next read of its stream brings";
  EXPECT_TRUE(o.take(false).is_null()) << "nothing new";
  // Passing true to take means that no more will come, so the unfinished \xe2\x82 is given out as
  // a replacement character instead of being held back.
  o.add(0, "\xff ok \xe2\x82");
  EXPECT_EQ(o.take(true)["parts"], (json{{{"err", false}, {"text", "\xef\xbf\xbd ok \xef\xbf\xbd"}}}))
      << "a bad byte, and a sequence the end cut off, show as U+FFFD";
  // Ten times 10 bytes make 100, of which the last 8 stay and 92 are counted as cut. The last
  // round is i = 9, so what remains belongs to standard error.
  for (int i = 0; i < 10; ++i) o.add(i % 2, "0123456789");
  const json kept = o.take(false);
  EXPECT_EQ(kept["cut"], 92);
  EXPECT_EQ(kept["parts"], (json{{{"err", true}, {"text", "23456789"}}}));
  // These are 10 bytes: "x" and three characters of 3 bytes each. Keeping the last 8 would start
  // inside the first of the three, so that one goes completely, leaving 6 bytes and a cut of 4.
  o.add(0, "x\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac");
  EXPECT_EQ(o.take(false), (json{{"parts", {{{"err", false}, {"text", "\xe2\x82\xac\xe2\x82\xac"}}}}, {"cut", 4}}))
      << "the kept text starts on a character, not inside one";
}

TEST_F(ServerTools, ConsoleOutputArrivesWhileTheCommandRunsAndTheSessionStaysFree) {
  fx.make_dir("w");
  // Opened with settings, so the console can make a connection of its own and leave the session's
  // free for the listing below.
  const auto id = open("", true);
  const std::string go = fx.path("w/go");
  // The command waits for the file "go", which the test creates once it has seen enough. The count
  // of 600 rounds of 0.05 s ends it after about 30 s if the test stops early.
  auto running = send("console_run", {{"sessionId", id},
                                      {"runId", "r1"},
                                      {"cmd", "echo started; echo warn >&2; i=0; while [ ! -e '" + go +
                                                  "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done; "
                                                  "echo finished; exit 3"}});
  ASSERT_TRUE(printed_soon("r1", "started\n"));
  // Browsing goes on while the command runs on a connection of its own.
  auto listing = call("list_remote", {{"sessionId", id}, {"path", fx.path("w")}});
  EXPECT_TRUE(listing.ok) << listing.value.dump();
  // A wait of zero only asks for the state: the listing was answered while this command was still
  // unfinished.
  EXPECT_EQ(running.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the command still runs";
  EXPECT_EQ(printed("r1").out, "started\n");
  EXPECT_EQ(printed("r1").err, "warn\n");
  fx.put("w/go", "");
  ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto end = running.get();
  EXPECT_EQ(end.value, (json{{"exit_code", 3}}));
  EXPECT_EQ(printed("r1").out, "started\nfinished\n");
  // The kept connection serves the next command.
  EXPECT_EQ(call("console_run", {{"sessionId", id}, {"runId", "r2"}, {"cmd", "echo again"}}).value,
            (json{{"exit_code", 0}}));
  EXPECT_EQ(printed("r2").out, "again\n");
}

TEST_F(ServerTools, ConsoleStopEndsTheCommandOnTheServer) {
  fx.make_dir("w");
  const std::string pidfile = fx.path("w/pid");
  // Stopping has to work in both arrangements, and the session must stay usable even when the
  // stopped command ran on its only connection.
  for (bool own_connection : {true, false}) {
    SCOPED_TRACE(own_connection ? "own connection" : "the session's connection");
    // Otherwise the second turn could read the process id left by the first.
    fs::remove(pidfile);
    const auto id = open("", own_connection);
    // The shell writes its own id and then becomes sleep through exec, so the id in the file is
    // that of the process to be stopped.
    auto running = send("console_run",
                        {{"sessionId", id}, {"runId", "s1"}, {"cmd", "echo $$ > '" + pidfile + "'; exec sleep 600"}});
    for (int i = 0; i < 400 && test::read_file(pidfile).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const pid_t pid = std::atoi(test::read_file(pidfile).c_str());
    // Checked before any kill: with 0, the probe below would ask about the test's own process
    // group.
    ASSERT_GT(pid, 0);
    EXPECT_EQ(call("console_stop", {{"runId", "s1"}}).value, true);
    ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(running.get().value, (json{{"stopped", true}}));
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
      // Signal 0 sends nothing and only asks whether the process exists. Only ESRCH means it is
      // gone; a refusal for lack of rights would mean it is still there. This works because the
      // server runs on the same machine.
      gone = ::kill(pid, 0) != 0 && errno == ESRCH;
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(gone) << "the server ended the command";
    EXPECT_EQ(call("console_stop", {{"runId", "s1"}}).value, false) << "nothing runs under that id any more";
    EXPECT_EQ(call("console_run", {{"sessionId", id}, {"runId", "s2"}, {"cmd", "true"}}).value,
              (json{{"exit_code", 0}}))
        << "the connection works after the stop";
  }
  auto none = call("console_run", {{"sessionId", 999}, {"runId", "s3"}, {"cmd", "true"}});
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.value, "not connected");
}

TEST_F(ServerTools, ConsoleSendsFastOutputInBoundedPiecesAndCountsWhatItCut) {
  const auto id = open("", true);
  // Far more output than the console passes on at this speed, so some of it has to be cut, which
  // the check for a cut above zero confirms.
  constexpr std::uint64_t kTotal = 40'000'000;
  auto end = call(
      "console_run",
      {{"sessionId", id}, {"runId", "y1"}, {"cmd", "head -c " + std::to_string(kTotal) + " /dev/zero | tr '\\0' y"}});
  EXPECT_EQ(end.value, (json{{"exit_code", 0}}));
  const Printed p = printed("y1");
  EXPECT_LE(p.largest, kMaxEventBytes);
  // Each byte is a plain "y", so no replacement characters can change the length and the sum must
  // come out exactly.
  EXPECT_EQ(p.out.size() + p.cut, kTotal) << "every byte shown or counted as cut";
  EXPECT_GT(p.cut, 0u);
  EXPECT_EQ(p.out.find_first_not_of('y'), std::string::npos);
}

TEST_F(ServerTools, ServerChecksumsMatchLocalOnesAndBadAnswersFallBackToDownload) {
  fx.put("w/abc", "abc");
  fx.put("w/empty", "");
  // The leading dash would be read as an option if the path reached the tool as a bare name.
  fx.put("w/-lead", "abc");
  {
    const auto id = open();
    for (const auto& [rel, hash] : {std::pair{"w/abc", kAbcSha}, {"w/empty", kEmptySha}, {"w/-lead", kAbcSha}}) {
      SCOPED_TRACE(rel);
      auto r = call("remote_checksum", {{"sessionId", id}, {"path", fx.path(rel)}});
      ASSERT_TRUE(r.ok) << r.value.dump();
      EXPECT_EQ(r.value, (json{{"hash", hash}, {"method", "server"}}));
      auto local = call("local_checksum", {{"path", fx.path(rel)}});
      EXPECT_EQ(local.value, (json{{"hash", hash}, {"method", "local"}}));
    }
    // Still zero after three checksums: none of them fetched the file.
    EXPECT_EQ(last->downloads, 0);
  }
  // Answers that are not exactly one 64-digit word: hashed over a download.
  for (const char* wrapper :
       {"printf '%063d  x\\n' 0", "printf '%065d  x\\n' 0", "printf 'zz%062d  x\\n' 0", "echo; exit 3", "kill -9 $$"}) {
    SCOPED_TRACE(wrapper);
    // The rows give 63 digits, 65 digits, 64 characters of which two aren't hex digits, an empty
    // line with exit status 3, and a killed shell. None may be taken for a hash.
    const auto id = open(wrapper);
    auto r = call("remote_checksum", {{"sessionId", id}, {"path", fx.path("w/abc")}});
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value, (json{{"hash", kAbcSha}, {"method", "download"}}));
    // Exactly one download, on the same session, so the bad answer led to one fallback and no
    // repeats.
    EXPECT_EQ(last->downloads, 1);
  }
  // sha256sum puts a backslash before the hash when it had to escape the file name. After the C++
  // and shell quoting, printf prints one backslash and then the hash.
  const auto id = open("printf '\\\\%s  x\\n' " + std::string(kAbcSha));
  auto r = call("remote_checksum", {{"sessionId", id}, {"path", fx.path("w/abc")}});
  EXPECT_EQ(r.value, (json{{"hash", kAbcSha}, {"method", "server"}})) << "a leading backslash is dropped";
  // With no file there is neither a hash from the server nor anything to download, so the fallback
  // ends in an error too.
  auto missing = call("remote_checksum", {{"sessionId", open()}, {"path", fx.path("w/none")}});
  EXPECT_FALSE(missing.ok);
}

}  // namespace
}  // namespace wendrel::app
