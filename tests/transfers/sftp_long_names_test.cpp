// Downloads through the transfer queue that a broken connection cuts
// half-way, for a name of 255 bytes and for a target that is a symbolic
// link: the rig's TCP proxy in front of sshd cuts the worker's connection
// (and refuses the reconnect); the failure's "partial" names the file kept,
// and a retry with it finds that file again and continues it, ending with
// the whole file where the user asked for it.

#include <filesystem>

#include "support/hostile_names.h"
#include "transfers/sftp_rig.h"
#include "transport/local_file.h"

namespace fs = std::filesystem;

namespace wendrel::app {
namespace {

using nlohmann::json;
using xfer_test::pattern_bytes;
using xfer_test::sha256_hex;

using SftpLongNames = xfer_test::SftpCutQueue;

TEST_F(SftpLongNames, ACutDownloadResumesFromItsPartialForALongNameAndOntoALink) {
  const std::uint32_t s = open(proxy.port());
  // Bigger than what can be on its way when the job is held (the channel
  // window and the sockets' buffers), so the cut always falls inside it.
  const std::uint64_t size = 16 << 20;
  const std::string body = pattern_bytes(size, 5);
  const std::string long_name = test::long_names()[3].name, multi = test::long_names()[6].name;
  fs::create_directories(local.path() / "real");
  struct Case {
    const char* label;
    std::string remote, local;  // the local path the job names
    std::string written;        // the file that must end whole
  } cases[] = {
      {"a 255-byte ascii name", long_name, local_path(long_name), local_path(long_name)},
      {"a 255-byte utf-8 name", multi, local_path(multi), local_path(multi)},
      {"onto a link to a file in another folder", "linked.bin", local_path("linked.bin"),
       local_path("real/linked.bin")},
  };
  fs::create_symlink("real/linked.bin", local.path() / "linked.bin");
  test::write_file(local.path() / "real/linked.bin", "the old content");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fx.put(c.remote, body);
    const json failed = cut_half_way(s, false, c.local, fx.path(c.remote), size, 4000);
    // What arrived is kept, under a name that fits, beside the file.
    const fs::path partial = LocalDownload::partial_name(c.local);
    ASSERT_TRUE(fs::exists(partial)) << partial;
    EXPECT_EQ(partial.parent_path(), fs::path(c.written).parent_path());
    const std::uint64_t kept = fs::file_size(partial);
    EXPECT_GE(kept, size / 2);
    EXPECT_LT(kept, size);
    ASSERT_TRUE(failed.contains("partial")) << failed.dump();
    const auto id =
        enqueue(s, false, false, "resumed", c.local, fx.path(c.remote), nullptr, true, failed.value("partial", ""));
    EXPECT_EQ(wait_outcome(s, id).value("event", ""), "done");
    std::uint64_t first = 0;
    for (auto& e : events_of(s, id))
      if (e["event"] == "progress") {
        first = e["done"].get<std::uint64_t>();
        break;
      }
    EXPECT_GT(first, kept) << "it continued the partial file";
    EXPECT_LE(first, kept + 524'288);
    EXPECT_EQ(sha256_hex(test::read_file(c.written)), sha256_hex(body));
    EXPECT_FALSE(fs::exists(partial));
  }
  EXPECT_TRUE(fs::is_symlink(local.path() / "linked.bin")) << "the link stays a link";
  // Nothing of the transfers is left beside the files.
  for (const auto& e : fs::recursive_directory_iterator(local.path()))
    EXPECT_EQ(e.path().filename().string().find(".wen-part."), std::string::npos) << e.path();
}

// A file big enough to move in segments over several connections: the
// segments write into one temporary beside the file, which must fit and be
// renamed onto the file the job names (through a link, onto what it names).
TEST_F(SftpLongNames, ALargeFileInSegmentsMovesUnderA255ByteNameAndOntoALink) {
  constexpr std::uint64_t kSize = 64ULL << 20;
  const std::string body = pattern_bytes(kSize, 9);
  const std::string name = test::long_names()[5].name;
  fx.put(name, body);
  fs::create_directories(local.path() / "real");
  fs::create_symlink("real/linked.bin", local.path() / "linked.bin");
  test::write_file(local.path() / "real/linked.bin", "the old content");
  call("set_max_parallel", {{"n", 4}});
  const std::uint32_t s = open();
  const int before = logins();
  const auto down = enqueue(s, false, false, "down", local_path(name), fx.path(name));
  ASSERT_EQ(wait_outcome(s, down).value("event", ""), "done");
  EXPECT_EQ(sha256_hex(read_local(name)), sha256_hex(body));
  EXPECT_GT(logins() - before, 1) << "it moved in segments";
  const auto onto_link = enqueue(s, false, false, "link", local_path("linked.bin"), fx.path(name));
  ASSERT_EQ(wait_outcome(s, onto_link).value("event", ""), "done");
  EXPECT_TRUE(fs::is_symlink(local.path() / "linked.bin"));
  EXPECT_EQ(sha256_hex(read_local("real/linked.bin")), sha256_hex(body));
  // And back up over the server's file, with other content.
  const std::string other = pattern_bytes(kSize, 10);
  put_local("up.bin", other);
  const auto up = enqueue(s, true, false, "up", local_path("up.bin"), fx.path(name));
  ASSERT_EQ(wait_outcome(s, up).value("event", ""), "done");
  EXPECT_EQ(sha256_hex(read_remote(name)), sha256_hex(other));
  for (const fs::path& dir : {local.path(), local.path() / "real", fx.dir.path()})
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_FALSE(is_transfer_temp_name(e.path().filename().string())) << e.path();
}

}  // namespace
}  // namespace wendrel::app
