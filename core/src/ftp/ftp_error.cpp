#include "ftp/ftp_error.h"

namespace wendrel {

bool is_valid_utf8(const std::string& s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

std::string shown_reply_text(const std::string& text) {
  if (!is_valid_utf8(text)) return {};
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r' ||
                     text[end - 1] == '\n' || text[end - 1] == '\v' || text[end - 1] == '\f'))
    --end;
  return text.substr(0, end);
}

std::string ftp_error_text(const FtpError& error) {
  switch (error.form) {
    case FtpErrorForm::Connection: return "Connection error: " + error.detail;
    case FtpErrorForm::Secure: return "Secure error: " + error.detail;
    case FtpErrorForm::UnexpectedReply:
      return "Invalid response: [" + std::to_string(error.reply.code) + "] " + shown_reply_text(error.reply.text);
    case FtpErrorForm::BadReply: return "Response contains an invalid syntax";
    case FtpErrorForm::BadArgument:
      return "Invalid argument: a name or path with a line break or NUL character cannot be sent to the server";
  }
  return "Response contains an invalid syntax";
}

}  // namespace wendrel
