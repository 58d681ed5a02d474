#pragma once
// The jump-host tunnel: the target's SSH session runs over one end of a
// local socket pair; a tunnel thread copies bytes between the other end and
// a direct-tcpip channel that the jump host opens to the target. A socket
// pair instead of a loopback listener means no other local process can
// reach the tunnel. The tunnel carries exactly one connection; a reconnect
// builds a new one with a new jump session.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "base/result.h"
#include "net/socket.h"
#include "ssh/ssh_session.h"
#include "transport/tunnel.h"

namespace wendrel {

// Everything the tunnel thread owns and releases when it ends.
struct JumpTunnelStart {
  std::string target_host;
  std::uint16_t target_port = 0;
  std::shared_ptr<SshSession> jump;  // authenticated, time-out 0
  Socket local;                      // the relay's end of the socket pair
  std::shared_ptr<std::atomic<bool>> stop;
};

// The body of the tunnel thread: opens the channel, relays until either side
// ends or the stop flag is set (checked at least every 20 ms), then closes the
// channel and its socket. Reports nothing: the target session only sees its
// connection close.
void run_jump_tunnel(JumpTunnelStart start);

class JumpTunnel final : public Tunnel {
 public:
  // The running tunnel and the socket the target's SSH session runs over.
  struct Started;
  // Makes the socket pair and starts the thread. Failure (no socket pair, no
  // thread): Io with the system error; the jump session reference is dropped.
  static Result<Started> start(std::shared_ptr<SshSession> jump, std::string target_host, std::uint16_t target_port);

  // Sets the stop flag and waits for the thread to end.
  ~JumpTunnel() override;

 private:
  JumpTunnel(std::shared_ptr<std::atomic<bool>> stop, std::thread thread)
      : stop_(std::move(stop)), thread_(std::move(thread)) {}

  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread thread_;
};

struct JumpTunnel::Started {
  std::unique_ptr<JumpTunnel> tunnel;
  Socket target_side;
};

}  // namespace wendrel
