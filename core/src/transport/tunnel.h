#pragma once
// Tunnel: something a connection runs through that must outlive it (the
// jump-host tunnel thread). Destroying it stops the tunnel and waits for it.

namespace wendrel {

class Tunnel {
 public:
  virtual ~Tunnel() = default;
  Tunnel() = default;
  Tunnel(const Tunnel&) = delete;
  Tunnel& operator=(const Tunnel&) = delete;
};

}  // namespace wendrel
