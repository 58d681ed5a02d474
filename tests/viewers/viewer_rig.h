#pragma once
// The command road against a real sshd for the viewer and edit tests: the
// dispatcher with every command body, an SFTP fixture, a session opened
// through connect_session, and a look into the private temporary folder.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch_harness.h"
#include "app/peer_forms.h"
#include "support/sftp_fixture.h"
#include "tempdir/private_temp_dir.h"

namespace wendrel::app::viewer_rig {

// Every path below the private temporary folder, its owner lock left out.
inline std::vector<std::string> private_folder_entries() {
  std::string error;
  auto dir = private_temp_dir(&error);
  std::vector<std::string> out;
  if (!dir) return out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(*dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    // The run's owner lock is there as long as the folder is.
    if (it->path().filename() != ".owner") out.push_back(it->path().string());
  return out;
}

class ViewerRig : public ::testing::Test, protected test_harness::DispatchHarness {
 protected:
  nlohmann::json form() const { return test_harness::sftp_key_form(fx); }
  // Connects, trusting the server's key; answers the session id.
  std::uint32_t open() { return open_session(form(), fx.sshd.fingerprint("ed25519")); }

  // The private temporary folder (made now when it does not exist yet).
  static std::string temp_folder() {
    std::string error;
    auto dir = private_temp_dir(&error);
    EXPECT_TRUE(dir.has_value()) << error;
    return dir.value_or("");
  }
  static std::vector<std::string> temp_entries() { return private_folder_entries(); }

  test::SftpFixture fx;
};

// Polls cond every 50 ms until it holds or `limit` has passed; answers cond().
inline bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= end) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace wendrel::app::viewer_rig
