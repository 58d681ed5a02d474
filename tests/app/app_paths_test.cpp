// The application's folders come from the user's own environment, and the
// web view's storage never falls back to a shared place.

#include "runtime/app_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace wendrel::app {
namespace {

// Sets the three variables for one case and puts the old values back.
class Environment {
 public:
  Environment() {
    for (const char* name : kNames) saved_.push_back(get(name));
  }
  // Runs also when an ASSERT leaves the test early. A variable that was unset before is unset
  // again, not left empty.
  ~Environment() {
    for (std::size_t i = 0; i < saved_.size(); ++i) set(kNames[i], saved_[i]);
  }
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }

 private:
  static std::optional<std::string> get(const char* name) {
    const char* v = std::getenv(name);
    // Unset gives nullopt and empty gives "", so the two stay apart. The text is copied because a
    // later setenv or unsetenv may invalidate the pointer from getenv.
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  static constexpr const char* kNames[] = {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"};
  std::vector<std::optional<std::string>> saved_;
};

// Without HOME, one XDG folder serves for both: "/d" alone puts the cache in a cache folder inside
// the data folder, and "/c" alone gives data and cache the same folder. An empty HOME with
// relative XDG values leaves nothing usable, so the answer is an error and no folders.
TEST(WebStorageDirs, ComeFromTheUsersOwnFoldersAndNeverFromASharedFallback) {
  using S = std::optional<std::string>;
  struct Case {
    S home, data_home, cache_home;
    const char* data;  // nullptr: the program refuses to start
    const char* cache;
  } cases[] = {
      {"/home/me", S(), S(), "/home/me/.local/share/net.ostrel.wendrel", "/home/me/.cache/net.ostrel.wendrel"},
      {"/home/me", "/d", "/c", "/d/net.ostrel.wendrel", "/c/net.ostrel.wendrel"},
      {S(), "/d", S(), "/d/net.ostrel.wendrel", "/d/net.ostrel.wendrel/cache"},
      {S(), S(), "/c", "/c/net.ostrel.wendrel", "/c/net.ostrel.wendrel"},
      {"", "relative", "relative", nullptr, nullptr},
      {S(), S(), S(), nullptr, nullptr},
  };
  Environment env;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("HOME=") + c.home.value_or("(unset)") + " XDG_DATA_HOME=" +
                 c.data_home.value_or("(unset)") + " XDG_CACHE_HOME=" + c.cache_home.value_or("(unset)"));
    // Each case sets or unsets all three, so no value carries over from the case before.
    Environment::set("HOME", c.home);
    Environment::set("XDG_DATA_HOME", c.data_home);
    Environment::set("XDG_CACHE_HOME", c.cache_home);
    const auto choice = web_storage_dirs();
    if (!c.data) {
      // The message is evaluated only when the check fails, which is just when dirs holds a value
      // to read.
      EXPECT_FALSE(choice.dirs.has_value()) << choice.dirs->data << " " << choice.dirs->cache;
      EXPECT_NE(choice.error.find("HOME is not set"), std::string::npos) << choice.error;
      continue;
    }
    ASSERT_TRUE(choice.dirs.has_value()) << choice.error;
    EXPECT_EQ(choice.dirs->data.string(), c.data);
    EXPECT_EQ(choice.dirs->cache.string(), c.cache);
  }
}

}  // namespace
}  // namespace wendrel::app
