/*
 * Settles the promise at most once: each outcome must first win the flag in claim(), since a
 * second set_value would throw, and the destructor takes part so that a waiting caller is
 * released.
 */
#include "dragout/drag_answer.h"

#include "log/app_log.h"

namespace wendrel::app {

bool DragOutAnswer::claim() {
  std::lock_guard<std::mutex> g(lock_);
  if (sent_) return false;
  sent_ = true;
  return true;
}

void DragOutAnswer::ended(bool dropped) {
  if (!claim()) return;
  write_log("info", dropped ? "drag out ended: Dropped" : "drag out ended: Cancel");
  promise_.set_value(std::nullopt);
}

void DragOutAnswer::failed(std::string text) {
  if (!claim()) return;
  promise_.set_value(std::move(text));
}

DragOutAnswer::~DragOutAnswer() {
  if (claim()) promise_.set_value(std::string("receiving on a closed channel"));
}

}  // namespace wendrel::app
