// Listing remote folders against a real OpenSSH server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "sftp/filter_fixture.h"
#include "support/sftp_fixture.h"

namespace wendrel::test {
namespace {

namespace fs = std::filesystem;

std::map<std::string, FileEntry> by_name(const std::vector<FileEntry>& entries) {
  std::map<std::string, FileEntry> m;
  for (const auto& e : entries) m[e.name] = e;
  return m;
}

TEST(SftpListing, EmptyFolderIsAnEmptyListAndAMissingOneIsNoSuchFile) {
  SftpFixture fx;
  fx.make_dir("empty");
  auto t = fx.connect();
  auto empty = t->list(fx.path("empty"));
  ASSERT_TRUE(empty.ok()) << format_core_error(empty.error());
  EXPECT_TRUE(empty->empty());

  auto missing = t->list(fx.path("nope"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(format_core_error(missing.error()), "protocol error: [SFTP(2)] no such file");
}

TEST(SftpListing, EntriesCarryTypeSizeTimesPermsAndLinkTargets) {
  SftpFixture fx;
  fx.put("d/file.txt", std::string(1234, 'x'));
  fx.put("d/sub/inner", "12345");
  fx.put("d/back\\slash", "b");
  fx.put(std::string("d/bad\xff") + "name", "u");
  fs::create_directory_symlink(fx.path("d/sub"), fx.path("d/to_sub"));
  fs::create_symlink(fx.path("d/gone"), fx.path("d/dangling"));
  for (const char* l : {"d/to_sub", "d/dangling"}) give_to_test_user(fx.path(l));
  ::chmod(fx.path("d/file.txt").c_str(), 0640);
  struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
  ::utimensat(AT_FDCWD, fx.path("d/file.txt").c_str(), times, 0);
  struct stat sub {};
  ASSERT_EQ(::stat(fx.path("d/sub").c_str(), &sub), 0);
  auto t = fx.connect();

  // The link targets are looked up with or without a trailing "/" on the folder.
  for (const std::string& folder : {fx.path("d"), fx.path("d") + "/"}) {
    SCOPED_TRACE(folder);
    auto listed = t->list(folder);
    ASSERT_TRUE(listed.ok()) << format_core_error(listed.error());
    auto m = by_name(*listed);
    ASSERT_EQ(m.size(), 6u);
    EXPECT_FALSE(m.count(".") || m.count(".."));

    const FileEntry& f = m["file.txt"];
    EXPECT_FALSE(f.is_dir);
    EXPECT_FALSE(f.is_symlink);
    EXPECT_EQ(f.size, 1234u);
    EXPECT_EQ(f.perms, "rw-r-----");
    EXPECT_EQ(f.mtime, 1600000000);
    EXPECT_EQ(f.uid, test_user().uid);
    EXPECT_EQ(f.gid, test_user().gid);

    EXPECT_TRUE(m["sub"].is_dir);
    EXPECT_FALSE(m["sub"].is_symlink);

    const FileEntry& to_sub = m["to_sub"];
    EXPECT_TRUE(to_sub.is_symlink);
    EXPECT_TRUE(to_sub.is_dir);
    EXPECT_EQ(to_sub.size, static_cast<std::uint64_t>(sub.st_size));
    EXPECT_EQ(to_sub.perms, "rwxrwxrwx");  // the link's own

    const FileEntry& dangling = m["dangling"];
    EXPECT_TRUE(dangling.is_symlink);
    EXPECT_FALSE(dangling.is_dir);
    EXPECT_EQ(dangling.size, 0u);

    EXPECT_EQ(m.count("back\\slash"), 1u);
    // A name that is not UTF-8 is listed with the bytes the server sent.
    EXPECT_EQ(m.count("bad\xff"
                      "name"),
              1u);
  }
}

TEST(SftpListing, EveryLinkOfAListingHasItsTargetLookedUp) {
  SftpFixture fx;
  fx.make_dir("links/target");
  const std::string target = fx.path("links/target");
  for (int i = 0; i < 70; ++i) {
    const std::string l = fx.path("links/l" + std::to_string(i));
    fs::create_directory_symlink(target, l);
    give_to_test_user(l);
  }
  auto t = fx.connect();
  auto listed = t->list(fx.path("links"));
  ASSERT_TRUE(listed.ok()) << format_core_error(listed.error());
  ASSERT_EQ(listed->size(), 71u);
  int links = 0;
  for (const FileEntry& e : *listed) {
    if (!e.is_symlink) continue;
    ++links;
    // Past the 64th too: a link to a folder never shows as a file.
    EXPECT_TRUE(e.is_dir) << e.name;
  }
  EXPECT_EQ(links, 70);
}

// The server sends, ahead of the real entries, names that cannot name an
// entry of the folder: the listing neither ends at the empty one nor hands
// them on, and says how many it left out.
TEST(SftpListing, EmptyDotAndSlashNamesAreSkippedAndCountedNeverTheEnd) {
  FilteredSftp server(R"("inject_names": ["", ".", "..", "a/b", "/"])");
  SftpFixture& fx = server.fx;
  fx.put("d/one", "1");
  fx.put("d/two", "22");
  fx.put("d/sub/three", "333");
  auto t = fx.connect();
  auto listed = t->list(fx.path("d"));
  ASSERT_TRUE(listed.ok()) << format_core_error(listed.error());
  auto m = by_name(*listed);
  EXPECT_EQ(m.size(), 3u);
  EXPECT_TRUE(m.count("one") && m.count("two") && m.count("sub"));
  EXPECT_EQ(t->last_list_unusable(), 3u);  // "", "a/b", "/"; "." and ".." are the usual ones
  auto plain = t->list(fx.path("d/sub"));  // a later listing counts afresh
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->size(), 1u);
  EXPECT_EQ(t->last_list_unusable(), 3u);  // the filter adds them to every listing
}

// A server that keeps sending entries and never the end of the folder: the
// listing stops at its bound with an error naming the folder, and the
// connection is still good for the next request.
TEST(SftpListing, AListingWithoutEndStopsAtItsBound) {
  FilteredSftp server(R"("endless_listing": 2000)");
  SftpFixture& fx = server.fx;
  fx.make_dir("forever");
  auto t = fx.connect();
  auto listed = t->list(fx.path("forever"));
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(format_core_error(listed.error()),
            "protocol error: the listing of " + fx.path("forever") + " goes on past 2000000 entries; stopped there");
  fx.put("after", "still here");
  auto info = t->file_info(fx.path("after"));
  ASSERT_TRUE(info.ok()) << format_core_error(info.error());
  EXPECT_EQ(info->size, 10u);
}

TEST(SftpListing, FolderExistsAnswersForFoldersLinksFilesAndNothing) {
  SftpFixture fx;
  fx.make_dir("real");
  fx.put("file", "x");
  fs::create_directory_symlink(fx.path("real"), fx.path("link"));
  give_to_test_user(fx.path("link"));
  auto t = fx.connect();
  const struct {
    const char* rel;
    bool folder;
  } cases[] = {{"real", true}, {"link", true}, {"file", false}, {"missing", false}, {"missing/deeper", false}};
  for (const auto& c : cases) {
    auto got = t->folder_exists(fx.path(c.rel));
    ASSERT_TRUE(got.ok()) << c.rel << ": " << format_core_error(got.error());
    EXPECT_EQ(*got, c.folder) << c.rel;
  }
}

TEST(SftpListing, PermsTextShowsTheNinePermissionBitsOnly) {
  const struct {
    std::uint32_t mode;
    const char* text;
  } cases[] = {
      {0100755, "rwxr-xr-x"}, {0100644, "rw-r--r--"}, {040700, "rwx------"}, {0120777, "rwxrwxrwx"},
      {0, "---------"},       {04755, "rwxr-xr-x"},   {01777, "rwxrwxrwx"},  {0421, "r---w---x"},
  };
  for (const auto& c : cases) EXPECT_EQ(perms_text(c.mode), c.text) << std::oct << c.mode;
}

}  // namespace
}  // namespace wendrel::test
