/*
 * Runs servers as child processes: fork and exec with redirected input and output, polling until a
 * port answers, and a stop that ends and reaps the child. The start function handed to
 * start_on_free_port spawns the daemon and waits for it to listen; if it throws, another port is
 * tried. Waiting and stopping both go through daemon_exited, which reaps, so a process found dead
 * there has no status left to collect.
 */
#include "support/daemon.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "support/sshd.h"

namespace wendrel::test {

namespace {

bool accepts(const std::string& host, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

pid_t spawn_daemon(const std::vector<std::string>& argv, const std::filesystem::path& log, bool own_group,
                   const std::filesystem::path& input) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Built before the fork, because the child of a program with threads must not allocate memory
  // until it has called exec.
  const std::string log_path = log.string();
  const std::string in_path = input.string();
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (own_group) ::setpgid(0, 0);
    int in = ::open(in_path.c_str(), O_RDONLY);
    int out = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit leaves without running the parent's exit handlers or flushing its copied buffers.
    if (in < 0 || out < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

void start_on_free_port(std::uint16_t& port, const std::function<void()>& start) {
  constexpr int kAttempts = 5;
  for (int attempt = 0;; ++attempt) {
    port = free_port();
    try {
      start();
      return;
    } catch (const std::exception&) {
      // The fifth failure is passed on to the caller.
      if (attempt == kAttempts - 1) throw;
    }
  }
}

bool daemon_exited(pid_t pid, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    // ECHILD means that the process was reaped earlier, which counts as ended.
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void stop_daemon(pid_t& pid, bool own_group, std::chrono::milliseconds grace) {
  if (pid <= 0) return;
  // A negative number addresses the whole process group.
  const pid_t target = own_group ? -pid : pid;
  ::kill(target, SIGTERM);
  if (!daemon_exited(pid, grace)) {
    ::kill(target, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  // Processes the daemon forked into its group go too.
  if (own_group) ::kill(target, SIGKILL);
  pid = -1;
}

bool wait_until_listening(pid_t pid, const std::string& host, std::uint16_t port, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Asked before the port, so that another program on the same port is not taken for a daemon
    // that has already died.
    if (daemon_exited(pid)) return false;
    if (accepts(host, port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace wendrel::test
