#include "dragout/drag_out.h"

#include <memory>

#include "dragout/drag_answer.h"

namespace wendrel::app {

std::optional<std::string> drag_out(Shell& shell, const std::string& window, const std::vector<std::string>& paths) {
  if (paths.empty()) return std::nullopt;
  auto answer = std::make_shared<DragOutAnswer>();
  auto outcome = answer->outcome();
  if (auto refused = shell.start_drag_out(window, paths, std::move(answer))) return refused;
  // No time limit: the user may hold the drag as long as they like.
  return outcome.get();
}

}  // namespace wendrel::app
