// The deleting half of a move against the real sshd: a source that changed
// after its copy began stays, as does one whose copy at the destination does
// not have its size; the rest of the tree moves.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ops/tree_move.h"
#include "ops/walkers.h"
#include "support/forwarding_transport.h"
#include "support/sftp_fixture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace wendrel {
namespace {

// After copying the file named `touch`, changes what the move read: the
// local source for an upload, the remote source for a download. With
// `shorten`, the copy at the destination is cut instead.
class Meddling : public test::ForwardingTransport {
 public:
  Meddling(std::unique_ptr<Transport> real, std::string touch, bool shorten, const test::SftpFixture& fx)
      : ForwardingTransport(std::move(real)), touch_(std::move(touch)), shorten_(shorten), fx_(fx) {}
  Result<std::uint64_t> upload(const std::string& l, const std::string& r, const ProgressFn& f,
                               const TransferOptions& o) override {
    auto sent = real().upload(l, r, f, o);
    if (sent && fs::path(l).filename() == touch_) {
      if (shorten_) fs::resize_file(r, 1);  // the server's folder is on this machine too
      else std::ofstream(l, std::ios::app) << " and more";
    }
    return sent;
  }
  Result<std::uint64_t> download(const std::string& r, const std::string& l, const ProgressFn& f) override {
    auto got = real().download(r, l, f);
    if (got && fs::path(r).filename() == touch_) {
      if (shorten_) fs::resize_file(l, 1);
      else fx_.put(fs::relative(r, fx_.dir.path()).string(), "changed on the server meanwhile");
    }
    return got;
  }

 private:
  std::string touch_;
  bool shorten_;
  const test::SftpFixture& fx_;
};

struct Case {
  const char* label;
  bool upload;
  bool shorten;
};

class TreeMove : public ::testing::TestWithParam<Case> {};

TEST_P(TreeMove, KeepsTheSourceThatChangedOrDidNotArriveWhole) {
  const Case c = GetParam();
  test::SftpFixture fx;
  test::TempDir local{"wendrel-move-local"};
  const fs::path src_root = c.upload ? local.path() / "src" : fx.dir.path() / "src";
  for (const char* rel : {"a.txt", "sub/b.txt", "sub/c.txt"}) {
    if (c.upload) test::write_file(src_root / rel, std::string("contents of ") + rel);
    else fx.put(std::string("src/") + rel, std::string("contents of ") + rel);
  }
  Meddling conn(fx.connect(), "b.txt", c.shorten, fx);
  MoveRecord record;
  const TreeCallback callback = record.watch([](const TreeEvent&) { return true; });
  const std::string local_folder = (local.path() / (c.upload ? "src" : "dst")).string();
  const std::string remote_folder = fx.path(c.upload ? "dst" : "src");
  auto copied = c.upload ? upload_tree(conn, local_folder, remote_folder, {}, OverwriteMode::Overwrite, callback)
                         : download_tree(conn, remote_folder, local_folder, {}, OverwriteMode::Overwrite, callback);
  ASSERT_TRUE(copied.ok()) << format_core_error(copied.error());

  const MoveOutcome out = finish_folder_move(conn, record, c.upload, local_folder, remote_folder, {});
  EXPECT_EQ(out.removed, 2u);
  EXPECT_EQ(out.kept, 1u);
  EXPECT_EQ(out.kept_names, std::vector<std::string>{"sub/b.txt"});
  EXPECT_FALSE(fs::exists(src_root / "a.txt"));
  EXPECT_FALSE(fs::exists(src_root / "sub/c.txt"));
  ASSERT_TRUE(fs::is_regular_file(src_root / "sub/b.txt"));
  EXPECT_NE(test::read_file(src_root / "sub/b.txt").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Sshd, TreeMove,
                         ::testing::Values(Case{"UploadSourceChanged", true, false},
                                           Case{"DownloadSourceChanged", false, false},
                                           Case{"UploadArrivedShort", true, true},
                                           Case{"DownloadArrivedShort", false, true}),
                         [](const auto& test_case) { return std::string(test_case.param.label); });

}  // namespace
}  // namespace wendrel
