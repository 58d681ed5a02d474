#pragma once
// Runs a function on a thread of its own inside a fresh network namespace
// that holds only a loopback interface (brought up): nothing sent there can
// leave the machine, so "unreachable" and "unresolvable" can be shown
// without touching any outside address.

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace wendrel::test {

// Returns "" or why the namespace could not be made.
inline std::string in_private_network(const std::function<void()>& body) {
  std::string failure;
  std::thread t([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      failure = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
      return;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    if (fd < 0 || ::ioctl(fd, SIOCGIFFLAGS, &ifr) != 0 ||
        (ifr.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &ifr) != 0))
      failure = std::string("bringing lo up: ") + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    if (failure.empty()) body();
  });
  t.join();
  return failure;
}

}  // namespace wendrel::test
