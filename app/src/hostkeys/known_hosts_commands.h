#pragma once
// The host-keys dialog's two commands over the program's trusted-key file.

#include <string>

#include "dispatch/reply.h"

namespace wendrel::app {

// known_hosts_list: [{"host":…,"key_type":…}, …] in file order; never fails.
Reply known_hosts_list();
// known_hosts_remove: how many lines went, or "io error: …" when the rewrite failed.
Reply known_hosts_remove(const std::string& host);

}  // namespace wendrel::app
