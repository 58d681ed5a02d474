#pragma once
// Network namespaces a test makes for itself. PrivateNetwork moves the
// calling thread into a fresh namespace of its own (loopback only), so
// nothing the test sets up touches the machine's network. NetNamespace is a
// second namespace, optionally joined to the thread's current one by a veth
// pair whose two private addresses exist only on that pair. Servers started
// while a thread is inside it (Enter) live there.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/sshd.h"

namespace wendrel::test {

class PrivateNetwork {
 public:
  PrivateNetwork() {
    home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home_ < 0 || ::unshare(CLONE_NEWNET) != 0) throw std::runtime_error("cannot make a network namespace");
    std::string out;
    if (run_command({"ip", "link", "set", "lo", "up"}, &out) != 0) throw std::runtime_error("lo: " + out);
  }
  ~PrivateNetwork() {
    ::setns(home_, CLONE_NEWNET);
    ::close(home_);
  }
  PrivateNetwork(const PrivateNetwork&) = delete;
  PrivateNetwork& operator=(const PrivateNetwork&) = delete;

 private:
  int home_ = -1;
};

class NetNamespace {
 public:
  explicit NetNamespace(bool with_veth) {
    static std::atomic<int> counter{0};
    const int n = counter++;
    const std::string pid = std::to_string(::getpid());
    name_ = "wendrel-c" + pid + "-" + std::to_string(n);
    ip({"netns", "add", name_});
    ip({"-n", name_, "link", "set", "lo", "up"});
    if (with_veth) {
      // Inside a PrivateNetwork these addresses exist nowhere else.
      outside_address_ = "10.213.0.1";
      inside_address_ = "10.213.0.2";
      const std::string outside = "wc" + pid + "o" + std::to_string(n);
      const std::string inside = "wc" + pid + "i" + std::to_string(n);
      ip({"link", "add", outside, "type", "veth", "peer", "name", inside, "netns", name_});
      ip({"addr", "add", outside_address_ + "/30", "dev", outside});
      ip({"link", "set", outside, "up"});
      ip({"-n", name_, "addr", "add", inside_address_ + "/30", "dev", inside});
      ip({"-n", name_, "link", "set", inside, "up"});
    }
    fd_ = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open namespace " + name_);
  }
  ~NetNamespace() {
    if (fd_ >= 0) ::close(fd_);
    std::string out;
    run_command({"ip", "netns", "del", name_}, &out);
  }
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;

  // The veth address inside the namespace, reachable from the test's own namespace.
  const std::string& inside_address() const { return inside_address_; }

  // Moves the calling thread into the namespace while alive.
  class Enter {
   public:
    explicit Enter(const NetNamespace& ns) {
      home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
      if (home_ < 0 || ::setns(ns.fd_, CLONE_NEWNET) != 0) throw std::runtime_error("cannot enter namespace");
    }
    ~Enter() {
      ::setns(home_, CLONE_NEWNET);
      ::close(home_);
    }
    Enter(const Enter&) = delete;
    Enter& operator=(const Enter&) = delete;

   private:
    int home_ = -1;
  };

 private:
  static void ip(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    if (run_command(argv, &out) != 0) throw std::runtime_error("ip failed: " + out);
  }

  std::string name_;
  std::string outside_address_;
  std::string inside_address_;
  int fd_ = -1;
};

}  // namespace wendrel::test
