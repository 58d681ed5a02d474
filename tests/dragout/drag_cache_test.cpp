// prepare_drag_out against a real sshd: where the copies go, when a copy is
// used again without asking the server, and what a failed download leaves.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "dragout/drag_cache.h"
#include "support/temp_dir.h"
#include "viewers/viewer_rig.h"

namespace fs = std::filesystem;

namespace wendrel::app {
namespace {

using nlohmann::json;
using test::read_file;
using viewer_rig::ViewerRig;

// Checks what prepare_drag_out puts on disk and answers, by calling it over a real session and
// then reading the copies back. SetUp opens the session that prepare uses unless a case names
// another. The cases remove or change a file on the server between two calls, so the second answer
// shows whether the copy was used again or fetched anew. The size in the request decides that, so
// each case must state it deliberately.
class DragCache : public ViewerRig {
 protected:
  void SetUp() override { id = open(); }
  void TearDown() override { remove_private_temp_dir(); }

  // Builds the request from paths relative to the server's test folder. A session of 0 stands for
  // the one opened in SetUp, so 0 itself cannot be tested through this helper.
  test_harness::Answer prepare(const std::vector<std::pair<std::string, std::uint64_t>>& files,
                               std::uint32_t session = 0) {
    json list = json::array();
    for (const auto& [rel, size] : files) list.push_back({{"path", fx.path(rel)}, {"size", size}});
    return call("prepare_drag_out", {{"sessionId", session ? session : id}, {"files", list}});
  }
  std::uint32_t id = 0;
};

TEST_F(DragCache, CopiesGoIntoOneFolderPerSessionAndPathUnderTheirOwnNames) {
  fx.make_dir("one");
  fx.make_dir("two");
  fx.put("one/same.txt", "first file");
  fx.put("two/same.txt", "the second file");
  // The sizes are the byte counts of the two texts, 10 and 15. Both files have the same name, so a
  // cache keyed by name alone would let one overwrite the other.
  auto r = prepare({{"one/same.txt", 10}, {"two/same.txt", 15}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  ASSERT_EQ(r.value.size(), 2u);
  const std::string a = r.value[0].get<std::string>(), b = r.value[1].get<std::string>();
  EXPECT_EQ(a, temp_folder() + "/" + drag_cache_folder(id, fx.path("one/same.txt")) + "/same.txt");
  EXPECT_EQ(fs::path(a).parent_path().parent_path().filename().string(), "wendrel-drag-" + std::to_string(::getpid()));
  EXPECT_NE(fs::path(a).parent_path(), fs::path(b).parent_path());
  EXPECT_EQ(fs::path(b).filename(), "same.txt");
  EXPECT_EQ(read_file(a), "first file");
  EXPECT_EQ(read_file(b), "the second file");
  // The same path in another session is another copy.
  const std::uint32_t other = open();
  auto again = prepare({{"one/same.txt", 10}}, other);
  ASSERT_TRUE(again.ok) << again.value.dump();
  EXPECT_NE(again.value[0], r.value[0]);
  // The 17 characters after the process id are the slash and a 16-character folder name. With a
  // four-digit process id the whole is 13 + 4 + 17 = 34 characters.
  EXPECT_EQ(drag_cache_folder(id, "/x").size(),
            std::string("wendrel-drag-").size() + std::to_string(::getpid()).size() + 17);
}

TEST_F(DragCache, ACopyOfTheListedSizeIsUsedAgainWithoutAskingTheServer) {
  fx.put("kept.txt", "12345");
  auto first = prepare({{"kept.txt", 5}});
  ASSERT_TRUE(first.ok) << first.value.dump();
  // Gone from the server: only the cache can answer now.
  fs::remove(fx.path("kept.txt"));
  auto second = prepare({{"kept.txt", 5}});
  ASSERT_TRUE(second.ok) << second.value.dump();
  EXPECT_EQ(second.value, first.value);
  EXPECT_EQ(read_file(second.value[0].get<std::string>()), "12345");
}

TEST_F(DragCache, AnotherSizeFetchesAgainAndAFailedFetchLeavesTheOldCopyAndNoPartialFile) {
  fx.put("grows.txt", "12345");
  auto first = prepare({{"grows.txt", 5}});
  ASSERT_TRUE(first.ok) << first.value.dump();
  const std::string copy = first.value[0].get<std::string>();
  fs::remove(fx.path("grows.txt"));
  // Size 9 does not match the 5-byte copy, so the server is asked, and the file is gone there.
  auto failed = prepare({{"grows.txt", 9}});
  EXPECT_FALSE(failed.ok);
  EXPECT_FALSE(failed.value.get<std::string>().empty());
  EXPECT_EQ(read_file(copy), "12345");
  for (const auto& p : temp_entries()) EXPECT_EQ(p.find(".part"), std::string::npos) << p;
  fx.put("grows.txt", "123456789");
  auto refetched = prepare({{"grows.txt", 9}});
  ASSERT_TRUE(refetched.ok) << refetched.value.dump();
  // Reads through the path of the first answer, so the new download must have replaced the old
  // copy in place.
  EXPECT_EQ(read_file(copy), "123456789");
}

TEST_F(DragCache, AFailureStopsTheCallAndKeepsTheCopiesMadeBeforeIt) {
  fx.put("ok.txt", "fine");
  auto r = prepare({{"ok.txt", 4}, {"missing.txt", 3}});
  EXPECT_FALSE(r.ok);
  // The first copy is there for the next try.
  fs::remove(fx.path("ok.txt"));
  auto again = prepare({{"ok.txt", 4}});
  ASSERT_TRUE(again.ok) << again.value.dump();
  EXPECT_EQ(read_file(again.value[0].get<std::string>()), "fine");
}

TEST_F(DragCache, AnEmptyListAnswersAnEmptyListAndAnUnknownSessionIsNotConnected) {
  auto empty = prepare({});
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(empty.value, json::array());
  // The list is empty here too, so the session is checked even when there is nothing to fetch.
  auto none = prepare({}, id + 100);
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.value, "not connected");
}

}  // namespace
}  // namespace wendrel::app
