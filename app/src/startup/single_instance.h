#pragma once
// One running instance per user session: the first start listens on a Unix
// socket in $XDG_RUNTIME_DIR; a later start hands its argument list and
// working folder to it and ends. A socket left by a crashed run (nobody
// listening) is replaced. Only processes of the same user are heard.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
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
  // later start.
  Role claim(const SecondStart& self, std::function<void(SecondStart)> on_second_start);

 private:
  bool hand_over(const SecondStart& self);
  void serve();

  std::filesystem::path path_;
  int listen_fd_ = -1;
  std::function<void(SecondStart)> on_second_start_;
};

}  // namespace wendrel::app
