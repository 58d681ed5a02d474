/*
 * Builds, signs and sends the HTTP requests for one S3 bucket and turns refusals into errors with
 * a reason. The constructor settles scheme and host once; request then checks the key, and
 * send_once prepares and performs each attempt from that shared state. An attempt that does not
 * end in a 2xx status is repeated once after a delay, and the second outcome is the one reported.
 */
#include "s3/bucket.h"

#include <ctime>
#include <thread>

#include "base/utf8.h"

namespace wendrel::s3 {
namespace {

// An object key and a listing prefix are UTF-8; a local name that is not
// has no key that is its name, so it is refused rather than sent as another.
Status check_utf8_key(const std::string& key, const Params& query) {
  const auto refuse = [](const std::string& text) {
    // The text is made valid UTF-8 for the message, since the refused bytes are not.
    return CoreError::protocol("\u201c" + to_valid_utf8(text) + "\u201d isn't valid UTF-8, which an S3 key must be");
  };
  if (!is_valid_utf8(key)) return refuse(key);
  for (const auto& [name, value] : query)
    if (!is_valid_utf8(value)) return refuse(value);
  return ok_status();
}

// Removes <Name>...</Name> from an XML text, every occurrence.
void drop_element(std::string& xml, const std::string& name) {
  const std::string open = "<" + name + ">", close = "</" + name + ">";
  // Each pass erases one element, for at most 64 passes. In "a<X>b</X>c" the tag opens at 1 and
  // closes at 5, so 5 + 4 - 1 = 8 characters go and "ac" is left. The match includes the closing
  // ">", so StringToSign does not cover StringToSignBytes and both must be named.
  for (size_t guard = 0; guard < 64; ++guard) {
    size_t a = xml.find(open);
    if (a == std::string::npos) return;
    size_t b = xml.find(close, a);
    if (b == std::string::npos) {
      // An element without its end tag, as in a body cut short, takes the rest of the text with
      // it, so no part of its content is shown.
      xml.erase(a);
      return;
    }
    xml.erase(a, b + close.size() - a);
  }
}

// The authority as the Host header names it: the scheme's default port dropped.
std::string host_of(const std::string& scheme, std::string authority) {
  // Under https "host:443" becomes "host", while "host:80" and "host:8443" keep their port. Any
  // other scheme has no default here and its authority is left alone.
  const std::string dflt = scheme == "https" ? ":443" : scheme == "http" ? ":80" : "";
  if (!dflt.empty() && authority.size() > dflt.size() &&
      authority.compare(authority.size() - dflt.size(), dflt.size(), dflt) == 0 && authority.back() != ']')
    authority.erase(authority.size() - dflt.size());
  return authority;
}

}  // namespace

// The folder-size walk counts a sub-folder as 0 for NotFound and PermissionDenied and fails for
// other reasons, so mapping another status to either of these can change totals. Statuses not
// named, such as 500 and 503, become Other.
ErrorReason http_status_reason(long status) {
  switch (status) {
    case 404: return ErrorReason::NotFound;
    case 401: return ErrorReason::AuthFailed;
    case 403: return ErrorReason::PermissionDenied;
    case 405:
    case 501: return ErrorReason::Unsupported;
    case 408:
    case 504: return ErrorReason::Timeout;
    default: return ErrorReason::Other;
  }
}

std::string refused_text(long status, const std::string& body) {
  std::string shown = body;
  // Echoed signing details (the string to sign with its credential scope, the
  // canonical request, the key id and the signature) stay out of messages.
  for (const char* name : {"StringToSign", "StringToSignBytes", "CanonicalRequest", "CanonicalRequestBytes",
                           "SignatureProvided", "AWSAccessKeyId"})
    drop_element(shown, name);
  return "Got HTTP " + std::to_string(status) + " with content '" + shown + "'";
}

CoreError refused_error(long status, const std::string& body) {
  return CoreError::protocol(refused_text(status, body)).with_reason(http_status_reason(status));
}

// http_ reads the CA file from config_, not from the parameter, which has been moved from by then;
// config_ must therefore stay declared before http_.
Bucket::Bucket(BucketConfig config) : config_(std::move(config)), http_(config_.ca_file) {
  const std::string& ep = config_.endpoint;
  auto sep = ep.find("://");
  // An endpoint without "://" is taken as a bare authority and gets https.
  scheme_ = sep == std::string::npos ? "https" : ep.substr(0, sep);
  std::string authority = sep == std::string::npos ? ep : ep.substr(sep + 3);
  host_ = host_of(scheme_, authority);
  if (!config_.path_style) host_ = config_.bucket + "." + host_;
}

Result<HttpResponse> Bucket::request(const std::string& method, const std::string& key, const Params& query,
                                     const Params& headers, const std::string* body, bool bucket_level,
                                     BodyTarget receive) {
  // An empty key would address the bucket itself (create or delete it).
  if (key.empty() && !bucket_level) return CoreError::protocol("an empty object key names no object");
  WENDREL_TRY(check_utf8_key(key, query));
  // Restarted before both attempts, so that what a failed first one wrote does not end up in front
  // of the second one's data.
  if (receive.sink) WENDREL_TRY(receive.sink->restart());
  auto first = send_once(method, key, query, headers, body, receive);
  // Everything outside 200 to 299 is retried, a 404 as well, so a missing object costs two
  // requests and the delay, during which the calling thread sleeps.
  if (first.ok() && first->status >= 200 && first->status <= 299) return first;
  std::this_thread::sleep_for(config_.retry_delay);
  if (receive.sink) WENDREL_TRY(receive.sink->restart());
  auto second = send_once(method, key, query, headers, body, receive);
  if (!second.ok()) return std::move(second).error();
  if (second->status < 200 || second->status > 299) return refused_error(second->status, second->body);
  return second;
}

Result<HttpResponse> Bucket::send_once(const std::string& method, const std::string& key, const Params& query,
                                       const Params& headers, const std::string* body, const BodyTarget& receive) {
  // Preparing anew for each attempt gives the retry its own time and signature.
  return http_.perform(prepare(method, key, query, headers, body, receive));
}

HttpRequest Bucket::prepare(const std::string& method, const std::string& key, const Params& query,
                            const Params& headers, const std::string* body, const BodyTarget& receive) const {
  // For key "k" in bucket "b" this gives "/b/k" in path style and "/k" otherwise. The same encoded
  // string goes into the URL and the signature, which must agree.
  std::string path = "/";
  if (config_.path_style) path += uri_encode(config_.bucket, false) + "/";
  path += uri_encode(key, true);
  std::string url = scheme_ + "://" + host_ + path;
  const std::string q = canonical_query(query);
  if (!q.empty()) url += "?" + q;

  HttpRequest req;
  req.method = method;
  req.url = url;
  req.body = body;
  req.receive = receive;
  Params signed_headers = headers;
  signed_headers.emplace_back("host", host_);
  if (!config_.anonymous) {
    // A null body means no payload and uses the constant hash; otherwise the whole body is hashed
    // before sending.
    const std::string payload = body ? sha256_hex(*body) : kEmptyPayloadSha256;
    SigningRequest sr;
    sr.method = method;
    sr.encoded_path = path;
    sr.query = query;
    sr.amz_date = amz_date(static_cast<long long>(std::time(nullptr)));
    sr.region = config_.region;
    sr.access_key = config_.access_key;
    sr.secret_key = config_.secret_key;
    sr.payload_sha256 = payload;
    // Both headers must be in the list before it is copied to sr.headers, or the signature would
    // not cover them.
    signed_headers.emplace_back("x-amz-content-sha256", payload);
    signed_headers.emplace_back("x-amz-date", sr.amz_date);
    sr.headers = signed_headers;
    req.headers = signed_headers;
    // Added after signing and only to the request, because the signature cannot cover itself.
    req.headers.emplace_back("Authorization", sign_v4(sr).authorization);
  } else {
    // Anonymous requests carry just the caller's headers and host, without date, payload hash or
    // credentials added here.
    req.headers = signed_headers;
  }
  return req;
}

}  // namespace wendrel::s3
