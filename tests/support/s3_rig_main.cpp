// wendrel-s3-rig: the rig's real S3 server (radosgw over a one-node memstore
// cluster on 127.0.0.1) as a program of its own, for the UI suites.
//
//   wendrel-s3-rig [--bucket NAME] [--public-bucket NAME] [--object BUCKET/KEY=TEXT]...
//
// Makes the buckets (a public one, and the objects put into it, can be listed
// and read without keys) and the objects asked for, then prints one JSON line on standard output:
//   {"endpoint":"http://127.0.0.1:PORT","host":"127.0.0.1","port":PORT,
//    "access_key":...,"secret_key":...,"buckets":[...]}
// and keeps the server running until its standard input closes or it gets
// SIGTERM, SIGINT or SIGHUP; then it stops its daemons and removes their folder.
// A failure to start is one line on standard error and exit status 1.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "s3/bucket.h"
#include "support/s3_server.h"

namespace {

int g_wake_write = -1;  // the write end of the pipe a stop signal wakes the main loop through

void on_stop_signal(int /*signal*/) {
  const char byte = 1;
  // Nothing to do when the pipe is full: the loop is awake already.
  [[maybe_unused]] const ssize_t n = ::write(g_wake_write, &byte, 1);
}

struct Object {
  std::string bucket;
  std::string key;
  std::string text;
};

struct Request {
  std::vector<std::pair<std::string, bool>> buckets;  // name, public-read
  std::vector<Object> objects;
};

std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

bool parse_args(int argc, char** argv, Request& req, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) {
      error = "missing value after " + flag;
      return false;
    }
    const std::string value = argv[++i];
    if (flag == "--bucket" || flag == "--public-bucket") {
      req.buckets.emplace_back(value, flag == "--public-bucket");
    } else if (flag == "--object") {
      const auto slash = value.find('/');
      const auto eq = value.find('=');
      if (slash == std::string::npos || eq == std::string::npos || eq < slash + 2) {
        error = "--object wants BUCKET/KEY=TEXT, not " + value;
        return false;
      }
      req.objects.push_back({value.substr(0, slash), value.substr(slash + 1, eq - slash - 1), value.substr(eq + 1)});
    } else {
      error = "unknown argument " + flag;
      return false;
    }
  }
  return true;
}

// An object of a public bucket is made readable by anyone as well.
void put_object(const wendrel::test::S3Server& server, const Object& o, bool public_read) {
  wendrel::s3::BucketConfig bc;
  bc.bucket = o.bucket;
  bc.region = "us-east-1";
  bc.endpoint = server.endpoint();
  bc.path_style = true;
  bc.access_key = server.access_key();
  bc.secret_key = server.secret_key();
  wendrel::s3::Bucket bucket(bc);
  wendrel::s3::Params headers;
  if (public_read) headers.emplace_back("x-amz-acl", "public-read");
  auto r = bucket.request("PUT", o.key, {}, headers, &o.text);
  if (!r.ok()) throw std::runtime_error("cannot put " + o.bucket + "/" + o.key + ": " + r.error().payload());
}

// Blocks until standard input reaches its end (or fails) or a stop signal
// arrives through the wake pipe.
void wait_for_stop(int wake_read) {
  char buf[256];
  for (;;) {
    pollfd fds[2] = {{0, POLLIN, 0}, {wake_read, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(0, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Request req;
  std::string error;
  if (!parse_args(argc, argv, req, error)) {
    std::fprintf(stderr, "wendrel-s3-rig: %s\n", error.c_str());
    return 2;
  }
  int wake[2] = {-1, -1};
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("wendrel-s3-rig: pipe");
    return 1;
  }
  g_wake_write = wake[1];
  // Installed before the slow start, so a stop asked for meanwhile is kept
  // and acted on once the daemons can be stopped in order. Children get the
  // default actions back when they start their programs.
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  for (const int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &sa, nullptr);

  try {
    wendrel::test::S3Server server;
    for (const auto& [name, public_read] : req.buckets) server.make_bucket(name, public_read);
    for (const auto& o : req.objects) {
      bool public_read = false;
      for (const auto& [name, pub] : req.buckets) public_read = public_read || (name == o.bucket && pub);
      put_object(server, o, public_read);
    }
    std::string buckets;
    for (const auto& [name, public_read] : req.buckets) buckets += (buckets.empty() ? "" : ",") + json_text(name);
    const std::string line = "{\"endpoint\":" + json_text(server.endpoint()) +
                             ",\"host\":\"127.0.0.1\",\"port\":" + std::to_string(server.port()) +
                             ",\"access_key\":" + json_text(server.access_key()) +
                             ",\"secret_key\":" + json_text(server.secret_key()) + ",\"buckets\":[" + buckets + "]}\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    wait_for_stop(wake[0]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wendrel-s3-rig: %s\n", e.what());
    return 1;
  }
  return 0;
}
