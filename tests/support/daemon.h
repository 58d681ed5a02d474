#pragma once
// Starting and stopping the servers the tests run (sshd, FTP servers, the
// Ceph daemons): no shell, standard input from /dev/null, output to a log
// file, and the daemon ends with the test program even when that is killed.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace wendrel::test {

// Starts argv[0] (looked up on PATH) with its output in log and its
// standard input read from input. With own_group the daemon leads a process
// group of its own, so stop_daemon also ends the processes it forks.
pid_t spawn_daemon(const std::vector<std::string>& argv, const std::filesystem::path& log, bool own_group = false,
                   const std::filesystem::path& input = "/dev/null");

// Picks a free port into `port` and runs start (which writes the server's
// configuration for it and starts the server); a port picked as free can be
// taken before the server binds it, so a few ports are tried before start's
// last failure is thrown.
void start_on_free_port(std::uint16_t& port, const std::function<void()>& start);

// SIGTERM, then SIGKILL after the grace time; reaps the process. pid becomes -1.
void stop_daemon(pid_t& pid, bool own_group = false, std::chrono::milliseconds grace = std::chrono::seconds(5));

// Whether the process has ended within the time (reaped if so).
bool daemon_exited(pid_t pid, std::chrono::milliseconds within = std::chrono::milliseconds(0));

// Waits until host:port accepts a connection; false when the daemon exited
// or the time ran out.
bool wait_until_listening(pid_t pid, const std::string& host, std::uint16_t port,
                          std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace wendrel::test
