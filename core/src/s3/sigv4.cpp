/*
 * Signs one S3 request with Signature Version 4, keeping no state between calls. sign_v4
 * lower-cases, trims and sorts the headers, joins them with the encoded query into the canonical
 * request, and hashes that into the string to sign. A key derived from the secret by a chain of
 * HMACs then signs this string. The payload hash and time stamp come in ready-made, in the formats
 * sha256_hex and amz_date produce.
 */
#include "s3/sigv4.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <ctime>

#include "base/ascii.h"

namespace wendrel::s3 {
namespace {

// Returns the raw digest bytes, not hex, because sign_v4 feeds each result back in as the next
// key.
std::string hmac_sha256(const std::string& key, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &len);
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Header values are signed trimmed, with inner runs of blanks folded to one.
std::string trim_value(const std::string& v) {
  std::string out;
  bool blank = false;
  for (char c : v) {
    if (c == ' ' || c == '\t') {
      blank = true;
      continue;
    }
    // A blank is written only between two kept characters, which drops leading and trailing runs:
    // "  a  b " becomes "a b".
    if (blank && !out.empty()) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string uri_encode(const std::string& text, bool keep_slash) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Bytes are taken as unsigned so that the shift below gives an index from 0 to 15 even above
  // 0x7F: byte 0xC3 becomes "%C3".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (keep_slash && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 0xf]);
    }
  }
  return out;
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
  return hex_lower(md, sizeof md);
}

std::string canonical_query(const Params& query) {
  std::vector<std::pair<std::string, std::string>> enc;
  enc.reserve(query.size());
  for (const auto& [k, v] : query) enc.emplace_back(uri_encode(k, false), uri_encode(v, false));
  // Sorting comes after encoding, since the signature needs the order of the encoded bytes.
  std::sort(enc.begin(), enc.end());
  std::string out;
  for (const auto& [k, v] : enc) {
    if (!out.empty()) out.push_back('&');
    out += k;
    out.push_back('=');
    out += v;
  }
  return out;
}

Signature sign_v4(const SigningRequest& req) {
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& [k, v] : req.headers) headers.emplace_back(lower(k), trim_value(v));
  // One sorted list feeds both canonical_headers and signed_headers, so the two cannot disagree in
  // order.
  std::sort(headers.begin(), headers.end());
  std::string canonical_headers, signed_headers;
  for (const auto& [k, v] : headers) {
    canonical_headers += k + ":" + v + "\n";
    if (!signed_headers.empty()) signed_headers.push_back(';');
    signed_headers += k;
  }
  Signature sig;
  // Each header line already ends in a newline, so the one added after canonical_headers leaves
  // the empty line the format requires.
  sig.canonical_request = req.method + "\n" + (req.encoded_path.empty() ? "/" : req.encoded_path) + "\n" +
                          canonical_query(req.query) + "\n" + canonical_headers + "\n" + signed_headers + "\n" +
                          req.payload_sha256;
  const std::string date = req.amz_date.substr(0, 8);
  const std::string scope = date + "/" + req.region + "/s3/aws4_request";
  sig.string_to_sign = "AWS4-HMAC-SHA256\n" + req.amz_date + "\n" + scope + "\n" + sha256_hex(sig.canonical_request);
  // The derivation order is fixed and follows scope: day, region, service, closing literal.
  // Another order gives a different signature.
  std::string key = hmac_sha256("AWS4" + req.secret_key, date);
  key = hmac_sha256(key, req.region);
  key = hmac_sha256(key, "s3");
  key = hmac_sha256(key, "aws4_request");
  const std::string raw = hmac_sha256(key, sig.string_to_sign);
  sig.signature = hex_lower(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  sig.authorization = "AWS4-HMAC-SHA256 Credential=" + req.access_key + "/" + scope +
                      ",SignedHeaders=" + signed_headers + ",Signature=" + sig.signature;
  return sig;
}

std::string amz_date(long long unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

}  // namespace wendrel::s3
