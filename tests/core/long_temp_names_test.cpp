// The temporaries a download leaves when its process ends are found again
// and removed for names of any length: in the shortened form a long name's
// temporary has, and in the form an earlier run gave a name that fitted.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/records.h"
#include "support/hostile_names.h"
#include "support/temp_dir.h"
#include "transport/local_file.h"

namespace wendrel {
namespace {

namespace fs = std::filesystem;

// A process id that no process has now: a child's, once it has ended.
pid_t ended_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

enum class Sweep { OrphanList, ClearingTheRow, NextDownload };

TEST(LongTempNames, TheTemporariesOfAnEndedProcessAreFoundInEitherForm) {
  const std::string dead = std::to_string(ended_pid()), alive = std::to_string(::getppid());
  const struct Case {
    const char* label;
    std::string name;
  } names[] = {
      {"short", "dst.bin"},
      {"220 bytes: whole with a short tag, shortened with a long one", std::string(220, 'm')},
      {"ascii 255", test::long_names()[3].name},
      {"utf-8 255", test::long_names()[5].name},
  };
  for (const Sweep sweep : {Sweep::OrphanList, Sweep::ClearingTheRow, Sweep::NextDownload})
    for (const Case& c : names) {
      SCOPED_TRACE(std::string(c.label) + " / sweep " + std::to_string(static_cast<int>(sweep)));
      test::TempDir dir;
      const fs::path target = dir.path() / c.name;
      test::write_file(target, "the user's file");
      // What the ended process and a live one left, in the form each tag
      // gives, and for a name that fits whole also in the shortened form a
      // long tag gives it.
      std::vector<std::string> gone = {transfer_temp_leaf(c.name, dead + ".3")};
      if (c.name.size() == 220) gone.push_back("." + shortened_temp_stem(c.name) + ".wen-part." + dead + ".4");
      const std::string live = transfer_temp_leaf(c.name, alive + ".5");
      // Another file's temporary, of the same ended process.
      const std::string other = transfer_temp_leaf(c.name + "x", dead + ".6");
      for (const std::string& leaf : gone) test::write_file(dir.path() / leaf, "half");
      test::write_file(dir.path() / live, "half");
      test::write_file(dir.path() / other, "half");
      for (const std::string& leaf : gone) ASSERT_LE(leaf.size(), 255u);

      if (sweep == Sweep::OrphanList) {
        std::vector<std::string> found;
        for (const std::string& p : orphan_download_temps(target.string()))
          found.push_back(fs::path(p).filename().string());
        std::sort(found.begin(), found.end());
        std::sort(gone.begin(), gone.end());
        EXPECT_EQ(found, gone);
        continue;
      }
      if (sweep == Sweep::ClearingTheRow) remove_orphan_download_temps(target.string(), std::stol(dead));
      if (sweep == Sweep::NextDownload) {
        // The first download into the folder sweeps it (every file's).
        auto d = LocalDownload::start(target.string(), false);
        ASSERT_TRUE(d.ok());
        ASSERT_TRUE(d->finish(std::nullopt).ok());
      }
      std::vector<std::string> want = {c.name, live};
      if (sweep == Sweep::ClearingTheRow) want.push_back(other);
      std::sort(want.begin(), want.end());
      EXPECT_EQ(names_in(dir.path()), want);
    }
}

// A name longer than the disk takes (a server may hold one: S3 keys run to
// 1024 bytes) fails at the start, before any byte moves, and leaves nothing.
TEST(LongTempNames, ADownloadUnderANameTooLongForTheDiskFailsBeforeAnyByte) {
  test::TempDir dir;
  for (const bool resume : {false, true}) {
    auto d = LocalDownload::start((dir.path() / std::string(300, 'k')).string(), resume);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().os_code(), ENAMETOOLONG) << format_core_error(d.error());
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

}  // namespace
}  // namespace wendrel
