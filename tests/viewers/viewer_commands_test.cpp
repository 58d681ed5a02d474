// The viewer's remote commands through the dispatcher against a real sshd:
// texts of every size up to the back end's limit, UTF-8, pictures, and no
// temporary file left behind in any outcome.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/base64.h"
#include "base/result.h"
#include "support/temp_dir.h"
#include "viewers/download_for_view.h"
#include "viewers/image_base64.h"
#include "viewers/viewer_commands.h"
#include "viewers/viewer_rig.h"

namespace fs = std::filesystem;

namespace wendrel::app {
namespace {

using nlohmann::json;
using viewer_rig::ViewerRig;

// Every test starts with a session already open, and its number serves as the default for read().
class ViewerCommands : public ViewerRig {
 protected:
  void SetUp() override { id = open(); }
  // Session 0 means the fixture's own session; another number is sent as it is, which lets a test
  // name a session that doesn't exist.
  test_harness::Answer read(const char* command, const std::string& rel, std::uint32_t session = 0) {
    return call(command, {{"sessionId", session ? session : id}, {"path", fx.path(rel)}});
  }
  std::uint32_t id = 0;
};

TEST_F(ViewerCommands, RemoteTextsAreWholeUpToTheLimitAndRefusedPastIt) {
  // The limit itself is still shown and one byte more is refused.
  struct Case {
    std::uint64_t size;
    bool shown;
  } cases[] = {
      {0, true},       {1048576, true},  // the front-end's own limit goes by the listing, not here
      {1048577, true}, {kRemoteTextLimit, true}, {kRemoteTextLimit + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string text(c.size, 'a');
    // The two characters take 2 + 3 bytes and replace 5, so the text keeps its exact size. The
    // empty text has no room for them and is left alone.
    if (c.size > 10) text.replace(c.size / 2, 5, "\xc3\xa9\xe2\x82\xac");  // é€ in the middle
    fx.put("t.txt", text);
    auto r = read("remote_read_text", "t.txt");
    if (c.shown) {
      ASSERT_TRUE(r.ok) << r.value.dump().substr(0, 200);
      ASSERT_TRUE(r.value.is_string());
      // Compared inside EXPECT_TRUE so that a mismatch doesn't print megabytes of text.
      EXPECT_TRUE(r.value.get<std::string>() == text);
    } else {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.value, "file too large to view (>16 MiB)");
    }
    EXPECT_TRUE(temp_entries().empty());
  }
}

TEST_F(ViewerCommands, TextThatIsNotUtf8IsRefusedWhole) {
  // Three ways to break UTF-8: a lead byte followed by a plain letter, a text that ends inside a
  // character, and an encoded surrogate (U+D800). The first literal is split because "\xe9a" would
  // be read as one longer hex escape.
  for (const std::string& bytes : {std::string("\xe9"
                                               "a"),
                                   std::string("ok\xc3"), std::string("a\xed\xa0\x80z")}) {
    fx.put("latin1.txt", bytes);
    auto r = read("remote_read_text", "latin1.txt");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "stream did not contain valid UTF-8");
  }
  EXPECT_TRUE(temp_entries().empty());
}

TEST_F(ViewerCommands, RemotePicturesAsBase64AndTheLimit) {
  // The PNG signature holds both a CR LF and a lone LF, so a transfer that translated line ends
  // would change it.
  std::string picture = "\x89PNG\r\n\x1a\n";
  // 7 is odd, so i * 7 cut to a byte goes through all 256 values in every 256 steps.
  for (int i = 0; i < 3000; ++i) picture.push_back(static_cast<char>(i * 7));
  fx.put("p.png", picture);
  fx.put("empty.png", "");
  fx.put("big.png", "");
  // 1 MiB over the limit, made by extending the file without writing its data.
  fs::resize_file(fx.path("big.png"), 26u * 1024 * 1024);

  auto r = read("remote_read_image", "p.png");
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value, base64_encode(picture));
  r = read("remote_read_image", "empty.png");
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value, "");
  r = read("remote_read_image", "big.png");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "image too large to view (>25 MiB)");
  EXPECT_TRUE(temp_entries().empty());
}

TEST_F(ViewerCommands, FailuresLeaveNoTemporaryFile) {
  fx.put("x.txt", "x");
  fx.make_dir("folder");
  const std::string folder = temp_folder();
  // The error is compared as a beginning only. For the folder it is empty, so that row asks just
  // for a failure with some text and no leftover file.
  struct Case {
    const char* command;
    std::uint32_t session;
    std::string rel;
    std::string error_start;
  } cases[] = {
      {"remote_read_text", 99, "x.txt", "not connected"},
      {"remote_read_image", 99, "x.txt", "not connected"},
      {"remote_read_text", 0, "missing.txt", "protocol error: [SFTP(2)]"},
      {"remote_read_image", 0, "missing.png", "protocol error: [SFTP(2)]"},
      {"remote_read_text", 0, "folder", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.rel);
    auto r = read(c.command, c.rel, c.session);
    EXPECT_FALSE(r.ok);
    ASSERT_TRUE(r.value.is_string());
    EXPECT_EQ(r.value.get<std::string>().rfind(c.error_start, 0), 0u) << r.value;
    EXPECT_TRUE(temp_entries().empty());
  }
  // The copies are made in the private folder, never beside it.
  for (const auto& e : fs::directory_iterator(fs::path(folder).parent_path()))
    EXPECT_EQ(e.path().filename().string().rfind("wenview-", 0), std::string::npos) << e.path();
  // A session that is gone answers the same.
  call("disconnect", {{"sessionId", id}});
  EXPECT_EQ(read("remote_read_text", "x.txt").value, "not connected");
}

// A server whose file keeps growing while it is read: a viewer download
// must stop at its limit instead of filling the disk.
class EndlessFile : public Transport {
 public:
  // Counts the bytes over all downloads of this object, so the test sets it back to 0 before each
  // one it measures.
  std::uint64_t written = 0;
  TransportFeatures features() const override { return {}; }
  Result<std::vector<FileEntry>> list(const std::string&) override { return std::vector<FileEntry>{}; }
  // Writes blocks of 1 MiB and asks progress after each; an answer of false ends the download as
  // cancelled, with the partial file left for the caller to remove. The 4 GiB bound ends the loop
  // even if progress never refuses.
  Result<std::uint64_t> download(const std::string&, const std::string& local, const ProgressFn& progress) override {
    FILE* f = std::fopen(local.c_str(), "wb");
    if (!f) return CoreError::io_errno();
    const std::string block(1 << 20, 'a');
    // This total stays at 1000 while the count runs far past it, so a limit that trusted the
    // listed size would never stop the download.
    const std::uint64_t listed = 1000;  // what the listing said
    while (written < (std::uint64_t{4} << 30)) {
      std::fwrite(block.data(), 1, block.size(), f);
      written += block.size();
      if (!progress(written, listed)) {
        std::fclose(f);
        return CoreError::cancelled();
      }
    }
    std::fclose(f);
    return written;
  }
  Result<std::uint64_t> upload(const std::string&, const std::string&, const ProgressFn&,
                               const TransferOptions&) override {
    return 0;
  }
  Status mkdir(const std::string&) override { return {}; }
  Status remove_file(const std::string&) override { return {}; }
  Status remove_dir(const std::string&) override { return {}; }
  Status rename(const std::string&, const std::string&) override { return {}; }
  Status keepalive() override { return {}; }
  void close() override {}
};

TEST(ViewerDownload, StopsAFileThatGrowsPastTheLimit) {
  Sessions sessions;
  auto session = std::make_shared<Session>(sessions.take_next_id());
  auto endless = std::make_unique<EndlessFile>();
  // The session takes over the transport below; this plain pointer keeps the counter within reach
  // and is valid only while the session holds the object.
  EndlessFile* server = endless.get();
  session->transport = std::move(endless);
  sessions.insert(session);
  for (const auto& [limit, text] : {std::pair{kRemoteTextLimit, kRemoteTextTooLarge}, {kImageLimit, kImageTooLarge}}) {
    // Without the reset the second download would start from the count at which the first one
    // stopped.
    server->written = 0;
    ViewCopy copy = download_for_view(sessions, session->id, "/grows", {limit, text});
    EXPECT_FALSE(copy.file);
    EXPECT_EQ(copy.error, text);
    // A block is written before progress can refuse it, so one block over the limit is allowed:
    // with 25 MiB, the 26th block takes the count past the limit and is the last.
    EXPECT_LE(server->written, limit + (1 << 20));
  }
  // The whole command has to pass on the download's own message, not a general one about a
  // cancelled transfer.
  const Reply r = remote_read_text(sessions, session->id, "/grows");
  EXPECT_EQ(r.error, kRemoteTextTooLarge);
  // Nothing but the run's owner lock is left in the private folder.
  EXPECT_TRUE(viewer_rig::private_folder_entries().empty());
}

}  // namespace
}  // namespace wendrel::app
