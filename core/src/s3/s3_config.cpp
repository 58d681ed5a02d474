/*
 * Turns the connection settings into a bucket configuration, without touching the network. An
 * explicit host decides the endpoint and switches to path-style addressing; with no host, the
 * endpoint comes from the region. The credential then decides whether requests are signed or
 * anonymous, and SSH credentials are refused.
 */
#include "s3/s3_config.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace wendrel::s3 {
namespace {

struct RegionEndpoint {
  std::string_view name;
  std::string_view endpoint;
};

// S3-compatible providers whose region names do not follow Amazon's pattern.
constexpr std::array<RegionEndpoint, 12> kProviderRegions = {{
    {"nyc3", "https://nyc3.digitaloceanspaces.com"},
    {"ams3", "https://ams3.digitaloceanspaces.com"},
    {"sgp1", "https://sgp1.digitaloceanspaces.com"},
    {"fra1", "https://fra1.digitaloceanspaces.com"},
    {"sfo2", "https://sfo2.digitaloceanspaces.com"},
    {"sfo3", "https://sfo3.digitaloceanspaces.com"},
    {"ru-central1", "https://storage.yandexcloud.net"},
    {"wa-us-east-1", "https://s3.us-east-1.wasabisys.com"},
    {"wa-us-east-2", "https://s3.us-east-2.wasabisys.com"},
    {"wa-us-west-1", "https://s3.us-west-1.wasabisys.com"},
    {"wa-eu-central-1", "https://s3.eu-central-1.wasabisys.com"},
    {"oss-cn-hangzhou", "https://oss-cn-hangzhou.aliyuncs.com"},
}};

// Names listed here get a URL built by pattern; a name in neither table is taken as a URL or host
// itself.
constexpr std::array<std::string_view, 33> kAmazonRegions = {
    "us-east-1",      "us-east-2",      "us-west-1",      "us-west-2",      "af-south-1",     "ap-east-1",
    "ap-south-1",     "ap-south-2",     "ap-northeast-1", "ap-northeast-2", "ap-northeast-3", "ap-southeast-1",
    "ap-southeast-2", "ap-southeast-3", "ap-southeast-4", "ca-central-1",   "cn-north-1",     "cn-northwest-1",
    "eu-central-1",   "eu-central-2",   "eu-north-1",     "eu-south-1",     "eu-south-2",     "eu-west-1",
    "eu-west-2",      "eu-west-3",      "il-central-1",   "me-central-1",   "me-south-1",     "sa-east-1",
    "us-gov-east-1",  "us-gov-west-1",  "ca-west-1",
};

// False for an empty string, so a colon with nothing after it doesn't count as naming a port.
bool all_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// A bare host reached as plain HTTP at the configured port; one that already
// names its port ("host:9000", "[::1]:9000") is taken as it is.
std::string bare_host_endpoint(const std::string& host, std::uint16_t port) {
  // host must not be empty here; bucket_config_for handles that case before calling.
  if (host.front() == '[') {
    auto close = host.find(']');
    if (close != std::string::npos && close + 1 < host.size() && host[close + 1] == ':' &&
        all_digits(host.substr(close + 2)))
      return "http://" + host;
    return "http://" + host + ":" + std::to_string(port);
  }
  auto colon = host.find(':');
  if (colon != std::string::npos && host.find(':', colon + 1) == std::string::npos) {
    if (all_digits(host.substr(colon + 1))) return "http://" + host;
  } else if (colon != std::string::npos) {
    return "http://[" + host + "]:" + std::to_string(port);  // a bare IPv6 address
  }
  return "http://" + host + ":" + std::to_string(port);
}

}  // namespace

std::string region_endpoint(const std::string& region) {
  for (const auto& r : kProviderRegions)
    if (r.name == region) return std::string(r.endpoint);
  for (auto r : kAmazonRegions)
    if (r == region)
      return region == "us-east-1" ? "https://s3.amazonaws.com" : "https://s3." + region + ".amazonaws.com";
  if (region.find("://") != std::string::npos) return region;
  return "https://" + region;
}

Result<BucketConfig> bucket_config_for(const ConnectConfig& config) {
  if (!config.bucket) return CoreError::connection("S3 requires a bucket name");
  BucketConfig bc;
  bc.bucket = *config.bucket;
  // An absent or empty region falls back to "us-east-1", even when a host is given.
  bc.region = config.region && !config.region->empty() ? *config.region : "us-east-1";
  if (config.host.empty()) {
    bc.endpoint = region_endpoint(bc.region);
  } else if (auto sep = config.host.find("://"); sep != std::string::npos) {
    const std::string rest = config.host.substr(sep + 3);
    bc.endpoint = config.host.substr(0, sep) + "://" + rest.substr(0, rest.find('/'));
    bc.path_style = true;
  } else {
    bc.endpoint = bare_host_endpoint(config.host, config.port);
    bc.path_style = true;
  }
  if (std::holds_alternative<credential::KeyFile>(config.credential) ||
      std::holds_alternative<credential::Agent>(config.credential))
    return CoreError::auth("S3 uses access/secret keys, not SSH credentials");
  if (const auto* pw = std::get_if<credential::Password>(&config.credential)) {
    // The connection form always sends a password; with no keys at all the
    // requests go unsigned, so a public bucket can be browsed.
    bc.anonymous = config.user.empty() && pw->password.empty();
    // One filled field is enough to count as keys: a user with an empty password is still not
    // anonymous.
    if (!bc.anonymous) {
      bc.access_key = config.user;
      bc.secret_key = pw->password;
    }
  } else {
    // No password credential at all also means unsigned requests, and any config.user is ignored.
    bc.anonymous = true;
  }
  return bc;
}

}  // namespace wendrel::s3
