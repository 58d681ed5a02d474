#include "startup/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/unique_fd.h"
#include "runtime/app_identity.h"
#include "runtime/failure.h"

namespace wendrel::app {
namespace {

constexpr std::size_t kMaxMessage = 1 << 20;
constexpr int kIoTimeoutMs = 5000;
// How long a start waits for the instance that holds the lock to take it.
constexpr auto kClaimWait = std::chrono::seconds(10);
constexpr auto kRetryGap = std::chrono::milliseconds(20);
constexpr const char* kAck = "ok\n";

bool make_address(const std::filesystem::path& p, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string s = p.string();
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

bool wait_fd(int fd, short events) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = ::poll(&p, 1, kIoTimeoutMs);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

bool write_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    if (!wait_fd(fd, POLLOUT)) return false;
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until the peer closes its side (bounded in size and time).
std::optional<std::string> read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    if (!wait_fd(fd, POLLIN)) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > kMaxMessage) return std::nullopt;
  }
}

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path socket_path) : path_(std::move(socket_path)) {}

SingleInstance::~SingleInstance() {
  // Stops the listener (a blocked accept returns once the socket is shut
  // down), then gives up the lock; the socket file stays until the next
  // start replaces it.
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  if (listener_.joinable()) listener_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::optional<std::filesystem::path> SingleInstance::default_socket_path() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string name = std::string(kAppIdentifier) + ".sock";
  if (runtime && runtime[0] == '/') return std::filesystem::path(runtime) / name;
  // Without a runtime folder: a private folder of our own in /tmp.
  std::filesystem::path dir = "/tmp/" + std::string(kAppIdentifier) + "-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return std::nullopt;
  return dir / name;
}

bool SingleInstance::hand_over(const SecondStart& self) {
  sockaddr_un addr{};
  if (!make_address(path_, addr)) return false;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return false;
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  nlohmann::json msg{{"argv", self.argv}, {"cwd", self.cwd}};
  // Handed over only once the running instance has read it all and said so:
  // otherwise this start must go on by itself or its links would be lost.
  if (!write_all(fd.get(), msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))) return false;
  ::shutdown(fd.get(), SHUT_WR);
  auto ack = read_all(fd.get());
  return ack && *ack == kAck;
}

SingleInstance::Role SingleInstance::claim(const SecondStart& self, std::function<void(SecondStart)> on_second_start) {
  // The lock decides who listens: the instance that runs holds it for its
  // whole life, so two starts can never both replace the socket and listen.
  const auto lock_path = path_.parent_path() / (path_.stem().string() + ".lock");
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
  if (lock.get() < 0) return Role::Failed;
  const auto deadline = std::chrono::steady_clock::now() + kClaimWait;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      if (!listen_here()) return Role::Failed;
      lock_fd_ = lock.release();
      on_second_start_ = std::move(on_second_start);
      listener_ = std::thread([this] {
        set_thread_name("single-instance");
        run_guarded([this] { serve(); });
      });
      return Role::Primary;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return Role::Failed;
    // A running instance holds the lock, or a start that is about to listen.
    if (hand_over(self)) return Role::HandedOver;
    if (std::chrono::steady_clock::now() >= deadline) return Role::Failed;
    std::this_thread::sleep_for(kRetryGap);
  }
}

bool SingleInstance::listen_here() {
  sockaddr_un addr{};
  if (!make_address(path_, addr)) return false;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return false;
  // Under the lock nobody else listens: whatever is at the path is left
  // from a run that ended.
  ::unlink(path_.c_str());
  mode_t old = ::umask(077);
  int rc = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (rc != 0 || ::listen(fd.get(), 16) != 0) return false;
  listen_fd_ = fd.release();
  return true;
}

void SingleInstance::serve() {
  for (;;) {
    int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    UniqueFd conn(c);
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(conn.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) continue;
    auto text = read_all(conn.get());
    if (!text) continue;
    auto doc = nlohmann::json::parse(*text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) continue;
    SecondStart start;
    auto argv = doc.find("argv");
    if (argv == doc.end() || !argv->is_array()) continue;
    bool ok = true;
    for (const auto& a : *argv) {
      if (!a.is_string()) {
        ok = false;
        break;
      }
      start.argv.push_back(a.get<std::string>());
    }
    if (!ok) continue;
    if (auto cwd = doc.find("cwd"); cwd != doc.end() && cwd->is_string()) start.cwd = cwd->get<std::string>();
    (void)write_all(conn.get(), kAck);
    on_second_start_(std::move(start));
  }
}

}  // namespace wendrel::app
