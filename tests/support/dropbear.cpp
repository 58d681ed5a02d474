#include "support/dropbear.h"

#include <stdexcept>

#include "support/daemon.h"
#include "support/sshd.h"

namespace wendrel::test {

Dropbear::Dropbear() : dir_("wendrel-dropbear") {
  const std::string key = (dir_.path() / "host_ed25519").string();
  std::string out;
  if (run_command({"dropbearkey", "-t", "ed25519", "-f", key}, &out) != 0)
    throw std::runtime_error("dropbearkey failed: " + out);
  (void)test_user();  // the account must exist before the server looks it up
  start_on_free_port(port_, [&] {
    // -F -E: in the foreground, logging to standard error; -m: no motd; -w:
    // no root logins; -j -k: no forwarding. Password logins stay on.
    pid_ = spawn_daemon({"/usr/sbin/dropbear", "-F", "-E", "-m", "-w", "-j", "-k", "-r", key, "-P",
                         (dir_.path() / "dropbear.pid").string(), "-p", host_ + ":" + std::to_string(port_)},
                        dir_.path() / "dropbear.log");
    if (wait_until_listening(pid_, host_, port_)) return;
    if (daemon_exited(pid_)) pid_ = -1;
    else stop_daemon(pid_);
    throw std::runtime_error("dropbear did not start listening: " + log());
  });
}

Dropbear::~Dropbear() { stop_daemon(pid_); }

std::string Dropbear::log() const { return read_file(dir_.path() / "dropbear.log"); }

}  // namespace wendrel::test
