#pragma once
// Process-wide values the close guard and the link queue share with commands.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace wendrel::app {

// Set by quit_app, never cleared: the close guard then lets everything through.
extern std::atomic<bool> QUITTING;
// The front-end's last reported count of unfinished transfers.
extern std::atomic<std::uint32_t> UNFINISHED_TRANSFERS;

// Links waiting for the front-end, in arrival order.
struct PendingUrls {
  std::mutex lock;
  std::vector<std::string> urls;
};
extern PendingUrls PENDING_URLS;

// A link the program was handed and did not open, and why; waiting for the
// front-end to tell the user.
struct RefusedLink {
  std::string link;
  std::string reason;
  bool operator==(const RefusedLink&) const = default;
};
struct RefusedLinks {
  std::mutex lock;
  std::vector<RefusedLink> links;
};
extern RefusedLinks REFUSED_LINKS;

}  // namespace wendrel::app
