#pragma once
// The errors of our FTP client, each with its display text, and how they
// become CoreErrors.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "base/error.h"
#include "base/utf8.h"

namespace wendrel {

// One reply: its code (0 when not one of the known codes) and all its lines.
struct FtpReply {
  std::uint32_t code = 0;
  std::string text;
};

enum class FtpErrorForm : std::uint8_t {
  Connection,       // an I/O error on the control or a data connection
  Secure,           // a failed TLS handshake
  UnexpectedReply,  // a reply with a code the step did not require
  BadReply,         // a reply that cannot be read as one
  BadArgument,      // a command argument that would split the command line
  Stalled,          // no byte moved on the control or a data connection within the stall limit
  OutOfStep,        // a reply that cannot answer the command sent, or one that came unasked
};

struct FtpError {
  FtpErrorForm form;
  std::string detail;  // the system's or TLS text (Connection, Secure); what was out of step (OutOfStep)
  FtpReply reply;      // UnexpectedReply

  static FtpError connection(std::string text) { return {FtpErrorForm::Connection, std::move(text), {}}; }
  static FtpError secure(std::string text) { return {FtpErrorForm::Secure, std::move(text), {}}; }
  static FtpError unexpected(FtpReply reply) { return {FtpErrorForm::UnexpectedReply, {}, std::move(reply)}; }
  static FtpError bad_reply() { return {FtpErrorForm::BadReply, {}, {}}; }
  static FtpError bad_argument() { return {FtpErrorForm::BadArgument, {}, {}}; }
  static FtpError stalled(std::string text) { return {FtpErrorForm::Stalled, std::move(text), {}}; }
  static FtpError out_of_step(std::string what) { return {FtpErrorForm::OutOfStep, std::move(what), {}}; }
};

// The display text: "Connection error: {}", "Secure error: {}",
// "Invalid response: [{}] {}", "Response contains an invalid syntax".
std::string ftp_error_text(const FtpError& error);

// The reason of a failure: a refusal's reply code (550: NotFound, 530:
// AuthFailed, 532 and 553: PermissionDenied, 500/502/504: Unsupported),
// a stall: Timeout; everything else Other.
ErrorReason ftp_error_reason(const FtpError& error);

// The FTP error mapping: Protocol with the display text; a stalled
// connection, or one whose replies fell out of step, is a Connection
// failure (the session is gone, not the request refused).
inline CoreError ftp_core_error(const FtpError& error) {
  if (error.form == FtpErrorForm::Stalled)
    return CoreError::connection(ftp_error_text(error)).with_reason(ErrorReason::Timeout);
  if (error.form == FtpErrorForm::OutOfStep) return CoreError::connection(ftp_error_text(error));
  return CoreError::protocol(ftp_error_text(error)).with_reason(ftp_error_reason(error));
}

// A reply text as it is shown: trailing white space removed, and empty when
// it is not valid UTF-8.
std::string shown_reply_text(const std::string& text);

// A value or an FtpError.
template <class T>
class [[nodiscard]] FtpResult {
 public:
  FtpResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}     // NOLINT: implicit by design
  FtpResult(FtpError err) : v_(std::in_place_index<1>, std::move(err)) {}  // NOLINT
  bool ok() const { return v_.index() == 0; }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const FtpError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, FtpError> v_;
};

struct FtpOk {};
using FtpStatus = FtpResult<FtpOk>;

}  // namespace wendrel
