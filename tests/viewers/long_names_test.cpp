// Editing a remote file whose name is 255 bytes long, against a real sshd:
// the copy is downloaded into the private folder under the same name and the
// editor's save goes back under it, with every temporary of both transfers
// named to fit beside it. A recording stand-in for xdg-open early in PATH
// writes the save, as an editor would.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "edit/edited_files.h"
#include "support/hostile_names.h"
#include "support/temp_dir.h"
#include "transport/local_file.h"
#include "viewers/viewer_rig.h"

namespace fs = std::filesystem;

namespace wendrel::app {
namespace {

using test::read_file;
using test::write_file;
using viewer_rig::ViewerRig;
using viewer_rig::wait_until;

class EditLongName : public ViewerRig {
 protected:
  void SetUp() override {
    // The stand-in writes the save into the file it was asked to open (the
    // link percent-encodes the path's bytes).
    write_file(stand_in / "bin" / "xdg-open",
               "#!/bin/sh\np=$(python3 -c 'import sys, urllib.parse; "
               "sys.stdout.buffer.write(urllib.parse.unquote_to_bytes(sys.argv[1][7:]))' \"$1\")\n"
               "printf 'saved by the editor' > \"$p\"\ntouch '" +
                   (stand_in / "opened").string() + "'\n");
    fs::permissions(stand_in / "bin" / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    old_path = path ? path : "";
    ::setenv("PATH", ((stand_in / "bin").string() + ":" + old_path).c_str(), 1);
  }
  void TearDown() override {
    remove_private_temp_dir();
    EXPECT_TRUE(wait_until([] { return edited_files_count() == 0; }, std::chrono::seconds(5)));
    ::setenv("PATH", old_path.c_str(), 1);
  }

  nlohmann::json edit_events() {
    nlohmann::json out = nlohmann::json::array();
    for (auto& e : shell.events_named("edit")) out.push_back(e.second);
    return out;
  }

  test::TempDir stand_in{"wendrel-xdg-open"};
  std::string old_path;
};

TEST_F(EditLongName, AFileWithA255ByteNameIsEditedAndSavedBack) {
  for (const auto& c : {test::long_names()[6], test::long_names()[3]}) {
    SCOPED_TRACE(c.label);
    fx.put(c.name, "original");
    fs::remove(stand_in / "opened");
    const std::uint32_t id = open();
    auto r = call("edit_remote", {{"sessionId", id}, {"path", fx.path(c.name)}});
    ASSERT_TRUE(r.ok) << r.value.dump();
    ASSERT_TRUE(wait_until([&] { return fs::exists(stand_in / "opened"); }, std::chrono::seconds(5)));
    EXPECT_TRUE(
        wait_until([&] { return read_file(fx.path(c.name)) == "saved by the editor"; }, std::chrono::seconds(10)))
        << read_file(fx.path(c.name)) << " " << edit_events().dump();
    for (const auto& e : fs::directory_iterator(fx.dir.path()))
      EXPECT_FALSE(is_transfer_temp_name(e.path().filename().string())) << e.path();
    bool copy_found = false;
    for (const std::string& p : viewer_rig::private_folder_entries()) {
      EXPECT_FALSE(is_transfer_temp_name(fs::path(p).filename().string())) << p;
      copy_found |= fs::path(p).filename() == c.name;
    }
    EXPECT_TRUE(copy_found) << "the copy carries the file's own name";
    remove_private_temp_dir();
    EXPECT_TRUE(wait_until([] { return edited_files_count() == 0; }, std::chrono::seconds(5)));
  }
}

}  // namespace
}  // namespace wendrel::app
