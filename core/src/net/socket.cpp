/*
 * Closes the owned descriptor and stores -1, so a second reset closes nothing.
 */
#include "net/socket.h"

#include <unistd.h>

namespace wendrel {

void Socket::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace wendrel
