/*
 * Checks the preferences record on its way from a JSON file under the home folder to the settings
 * that transfers read, and back again. Loading publishes what it read, or the whole default record
 * when the file is missing or unusable, and saving publishes only after the write succeeded. The
 * published values are shared by the whole process and outlive a test, so tests that depend on
 * them set them first or put the defaults back at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "prefs/prefs.h"
#include "support/sshd.h"
#include "support/temp_dir.h"

namespace wendrel::app {
namespace {

using test::read_file;
using test::TempHome;
using test::write_file;

std::filesystem::path prefs_file(const TempHome& home) { return home.path() / ".config/wendrel/prefs-ornic.json"; }

TEST(Preferences, MissingFileGivesDefaultsAndCreatesNothing) {
  TempHome home;
  // A value other than the default is published first, so the check below shows that loading
  // itself published the defaults.
  Prefs off;
  off.atomic_uploads = false;
  apply_prefs(off);
  const Prefs p = load_prefs();
  EXPECT_EQ(p, Prefs{});
  EXPECT_TRUE(published_transfer_options().atomic_uploads);
  EXPECT_EQ(published_exclude_masks(), "");
  EXPECT_FALSE(std::filesystem::exists(prefs_file(home)));
  EXPECT_EQ(prefs_to_json(p).dump(),
            R"({"show_hidden":false,"confirm_delete":true,"confirm_overwrite":true,"atomic_uploads":true,)"
            R"("max_parallel":2,"show_owner_group":false,"exclude_masks":"","notify_done":true})");
}

// Most unusable rows also set show_hidden to true, so a record read halfway would differ from the
// defaults. The count 4294967296 is 2^32, one more than 32 bits hold, while 0 is kept as it
// stands. For unusable rows the max_parallel column isn't checked.
TEST(Preferences, UnusableFileReadsAsTheWholeDefaultRecord) {
  struct Case {
    const char* text;
    bool usable;
    std::uint32_t max_parallel;
  } cases[] = {
      {"{}", true, 2},
      {R"({"max_parallel": 4})", true, 4},
      {R"({"max_parallel": 0, "unknown": {"a": [1, 2]}})", true, 0},
      {" \n{\"max_parallel\": 7}\r\n\t", true, 7},
      {R"({"max_parallel": "4", "show_hidden": true})", false, 0},
      {R"({"max_parallel": -1, "show_hidden": true})", false, 0},
      {R"({"max_parallel": 2.0, "show_hidden": true})", false, 0},
      {R"({"max_parallel": 4294967296, "show_hidden": true})", false, 0},
      {R"({"exclude_masks": null, "show_hidden": true})", false, 0},
      {R"({"show_hidden": true, "show_hidden": true})", false, 0},
      {"\xEF\xBB\xBF{\"show_hidden\": true}", false, 0},
      {"", false, 0},
      {R"({"show_hidden": true} x)", false, 0},
      {"{\"exclude_masks\": \"\xFF\"}", false, 0},
  };
  for (const auto& c : cases) {
    TempHome home;
    write_file(prefs_file(home), c.text);
    const Prefs p = load_prefs();
    if (c.usable) {
      EXPECT_EQ(p.max_parallel, c.max_parallel) << c.text;
    } else {
      EXPECT_EQ(p, Prefs{}) << c.text;
    }
  }
}

TEST(Preferences, SaveWritesTheFixedLayoutAndPublishes) {
  TempHome home;
  Prefs p;
  p.atomic_uploads = false;
  p.max_parallel = 5;
  // The quotes must come out escaped and the accented letter as itself.
  p.exclude_masks = "*.tmp; .git/ \"q\" é";
  ASSERT_FALSE(save_prefs(p).has_value());
  EXPECT_EQ(read_file(prefs_file(home)),
            "{\n  \"show_hidden\": false,\n  \"confirm_delete\": true,\n  \"confirm_overwrite\": true,\n"
            "  \"atomic_uploads\": false,\n  \"max_parallel\": 5,\n  \"show_owner_group\": false,\n"
            "  \"exclude_masks\": \"*.tmp; .git/ \\\"q\\\" é\",\n  \"notify_done\": true\n}");
  EXPECT_FALSE(published_transfer_options().atomic_uploads);
  EXPECT_EQ(published_exclude_masks(), p.exclude_masks);
  EXPECT_EQ(load_prefs(), p);
  // Puts the defaults back for the tests that follow in this process.
  apply_prefs(Prefs{});
}

TEST(Preferences, FailedSavePublishesNothing) {
  TempHome home;
  apply_prefs(Prefs{});
  // A file where the config folder should be: the folder can't be created.
  write_file(home.path() / ".config", "not a folder");
  Prefs p;
  p.atomic_uploads = false;
  const auto err = save_prefs(p);
  ASSERT_TRUE(err.has_value());
  EXPECT_NE(err->find("(os error"), std::string::npos) << *err;
  // Still true although the record that failed to save says false.
  EXPECT_TRUE(published_transfer_options().atomic_uploads);
}

TEST(Preferences, NoHomeFolder) {
  TempHome home;
  ::unsetenv("HOME");
  EXPECT_EQ(load_prefs(), Prefs{});
  // A save that wrongly succeeded would give the empty text here and fail the comparison.
  EXPECT_EQ(save_prefs(Prefs{}).value_or(""), "cannot locate config directory");
}

TEST(Preferences, ArgumentWithAFractionalParallelCountIsRefused) {
  std::string error;
  EXPECT_FALSE(decode_prefs(nlohmann::json::parse(R"({"max_parallel": 1.5})"), &error).has_value());
  EXPECT_NE(error.find("max_parallel"), std::string::npos);
  // Unknown keys are ignored, and the error argument may be left out.
  EXPECT_TRUE(decode_prefs(nlohmann::json::parse(R"({"max_parallel": 3, "extra": 1})")).has_value());
}

}  // namespace
}  // namespace wendrel::app
