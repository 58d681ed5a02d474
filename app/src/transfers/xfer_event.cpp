/*
 * Builds the records that tell of a transfer's start, progress and end, and sends them out under
 * the name "xfer". Every record carries event, session and id, while optional keys are left out
 * when there is nothing to say, so a reader must test for them. A job whose cancel flag is set
 * before it runs gets "cancelled" without a "started".
 */
#include "transfers/xfer_event.h"

namespace wendrel::app {

XferEvent xfer_started(std::uint32_t session, const TransferJob& job, const std::string& partial) {
  XferEvent e;
  e["event"] = "started";
  e["session"] = session;
  e["id"] = job.id;
  e["name"] = job.name;
  e["upload"] = job.upload;
  e["total"] = 0;  // the worker never knows the size in advance
  e["local"] = job.local;
  e["remote"] = job.remote;
  e["is_dir"] = job.is_dir;
  e["overwrite"] = job.overwrite;
  if (!partial.empty()) e["partial"] = partial;
  return e;
}

XferEvent xfer_progress(std::uint32_t session, std::uint64_t id, std::uint64_t done, std::uint64_t total) {
  XferEvent e;
  e["event"] = "progress";
  e["session"] = session;
  e["id"] = id;
  e["done"] = done;
  e["total"] = total;
  return e;
}

XferEvent xfer_done(std::uint32_t session, const TransferJob& job, std::optional<bool> skipped,
                    const MoveOutcome* moved) {
  XferEvent e;
  e["event"] = "done";
  e["session"] = session;
  e["id"] = job.id;
  e["name"] = job.name;
  e["upload"] = job.upload;
  // Tests presence, not value: false is still written, while a file job, which never sets it, gets
  // no key.
  if (skipped) e["skipped"] = *skipped;
  if (moved) {
    e["kept"] = moved->kept;
    e["kept_names"] = moved->kept_names;
  }
  return e;
}

XferEvent xfer_failed(std::uint32_t session, std::uint64_t id, const std::string& message, const std::string& partial) {
  XferEvent e;
  e["event"] = "failed";
  e["session"] = session;
  e["id"] = id;
  e["message"] = message;
  if (!partial.empty()) e["partial"] = partial;
  return e;
}

XferEvent xfer_failed(std::uint32_t session, std::uint64_t id, const CoreError& err, const std::string& partial) {
  XferEvent e = xfer_failed(session, id, format_core_error(err), partial);
  e["reason"] = reason_name(err.reason());
  if (!err.code().empty()) e["code"] = err.code();
  return e;
}

XferEvent xfer_cancelled(std::uint32_t session, std::uint64_t id) {
  XferEvent e;
  e["event"] = "cancelled";
  e["session"] = session;
  e["id"] = id;
  return e;
}

void emit_xfer(const EmitAll& emit, const XferEvent& event) {
  if (!emit) return;
  // The conversion to JSON can throw too, so it sits inside the try. Worker::run emits from its
  // catch block before it erases the job's cancel flag, and an exception leaving here would skip
  // that erase.
  try {
    emit("xfer", nlohmann::json(event));
  } catch (...) {
    // An event that cannot be delivered is dropped.
  }
}

}  // namespace wendrel::app
