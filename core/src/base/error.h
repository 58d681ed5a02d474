#pragma once
// CoreError: the core's one error type. Its display text is what the user sees.

#include <cstdint>
#include <optional>
#include <string>

namespace wendrel {

enum class ErrorKind : std::uint8_t {
  Connection = 0,
  Auth = 1,
  Io = 2,
  Protocol = 3,
  NotImplemented = 4,
  Cancelled = 5,
  UnknownHostKey = 6,
  HostKeyMismatch = 7,
};

// Why an operation failed, as a value callers decide on (never the text).
// Set once where a back end reads the protocol's own code (SFTP status, FTP
// reply, HTTP status, errno); every other error keeps the reason its kind
// implies.
enum class ErrorReason : std::uint8_t {
  Other = 0,
  NotFound,
  PermissionDenied,
  AlreadyExists,
  AuthFailed,
  HostKey,
  Unsupported,
  Cancelled,
  Timeout,
  NotEmpty,       // a folder that still holds something cannot be removed
  NoSpace,        // the disk is full
  QuotaExceeded,  // the user's share of the disk is used up
  Refused,        // the server refused the request without saying why
};

// The reason's name as the page receives it ("NotFound", ...).
const char* reason_name(ErrorReason reason);

// The reason a kind implies when no protocol code says more.
ErrorReason default_reason(ErrorKind kind);

class CoreError {
 public:
  static CoreError connection(std::string text) { return {ErrorKind::Connection, std::move(text)}; }
  static CoreError auth(std::string text) { return {ErrorKind::Auth, std::move(text)}; }
  static CoreError protocol(std::string text) { return {ErrorKind::Protocol, std::move(text)}; }
  static CoreError not_implemented(std::string text) { return {ErrorKind::NotImplemented, std::move(text)}; }
  static CoreError cancelled() { return {ErrorKind::Cancelled, {}}; }
  static CoreError unknown_host_key(std::string fingerprint) {
    return {ErrorKind::UnknownHostKey, std::move(fingerprint)};
  }
  static CoreError host_key_mismatch(std::string fingerprint) {
    return {ErrorKind::HostKeyMismatch, std::move(fingerprint)};
  }
  // An operating-system error: "<system message> (os error <code>)".
  static CoreError io_os(int code);
  // The current errno.
  static CoreError io_errno();
  // An I/O error that did not come from the operating system (text shown as is).
  static CoreError io_message(std::string text) { return {ErrorKind::Io, std::move(text)}; }

  // The same error with the reason the protocol's code gives.
  CoreError with_reason(ErrorReason reason) && {
    reason_ = reason;
    return std::move(*this);
  }
  CoreError with_reason(ErrorReason reason) const& {
    CoreError copy = *this;
    copy.reason_ = reason;
    return copy;
  }

  // The same error with the protocol's own code as the user may quote it
  // ("SFTP error 3"), set where the code is read.
  CoreError with_code(std::string code) && {
    code_ = std::move(code);
    return std::move(*this);
  }

  // A host-key error with the key's type ("ssh-ed25519"), so that whoever
  // asks the user about the key can say what kind it is.
  CoreError with_key_type(std::string type) && {
    key_type_ = std::move(type);
    return std::move(*this);
  }

  // An UnknownHostKey error of a jump host, with the host field the jump
  // host's key is stored under ("bastion", "[10.0.0.1]:2222"), so that the
  // question names the jump host and its answer trusts the jump host's key,
  // never the target's.
  CoreError with_jump_host(std::string host_field) && {
    jump_host_ = std::move(host_field);
    return std::move(*this);
  }

  ErrorKind kind() const { return kind_; }
  // The jump host's host field of a jump host's key error; empty for the target.
  const std::string& jump_host() const { return jump_host_; }
  ErrorReason reason() const { return reason_; }
  // The key type of an UnknownHostKey or HostKeyMismatch error; empty when unknown.
  const std::string& key_type() const { return key_type_; }
  // The protocol's own code ("SFTP error 3"); empty when none was read.
  const std::string& code() const { return code_; }
  // The payload text: the message, the fingerprint, or the I/O error's own text.
  const std::string& payload() const { return payload_; }
  // The operating-system error code of an Io error, when it came from the OS.
  std::optional<int> os_code() const { return os_code_; }

  // Two errors are the same when they say the same thing for the same
  // reason; the key type only helps the question asked about a host key,
  // the code only the words it is shown in.
  bool operator==(const CoreError& o) const {
    return kind_ == o.kind_ && reason_ == o.reason_ && payload_ == o.payload_ && os_code_ == o.os_code_;
  }

 private:
  CoreError(ErrorKind kind, std::string payload, std::optional<int> os_code = std::nullopt)
      : kind_(kind), reason_(default_reason(kind)), payload_(std::move(payload)), os_code_(os_code) {}

  ErrorKind kind_;
  ErrorReason reason_;
  std::string payload_;
  std::optional<int> os_code_;
  std::string key_type_;
  std::string code_;
  std::string jump_host_;
};

// The display text of an error, from the fixed table of the eight kinds.
std::string format_core_error(const CoreError& err);

// The reason of an operating-system error code (ENOENT: NotFound, ...).
ErrorReason errno_reason(int code);

// "<system message> (os error <code>)": the text of an operating-system error.
std::string os_error_text(int code);

// "[Session(-18)] message": the text of an SSH library error.
std::string ssh_session_error_text(int code, const std::string& message);

}  // namespace wendrel
