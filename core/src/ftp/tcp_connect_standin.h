/*
 * Resolves a host and returns a socket for the first of its addresses that accepts a TCP
 * connection, trying them in list order; when none does, the error text carries the errno of the
 * last failed connect.
 */
#pragma once
// Temporary: a plain TCP connect until the shared one lands.
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "lib/result.h"
#include "net/socket.h"

namespace wendrel::standin {

inline Result<Socket> tcp_connect(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string p = std::to_string(port);
  int rc = getaddrinfo(host.c_str(), p.c_str(), &hints, &res);
  if (rc != 0) return CoreError::connection("cannot resolve host \u201c" + host + "\u201d: " + gai_strerror(rc));
  int last = ECONNREFUSED;
  for (addrinfo* a = res; a; a = a->ai_next) {
    Socket s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!s.valid()) continue;
    if (::connect(s.fd(), a->ai_addr, a->ai_addrlen) == 0) {
      freeaddrinfo(res);
      return s;
    }
    // Saved before the end of this pass destroys s, as closing the descriptor may overwrite errno.
    last = errno;
  }
  freeaddrinfo(res);
  return CoreError::connection(host + ":" + p + ": " + os_error_text(last));
}

}  // namespace wendrel::standin
