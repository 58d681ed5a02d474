/*
 * Runs a one-node Ceph cluster in a temporary folder: a monitor, one in-memory OSD and the radosgw
 * gateway. start() writes the configuration, brings the daemons up in order of dependence, creates
 * the S3 user and then polls until the gateway answers, starting it again when a port was taken or
 * it stays silent. pids_ holds the running daemons in start order, and stop() ends them in
 * reverse. The bucket methods sign with the keys of the user made in start(), so they need a
 * finished start.
 */
#include "support/s3_server.h"

#include "support/daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>

#include "s3/bucket.h"
#include "support/sshd.h"

namespace wendrel::test {
namespace {}  // namespace

S3Server::S3Server(S3ServerOptions options) : options_(options), dir_("wendrel-rgw") {
  // Loopback traffic must never be sent through a proxy from the environment.
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    ::unsetenv(v);
  // The destructor doesn't run when a constructor throws, so daemons already started are stopped
  // here before the error goes on.
  try {
    start();
  } catch (...) {
    stop();
    throw;
  }
}

S3Server::~S3Server() { stop(); }

pid_t S3Server::spawn(const std::vector<std::string>& argv, const std::string& log_name) {
  const auto log = dir_.path() / "log" / log_name;
  const pid_t pid = spawn_daemon(argv, log);
  pids_.push_back(pid);
  // A program that can't be run or rejects its arguments at once shows up within 100 ms. It has
  // ended by then, so it leaves pids_ and stop() won't deal with it.
  if (daemon_exited(pid, std::chrono::milliseconds(100))) {
    pids_.pop_back();
    throw std::runtime_error("cannot start " + argv[0] + " (is radosgw installed?): " + read_file(log));
  }
  return pid;
}

void S3Server::start() {
  const auto d = dir_.path();
  for (const char* sub : {"run", "log", "mon", "osd", "rgw"}) std::filesystem::create_directories(d / sub);
  mon_port_ = free_port();
  rgw_port_ = free_port();
  tls_port_ = free_port();
  make_certificates();

  // run_command hands back the output with its line end, which would break both the fsid line of
  // the configuration and the --fsid argument.
  std::string fsid;
  if (run_command({"uuidgen"}, &fsid) != 0) throw std::runtime_error("uuidgen failed");
  while (!fsid.empty() && (fsid.back() == '\n' || fsid.back() == '\r')) fsid.pop_back();
  const std::string D = d.string();
  const std::string mon_addr = "v2:127.0.0.1:" + std::to_string(mon_port_);
  conf_ = D + "/ceph.conf";
  // With a single OSD, pools must make do with one copy, and chooseleaf type 0 places data by OSD
  // instead of by host. Authentication is off, so the daemons need no keys among themselves.
  // memstore keeps the objects in memory, up to store_bytes.
  const std::string global =
      "[global]\n"
      "fsid = " +
      fsid +
      "\n"
      "mon host = " +
      mon_addr +
      "\n"
      "public addr = 127.0.0.1\n"
      "auth cluster required = none\nauth service required = none\nauth client required = none\n"
      "ms bind msgr1 = false\nms bind msgr2 = true\nms mon client mode = crc\n"
      "osd pool default size = 1\nosd pool default min size = 1\n"
      "osd pool default pg num = 8\nosd pool default pgp num = 8\n"
      "osd pool default pg autoscale mode = off\nosd crush chooseleaf type = 0\n"
      "mon allow pool size one = true\nmon max pg per osd = 1000\nmon data avail crit = 1\n"
      "osd objectstore = memstore\nmemstore device bytes = " +
      std::to_string(options_.store_bytes) +
      "\n"
      "osd max object name len = 460\nosd max object namespace len = 64\n"
      "run dir = " +
      D + "/run\nadmin socket = " + D + "/run/$name.asok\npid file = " + D +
      "/run/$name.pid\n"
      "log file = " +
      D + "/log/$name.log\nmon cluster log file = " + D +
      "/log/cluster.log\n"
      "keyring = " +
      D + "/keyring\nmon data = " + D + "/mon\nosd data = " + D + "/osd\nrgw data = " + D + "/rgw\n";
  // Reads the two gateway ports at each call, so calling it again after they change writes the new
  // ones; the global part stays the same.
  const auto write_conf = [&] {
    write_file(conf_, global +
                          "[client.rgw]\n"
                          "rgw frontends = beast endpoint=127.0.0.1:" +
                          std::to_string(rgw_port_) + " ssl_endpoint=127.0.0.1:" + std::to_string(tls_port_) +
                          " ssl_certificate=" + D + "/tls/server.pem" + " ssl_private_key=" + D +
                          "/tls/server.key\n"
                          "rgw dns name = localhost\n");
  };
  write_conf();
  std::string out;
  if (run_command(
          {"monmaptool", "--create", "--clobber", "--fsid", fsid, "--addv", "a", "[" + mon_addr + "]", D + "/monmap"},
          &out) != 0)
    throw std::runtime_error("monmaptool failed: " + out);
  // The monitor's store must be made from the monmap before the monitor can run.
  if (run_command({"ceph-mon", "-c", conf_, "--mkfs", "-i", "a", "--monmap", D + "/monmap"}, &out) != 0)
    throw std::runtime_error("ceph-mon --mkfs failed: " + out);
  spawn({"ceph-mon", "-c", conf_, "-i", "a", "-f"}, "mon.out");
  // Needs the running monitor, which hands out the OSD's number. In a new cluster the first is 0,
  // and the -i 0 of the next steps relies on that. The client's 50 s limit ends before the outer
  // 60 s one, so its own message can reach out.
  if (run_command({"timeout", "60", "ceph", "-c", conf_, "--connect-timeout", "50", "osd", "create"}, &out) != 0)
    throw std::runtime_error("ceph osd create failed: " + out);
  if (run_command({"ceph-osd", "-c", conf_, "-i", "0", "--mkfs"}, &out) != 0)
    throw std::runtime_error("ceph-osd --mkfs failed: " + out);
  spawn({"ceph-osd", "-c", conf_, "-i", "0", "-f"}, "osd.out");
  pid_t gateway = spawn({"radosgw", "-c", conf_, "-n", "client.rgw", "-f"}, "rgw.out");
  // radosgw-admin works on the cluster directly, so the user can be made before the gateway
  // answers.
  if (admin({"user", "create", "--uid=wendrel", "--display-name=Wendrel Test", "--access-key=" + access_key_,
             "--secret=" + secret_key_},
            &out) != 0)
    throw std::runtime_error("radosgw-admin user create failed: " + out);
  // The gateway answers once its pools exist; bounded wait. Its ports were
  // free when chosen, but it binds them only after ~10 s of setting up, and
  // another program may take one meanwhile: then it starts again on new ports.
  // Started beside radosgw-admin's first writes on a loaded machine, it once
  // stayed in its set-up past the whole two-minute wait while a second start
  // in the same program took seconds: one still silent after a minute is
  // started again, once, with two minutes of its own.
  using clock = std::chrono::steady_clock;
  int rebinds = 0;
  int starts = 1;
  bool restarted_silent = false;
  auto started = clock::now();
  auto deadline = started + std::chrono::minutes(2);
  // Replaces the gateway process and sets started anew, so the minute of allowed silence counts
  // from the latest start.
  const auto restart_gateway = [&](const char* why) {
    // Taken out first: should a later step throw, stop() won't try to stop the old process a
    // second time.
    std::erase(pids_, gateway);
    stop_daemon(gateway, false, std::chrono::seconds(10));
    const auto log = dir_.path() / "log" / "client.rgw.log";
    // The old log has to move away, or log_tail() would find its bind error again and restart a
    // healthy gateway. The first goes to client.rgw.log.1, the next to client.rgw.log.2.
    std::filesystem::rename(log, log.string() + "." + std::to_string(starts++));
    std::fprintf(stderr, "radosgw rig: %s; starting the gateway again\n", why);
    rgw_port_ = free_port();
    tls_port_ = free_port();
    // The new process learns its ports from this file, so it is written before the spawn.
    write_conf();
    gateway = spawn({"radosgw", "-c", conf_, "-n", "client.rgw", "-f"}, "rgw.out");
    started = clock::now();
  };
  while (clock::now() < deadline) {
    // At most three restarts for a taken port, and these leave the deadline where it was.
    if (rebinds < 3 && log_tail().find("failed to bind address") != std::string::npos) {
      ++rebinds;
      restart_gateway("a port was taken");
    } else if (!restarted_silent && clock::now() - started > std::chrono::minutes(1)) {
      restarted_silent = true;
      restart_gateway("no answer after a minute");
      // A gateway silent from the beginning is replaced after one minute, which moves the end of
      // the wait from two minutes to about three.
      deadline = clock::now() + std::chrono::minutes(2);
    }
    s3::HttpClient http;
    s3::HttpRequest probe;
    probe.method = "GET";
    probe.url = endpoint() + "/";
    if (http.perform(probe).ok()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  throw std::runtime_error("radosgw did not answer: " + log_tail());
}

void S3Server::make_certificates() {
  const std::string t = (dir_.path() / "tls").string();
  std::filesystem::create_directories(t);
  // Clients check an address against subjectAltName, so the IP must be named there; the CN alone
  // doesn't do.
  write_file(t + "/ext", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
  std::string out;
  // The order matters: the last step signs the request of the second with the CA of the first.
  // -nodes leaves the keys without a passphrase, which the gateway couldn't ask for.
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", t + "/ca.key", "-out", t + "/ca.pem",
       "-days", "2", "-subj", "/CN=Wendrel Test CA"},
      {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", t + "/server.key", "-out", t + "/server.csr",
       "-subj", "/CN=127.0.0.1"},
      {"openssl", "x509", "-req", "-in", t + "/server.csr", "-CA", t + "/ca.pem", "-CAkey", t + "/ca.key",
       "-CAcreateserial", "-out", t + "/server.pem", "-days", "2", "-extfile", t + "/ext"},
  };
  for (const auto& step : steps)
    if (run_command(step, &out) != 0) throw std::runtime_error("openssl failed: " + out);
}

void S3Server::stop() {
  // Gateway, then OSD, then monitor, so each stops while what it depends on still runs. A
  // restarted gateway is again last in pids_. Clearing the list makes a second call do nothing.
  for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) stop_daemon(*it, false, std::chrono::seconds(10));
  pids_.clear();
}

int S3Server::admin(const std::vector<std::string>& args, std::string* out) {
  // When the 120 s run out, timeout ends the command and the result is 124.
  std::vector<std::string> argv = {"timeout", "120", "radosgw-admin", "-c", conf_};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv, out);
}

void S3Server::make_bucket(const std::string& name, bool public_read) {
  s3::BucketConfig bc;
  bc.bucket = name;
  bc.region = "us-east-1";
  bc.endpoint = endpoint();
  // The bucket's name goes into the path, so no host name per bucket has to resolve.
  bc.path_style = true;
  bc.access_key = access_key_;
  bc.secret_key = secret_key_;
  s3::Bucket bucket(bc);
  s3::Params headers;
  if (public_read) headers.emplace_back("x-amz-acl", "public-read");
  const std::string empty;
  // An empty key addresses the bucket itself, so this PUT creates it.
  auto r = bucket.request("PUT", "", {}, headers, &empty, true);
  if (!r.ok()) throw std::runtime_error("cannot create bucket " + name + ": " + r.error().payload());
}

void S3Server::deny_listing(const std::string& bucket_name, const std::string& prefix) {
  s3::BucketConfig bc;
  bc.bucket = bucket_name;
  bc.region = "us-east-1";
  bc.endpoint = endpoint();
  bc.path_style = true;
  bc.access_key = access_key_;
  bc.secret_key = secret_key_;
  s3::Bucket bucket(bc);
  const std::string policy = R"({"Version":"2012-10-17","Statement":[{"Effect":"Deny","Principal":{"AWS":["*"]},)"
                             R"("Action":"s3:ListBucket","Resource":"arn:aws:s3:::)" +
                             bucket_name + R"(","Condition":{"StringLike":{"s3:prefix":")" + prefix + R"(*"}}}]})";
  auto r = bucket.request("PUT", "", {{"policy", ""}}, {}, &policy, true);
  if (!r.ok()) throw std::runtime_error("cannot set the policy of " + bucket_name + ": " + r.error().payload());
}

std::string S3Server::log_tail() const {
  std::string log = read_file(dir_.path() / "log" / "client.rgw.log");
  // Keeps the last 4000 bytes, which bounds both the error text and the search for the bind error
  // in start().
  return log.size() > 4000 ? log.substr(log.size() - 4000) : log;
}

S3Server& shared_s3_server() {
  // Made on the first call and destroyed at normal program exit, which stops the daemons. If the
  // constructor throws, the next call tries again.
  static std::unique_ptr<S3Server> server = std::make_unique<S3Server>();
  return *server;
}

}  // namespace wendrel::test
