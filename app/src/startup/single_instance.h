#pragma once
// One running instance per user session: the start that takes the lock file
// beside the socket (in $XDG_RUNTIME_DIR) listens on the Unix socket and
// keeps the lock while it runs; a later start hands its argument list and
// working folder to it and ends. A socket left by a crashed run (its lock
// went with it) is replaced. Only processes of the same user are heard.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace wendrel::app {

struct SecondStart {
  std::vector<std::string> argv;  // the program path first
  std::string cwd;
};

class SingleInstance {
 public:
  explicit SingleInstance(std::filesystem::path socket_path);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // The socket's default place for this user.
  static std::optional<std::filesystem::path> default_socket_path();

  enum class Role { Primary, HandedOver, Failed };
  // Hands the start over to a running instance, or becomes the one that
  // listens. `on_second_start` then runs on the listener thread for every
  // later start. HandedOver only when the running instance acknowledged the
  // whole message; Failed leaves the start to run on its own.
  Role claim(const SecondStart& self, std::function<void(SecondStart)> on_second_start);

 private:
  bool hand_over(const SecondStart& self);
  bool listen_here();
  void serve();

  std::filesystem::path path_;
  int listen_fd_ = -1;
  int lock_fd_ = -1;
  std::function<void(SecondStart)> on_second_start_;
  std::thread listener_;
};

}  // namespace wendrel::app
