/*
 * Gives the process-wide flag, counter and queues their one definition.
 */
#include "state/process_state.h"

namespace wendrel::app {

std::atomic<bool> QUITTING{false};
std::atomic<std::uint32_t> UNFINISHED_TRANSFERS{0};
PendingUrls PENDING_URLS;
RefusedLinks REFUSED_LINKS;

}  // namespace wendrel::app
