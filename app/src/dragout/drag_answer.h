#pragma once
// The one-shot hand-off between a `drag_out` call waiting on its worker
// thread and the drag running on the UI thread: the first outcome sent is the
// answer, later ones are ignored, and an answer object dropped without any
// sends "receiving on a closed channel".

#include <future>
#include <mutex>
#include <optional>
#include <string>

namespace wendrel::app {

class DragOutAnswer {
 public:
  DragOutAnswer() = default;
  DragOutAnswer(const DragOutAnswer&) = delete;
  DragOutAnswer& operator=(const DragOutAnswer&) = delete;
  ~DragOutAnswer();

  // The drag ended: dropped (true) or cancelled / refused by the target
  // (false). Writes "drag out ended: Dropped" or "… Cancel" to the log.
  void ended(bool dropped);
  // The drag could not be started or run.
  void failed(std::string text);

  // What the caller waits on: nothing for success, or the error text.
  std::future<std::optional<std::string>> outcome() { return promise_.get_future(); }

 private:
  bool claim();

  std::mutex lock_;
  bool sent_ = false;
  std::promise<std::optional<std::string>> promise_;
};

}  // namespace wendrel::app
