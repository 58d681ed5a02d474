#pragma once
// How the registrations turn a body's result into the dispatcher's outcome.

#include <optional>
#include <string>

#include "dispatch/dispatcher.h"
#include "dispatch/reply.h"

namespace wendrel::app {

inline CommandOutcome to_outcome(Reply r) {
  if (!r.ok()) return CommandOutcome::failure(std::move(r.error), std::move(r.reason), std::move(r.code));
  return CommandOutcome::success(std::move(*r.value));
}

// A body that answers an error text or nothing: rejects, or answers null.
inline CommandOutcome failure_or_null(std::optional<std::string> error) {
  if (error) return CommandOutcome::failure(std::move(*error));
  return CommandOutcome::success();
}

// A text or null.
inline CommandOutcome text_or_null(std::optional<std::string> text) {
  if (!text) return CommandOutcome::success(nullptr);
  return CommandOutcome::success(std::move(*text));
}

}  // namespace wendrel::app
