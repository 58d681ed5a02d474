// The reconnecting wrapper stands in for the back end everywhere the program
// holds a connection, so every Transport method must reach the transport it
// wraps, with its arguments, and hand back what that answered. A method the
// wrapper forgets to forward would silently fall back to the interface's
// default (a "not supported" answer, an empty listing, nothing at all).

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "connect/reconnecting_transport.h"
#include "transport/local_file.h"

namespace wendrel::test {
namespace {

// Records each call with its first argument and answers with values no
// default would give.
class RecordingTransport final : public Transport {
 public:
  // The defaulted comparison lets the test compare whole vectors of calls with EXPECT_EQ.
  struct Call {
    std::string method;
    std::string arg;
    bool operator==(const Call&) const = default;
  };
  // Holds only a reference, so the list belongs to the test and can be read and cleared while the
  // wrapper owns this transport.
  explicit RecordingTransport(std::vector<Call>& calls) : calls_(calls) {}

  // A mix of set and unset flags, so an all-false set of features from the wrapper would not pass
  // for this one.
  static constexpr TransportFeatures kFeatures{.chmod = true, .resume_upload = true, .ranges = true};
  // Not zero, so an answer of "nothing unusable" cannot be mistaken for the forwarded one.
  static constexpr std::size_t kUnusable = 7;

  TransportFeatures features() const override { return seen("features", {}, kFeatures); }
  Result<std::vector<FileEntry>> list(const std::string& path) override {
    return seen("list", path, std::vector<FileEntry>{entry("listed")});
  }
  Result<std::uint64_t> download(const std::string& remote, const std::string&, const ProgressFn&) override {
    // The numeric answers differ from method to method (11 here, 12 for upload, 13 for
    // resume_download), so a call handed on to the wrong method is noticed by its result too.
    return seen("download", remote, std::uint64_t{11});
  }
  // The options travel too: an in-place upload is named so.
  Result<std::uint64_t> upload(const std::string& local, const std::string&, const ProgressFn&,
                               const TransferOptions& options) override {
    // An upload of "un" with atomic_uploads off is logged as "un in place", which shows in the one
    // recorded string that the options arrived.
    return seen("upload", local + (options.atomic_uploads ? "" : " in place"), std::uint64_t{12});
  }
  Status mkdir(const std::string& path) override { return seen("mkdir", path, ok_status()); }
  Status remove_file(const std::string& path) override { return seen("remove_file", path, ok_status()); }
  Status remove_dir(const std::string& path) override { return seen("remove_dir", path, ok_status()); }
  Status rename(const std::string& from, const std::string&) override { return seen("rename", from, ok_status()); }
  Status chmod(const std::string& path, std::uint32_t) override { return seen("chmod", path, ok_status()); }
  Result<std::uint64_t> resume_download(const std::string& remote, const std::string&, std::uint64_t,
                                        const ProgressFn&) override {
    return seen("resume_download", remote, std::uint64_t{13});
  }
  Result<std::uint64_t> resume_upload(const std::string& local, const std::string&, const ProgressFn&) override {
    return seen("resume_upload", local, std::uint64_t{14});
  }
  Status keepalive() override { return seen("keepalive", {}, ok_status()); }
  Result<ExecOutput> exec(const std::string& command) override {
    // A non-zero exit code is still a successful Result: the command ran, and its code is part of
    // the answer the wrapper must hand back.
    return seen("exec", command, ExecOutput{.exit_code = 5, .stdout_text = "out", .stderr_text = ""});
  }
  Result<int> exec_stream(const std::string& command, const ExecStream&) override {
    return seen("exec_stream", command, 6);
  }
  Result<RemoteFileInfo> file_info(const std::string& remote) override {
    return seen("file_info", remote, RemoteFileInfo{.size = 15, .mtime = 16});
  }
  Result<std::uint64_t> read_range(const std::string& remote, LocalFile&, std::uint64_t, std::uint64_t,
                                   const ProgressFn&) override {
    return seen("read_range", remote, std::uint64_t{17});
  }
  Result<std::uint64_t> write_range(const std::string& local, const std::string&, std::uint64_t, std::uint64_t,
                                    const ProgressFn&) override {
    return seen("write_range", local, std::uint64_t{18});
  }
  Result<RangedUpload> begin_ranged_upload(const std::string& remote, const TransferOptions& options) override {
    // The fixed "t" in write_to does not follow from the remote path, so the test can tell that
    // this very answer came back.
    return seen("begin_ranged_upload", remote + (options.atomic_uploads ? "" : " in place"),
                RangedUpload{.target = remote, .write_to = "t", .atomic = true});
  }
  Status finish_ranged_upload(const RangedUpload& upload, std::optional<std::int64_t>) override {
    // The upload is a struct, so its target stands in for the first argument in the log.
    return seen("finish_ranged_upload", upload.target, ok_status());
  }
  // There is nothing to return, so the 0 only gives seen() a type to work with and is thrown away.
  void drop_ranged_upload(const RangedUpload& upload) override { seen("drop_ranged_upload", upload.target, 0); }
  Result<std::uint64_t> copy(const std::string& from, const std::string&) override {
    return seen("copy", from, std::uint64_t{19});
  }
  void close() override { seen("close", {}, 0); }
  Result<bool> folder_exists(const std::string& path) override { return seen("folder_exists", path, true); }
  Result<std::string> login_folder() override { return seen("login_folder", {}, std::string("/home/rec")); }
  // One of the const methods of the interface, and a reason why seen() must be const as well.
  std::size_t last_list_unusable() const override { return seen("last_list_unusable", {}, kUnusable); }
  Result<std::vector<FileEntry>> list_for_delete(const std::string& path) override {
    // The entry is named differently from the one list() gives, so falling back to a plain list
    // would show in the answer as well as in the log.
    return seen("list_for_delete", path, std::vector<FileEntry>{entry("for-delete")});
  }
  std::vector<ServerLeftover> take_leftovers() override {
    // One entry is enough to differ from an empty list of leftovers.
    return seen("take_leftovers", {}, std::vector<ServerLeftover>{{.temp = "/t", .target = "/x", .backup = ""}});
  }
  std::optional<RemoteFileInfo> download_source(const std::string& remote) const override {
    // The type is spelled out because seen() returns exactly the type of the answer it is given.
    return seen("download_source", remote, std::optional<RemoteFileInfo>(RemoteFileInfo{.size = 17, .mtime = 18}));
  }

  static FileEntry entry(const std::string& name) {
    FileEntry e;
    e.name = name;
    return e;
  }

 private:
  // Logs the call, then hands the answer back unchanged, with T taken from the answer. Being const
  // does not stop it from appending, since calls_ is a reference and the list behind it stays
  // writable.
  template <class T>
  T seen(const char* method, const std::string& arg, T answer) const {
    calls_.push_back({method, arg});
    return answer;
  }

  std::vector<Call>& calls_;
};

using Call = RecordingTransport::Call;

// Makes one wrapper over one RecordingTransport and runs a table of cases through it. Each case
// checks two things: that the answer came back, and that the wrapped transport logged exactly the
// expected call. A new Transport method needs an override above and a row in the table.
TEST(ReconnectingWrapper, ForwardsEveryTransportMethodWithItsArgumentsAndAnswer) {
  // Declared before the wrapper, so it is destroyed after it and the transport's reference stays
  // valid throughout.
  std::vector<Call> calls;
  int connections = 0;
  Connector connector = [&](const ConnectConfig&) -> Result<std::unique_ptr<Transport>> {
    // Counts how often the wrapper asks for a connection; the check at the end relies on it.
    ++connections;
    return std::unique_ptr<Transport>(std::make_unique<RecordingTransport>(calls));
  };
  auto made = connect_with_reconnect(ConnectConfig{}, connector);
  ASSERT_TRUE(made.ok()) << format_core_error(made.error());
  // The first star gives the unique_ptr inside the Result, the second the transport it owns.
  Transport& w = **made;
  // Returns true, which means carry on; a false would ask for the transfer to be cancelled.
  const ProgressFn progress = [](std::uint64_t, std::uint64_t) { return true; };
  // Never opened, since the recording read_range ignores it; it only fills the parameter.
  LocalFile into;
  // Set to false because the rows that pass no options show that uploads are atomic by default, so
  // a wrapper that dropped the options would log no " in place".
  const TransferOptions in_place{.atomic_uploads = false};
  const RangedUpload ranged{.target = "/ranged", .write_to = "/ranged.tmp", .atomic = true};

  // Each call through the wrapper, the call the wrapped transport must see
  // (the no-progress forms reach it as the transfers they are), and whether
  // the wrapper handed back the wrapped transport's answer.
  struct Case {
    const char* what;
    // Makes the call and checks its answer in one go. True means the wrapped transport's own value
    // came back, not merely that the call succeeded.
    std::function<bool()> call;
    Call expected;
  };
  // The lambdas capture the wrapper and the other locals by reference, so the table must not
  // outlive this test body.
  const std::vector<Case> cases = {
      {"features", [&] { return w.features() == RecordingTransport::kFeatures; }, {"features", ""}},
      {"list",
       [&] {
         auto r = w.list("/l");
         return r.ok() && r->at(0).name == "listed";
       },
       {"list", "/l"}},
      {"download",
       [&] {
         auto r = w.download("/d", "d", progress);
         return r.ok() && *r == 11;
       },
       {"download", "/d"}},
      {"upload",
       [&] {
         auto r = w.upload("u", "/u", progress);
         // No options are passed here, and the expected argument is a bare "u", so the default
         // must reach the transport as an atomic upload.
         return r.ok() && *r == 12;
       },
       {"upload", "u"}},
      {"download_no_progress",
       [&] {
         auto r = w.download_no_progress("/dn", "dn");
         // The 11 is the answer of download(), which shows that the short form ends up in the same
         // transfer.
         return r.ok() && *r == 11;
       },
       {"download", "/dn"}},
      {"upload_no_progress",
       [&] {
         auto r = w.upload_no_progress("un", "/un", in_place);
         // The expected "un in place" proves that the options survive the way through the short
         // form.
         return r.ok() && *r == 12;
       },
       {"upload", "un in place"}},
      {"mkdir", [&] { return w.mkdir("/m").ok(); }, {"mkdir", "/m"}},
      {"remove_file", [&] { return w.remove_file("/rf").ok(); }, {"remove_file", "/rf"}},
      {"remove_dir", [&] { return w.remove_dir("/rd").ok(); }, {"remove_dir", "/rd"}},
      {"rename", [&] { return w.rename("/from", "/to").ok(); }, {"rename", "/from"}},
      {"chmod", [&] { return w.chmod("/c", 0600).ok(); }, {"chmod", "/c"}},
      {"resume_download",
       [&] {
         auto r = w.resume_download("/rd2", "rd2", 0, progress);
         return r.ok() && *r == 13;
       },
       {"resume_download", "/rd2"}},
      {"resume_upload",
       [&] {
         auto r = w.resume_upload("ru", "/ru", progress);
         return r.ok() && *r == 14;
       },
       {"resume_upload", "ru"}},
      {"keepalive", [&] { return w.keepalive().ok(); }, {"keepalive", ""}},
      {"exec",
       [&] {
         auto r = w.exec("true");
         // Checks the code and the text, since a default ExecOutput could also count as a success.
         return r.ok() && r->exit_code == 5 && r->stdout_text == "out";
       },
       {"exec", "true"}},
      {"exec_stream",
       [&] {
         auto r = w.exec_stream("tail", ExecStream{});
         // The 6 is the exit code handed through; the empty ExecStream is fine because the
         // recording transport never calls into it.
         return r.ok() && *r == 6;
       },
       {"exec_stream", "tail"}},
      {"file_info",
       [&] {
         auto r = w.file_info("/fi");
         // Both fields are compared, and their values differ, so size and time cannot be swapped
         // unnoticed.
         return r.ok() && r->size == 15 && r->mtime == 16;
       },
       {"file_info", "/fi"}},
      {"read_range",
       [&] {
         auto r = w.read_range("/rr", into, 1, 2, progress);
         return r.ok() && *r == 17;
       },
       {"read_range", "/rr"}},
      {"write_range",
       [&] {
         auto r = w.write_range("wr", "/wr", 1, 2, progress);
         return r.ok() && *r == 18;
       },
       {"write_range", "wr"}},
      {"begin_ranged_upload",
       [&] {
         auto r = w.begin_ranged_upload("/bru", in_place);
         // Compares write_to rather than target, because target merely repeats the path that was
         // passed in.
         return r.ok() && r->write_to == "t";
       },
       {"begin_ranged_upload", "/bru in place"}},
      {"finish_ranged_upload",
       [&] { return w.finish_ranged_upload(ranged, 100).ok(); },
       {"finish_ranged_upload", "/ranged"}},
      {"drop_ranged_upload",
       [&] {
         w.drop_ranged_upload(ranged);
         // The method returns nothing, so the recorded call is the only evidence for this row.
         return true;
       },
       {"drop_ranged_upload", "/ranged"}},
      {"copy",
       [&] {
         auto r = w.copy("/cf", "/ct");
         return r.ok() && *r == 19;
       },
       {"copy", "/cf"}},
      {"folder_exists",
       [&] {
         auto r = w.folder_exists("/fe");
         // Needs the value as well as ok(): a successful "no" would mean that the transport's true
         // was lost.
         return r.ok() && *r;
       },
       {"folder_exists", "/fe"}},
      {"login_folder",
       [&] {
         auto r = w.login_folder();
         return r.ok() && *r == "/home/rec";
       },
       {"login_folder", ""}},
      {"last_list_unusable",
       [&] { return w.last_list_unusable() == RecordingTransport::kUnusable; },
       {"last_list_unusable", ""}},
      {"list_for_delete",
       [&] {
         auto r = w.list_for_delete("/lfd");
         return r.ok() && r->at(0).name == "for-delete";
       },
       {"list_for_delete", "/lfd"}},
      {"take_leftovers",
       [&] {
         auto r = w.take_leftovers();
         // The size is checked first, so an empty list fails the case instead of being read past
         // its end.
         return r.size() == 1 && r[0].target == "/x";
       },
       {"take_leftovers", ""}},
      {"download_source",
       [&] {
         auto r = w.download_source("/ds");
         // Tests that the optional holds a value before reading it, so an empty answer fails the
         // case cleanly.
         return r && r->size == 17 && r->mtime == 18;
       },
       {"download_source", "/ds"}},
      {"close",
       [&] {
         // The rows run in order on one shared wrapper, so with close last no other row depends on
         // what the wrapper does after it.
         w.close();
         return true;
       },
       {"close", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops what the previous row logged, along with anything logged while connecting, so the
    // comparison below sees this row's call alone.
    calls.clear();
    // EXPECT rather than ASSERT, so one broken method does not hide the results of the rows after
    // it.
    EXPECT_TRUE(c.call()) << "the wrapped transport's answer did not come back";
    // Comparing with a one-element list catches a call that never arrived, one that arrived twice,
    // and one that came with an extra ping.
    EXPECT_EQ(calls, std::vector<Call>{c.expected}) << "the call did not reach the wrapped transport once";
  }
  // The single connection is the one made by connect_with_reconnect at the start.
  EXPECT_EQ(connections, 1) << "answers that succeed never reconnect";
}

}  // namespace
}  // namespace wendrel::test
