/*
 * Turns an FtpError into display text and a reason, which ftp_core_error joins into a CoreError;
 * the form decides first, as only UnexpectedReply carries a reply.
 */
#include "ftp/ftp_error.h"

namespace wendrel {

std::string shown_reply_text(const std::string& text) {
  if (!is_valid_utf8(text)) return {};
  std::size_t end = text.size();
  // Only the end is trimmed: "Done. \r\n" gives "Done.", while line breaks inside a multi-line
  // reply stay.
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r' || text[end - 1] == '\n' ||
                     text[end - 1] == '\v' || text[end - 1] == '\f'))
    --end;
  return text.substr(0, end);
}

ErrorReason ftp_error_reason(const FtpError& error) {
  if (error.form == FtpErrorForm::Stalled) return ErrorReason::Timeout;
  // The other forms leave the reply code at 0, so the switch below would have nothing to judge.
  if (error.form != FtpErrorForm::UnexpectedReply) return ErrorReason::Other;
  switch (error.reply.code) {
    case 550: return ErrorReason::NotFound;
    case 530: return ErrorReason::AuthFailed;
    case 532:
    case 553: return ErrorReason::PermissionDenied;
    case 500:
    case 502:
    case 504: return ErrorReason::Unsupported;
    default: return ErrorReason::Other;
  }
}

std::string ftp_error_text(const FtpError& error) {
  switch (error.form) {
    case FtpErrorForm::Connection:
    case FtpErrorForm::Stalled: return "Connection error: " + error.detail;
    case FtpErrorForm::Secure: return "Secure error: " + error.detail;
    case FtpErrorForm::UnexpectedReply:
      // Text that is not UTF-8 leaves the code alone: "Invalid response: [550] ".
      return "Invalid response: [" + std::to_string(error.reply.code) + "] " + shown_reply_text(error.reply.text);
    case FtpErrorForm::BadReply: return "Response contains an invalid syntax";
    case FtpErrorForm::OutOfStep:
      return "Connection error: the server's replies are out of step (" + error.detail +
             "); the control connection is closed";
    case FtpErrorForm::BadArgument:
      return "Invalid argument: a name or path with a line break or NUL character cannot be sent to the server";
  }
  // Reached only by a value outside the enum; without a default case, compilers can warn about an
  // unhandled new form.
  return "Response contains an invalid syntax";
}

}  // namespace wendrel
