/*
 * Runs real FTP servers as child processes and makes the certificates they present. Constructing a
 * server first ensures that the test user and the CA exist, then writes the configuration for the
 * chosen port, spawns the daemon and waits until it listens. Everything a server writes goes into
 * its own temporary directory, from which log() later gathers the output. The CA is shared by all
 * servers in the process, while port, pid and directory belong to one object.
 */
#include "support/ftp_servers.h"

#include "support/daemon.h"
#include "support/made_once.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/sshd.h"

namespace fs = std::filesystem;

namespace wendrel::test {

namespace {

// Turns a nonzero exit into an exception that carries the command's output, so a failed openssl
// step stops the setup instead of leaving a missing file for a server to trip over.
void must_run(const std::vector<std::string>& argv) {
  std::string out;
  if (run_command(argv, &out) != 0) throw std::runtime_error(argv[0] + " failed: " + out);
}

// Makes a key and a signing request, then has the CA sign the request. The CA's ca.key must
// already lie in dir, and ca needs only ca_cert filled in. The cert and key paths are results;
// test_ca() passes members of the very struct it gives as ca.
void issue_certificate(const fs::path& dir, const std::string& name, const std::string& san, const TestCa& ca,
                       fs::path& cert, fs::path& key) {
  key = dir / (name + ".key");
  cert = dir / (name + ".pem");
  const fs::path csr = dir / (name + ".csr");
  const fs::path ext = dir / (name + ".ext");
  // The subject alternative name goes in at signing time, because openssl x509 -req does not by
  // default carry extensions over from the request.
  write_file(ext, "subjectAltName=" + san +
                      "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                      "extendedKeyUsage=serverAuth\n");
  must_run({"openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(), "-out", csr.string(),
            "-subj", "/CN=" + name});
  must_run({"openssl", "x509", "-req", "-in", csr.string(), "-CA", ca.ca_cert.string(), "-CAkey",
            (dir / "ca.key").string(), "-CAcreateserial", "-days", "30", "-sha256", "-extfile", ext.string(), "-out",
            cert.string()});
  ::chmod(key.c_str(), 0600);
}

}  // namespace

const char* ftp_server_name(FtpServerKind kind) {
  switch (kind) {
    case FtpServerKind::Vsftpd: return "vsftpd";
    case FtpServerKind::Proftpd: return "proftpd";
    case FtpServerKind::PureFtpd: return "pure-ftpd";
    case FtpServerKind::Inetutils: return "inetutils-ftpd";
    case FtpServerKind::Pyftpdlib: return "pyftpdlib";
    case FtpServerKind::Twisted: return "twisted";
  }
  // Reached only by a value outside the enumerators, as the switch returns for each of them.
  return "?";
}

fs::path ftp_servers_root() { return fs::path(WENDREL_SOURCE_DIR) / ".deps" / "ftp-servers" / "root"; }

fs::path peer_script(const std::string& name) { return fs::path(WENDREL_SOURCE_DIR) / "tests/support/peers" / name; }

const TestCa& test_ca() {
  static TestCa ca;
  static std::unique_ptr<TempDir> dir;
  static std::once_flag once;
  // If making the CA throws, call_once leaves the flag unset and the next caller tries again. The
  // directory is static too, so the paths handed out stay valid for the tests of the whole run.
  std::call_once(once, [] {
    dir = std::make_unique<TempDir>("wendrel-ftp-ca");
    ::chmod(dir->path().c_str(), 0755);
    // Three RSA keys: made once per run when the run keeps such fixtures.
    auto make = [](const fs::path& folder) {
      // The paths in this local struct point into the folder being filled, which may be the kept
      // one, so they are dropped when the lambda ends.
      TestCa made;
      made.ca_cert = folder / "ca.pem";
      must_run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", (folder / "ca.key").string(),
                "-out", made.ca_cert.string(), "-days", "30", "-subj", "/CN=Wendrel test CA", "-addext",
                "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
      issue_certificate(folder, "localhost", "DNS:localhost,IP:127.0.0.1", made, made.good_cert, made.good_key);
      issue_certificate(folder, "wrong", "DNS:wrong-name.invalid", made, made.wrong_cert, made.wrong_key);
    };
    if (auto kept = made_once("ftp-ca", make)) {
      copy_files(*kept, dir->path());
    } else {
      make(dir->path());
    }
    // Set from this process's own directory in both cases, whether the files were copied or
    // freshly made.
    ca.ca_cert = dir->path() / "ca.pem";
    ca.good_cert = dir->path() / "localhost.pem";
    ca.good_key = dir->path() / "localhost.key";
    ca.wrong_cert = dir->path() / "wrong.pem";
    ca.wrong_key = dir->path() / "wrong.key";
  });
  return ca;
}

FtpServer::FtpServer(FtpServerKind kind, FtpServerOptions options)
    : kind_(kind), options_(options), dir_("wendrel-ftpd") {
  test_user();
  test_ca();
  ::chmod(dir_.path().c_str(), 0755);
  anon_root_ = dir_.path() / "anon";
  fs::create_directories(anon_root_);
  fs::create_directories(dir_.path() / "empty");
  // The configuration is written inside the callback because it contains the port, which has to be
  // chosen first.
  start_on_free_port(port_, [this] {
    write_config();
    start();
  });
}

FtpServer::~FtpServer() { stop(); }

// Fills in only the protocol, address and login. Nothing here makes the client trust the test CA,
// so a TLS test has to arrange that itself.
ConnectConfig FtpServer::config(ProtocolKind protocol) const {
  ConnectConfig c;
  c.protocol = protocol;
  c.host = "127.0.0.1";
  c.port = port_;
  c.user = test_user().name;
  c.credential = credential::Password{test_user().password};
  return c;
}

void FtpServer::write_config() {
  const TestCa& ca = test_ca();
  // The wrong certificate comes from the same CA as the good one, so a client that trusts the CA
  // has only the host name to object to.
  const fs::path cert = options_.wrong_name_certificate ? ca.wrong_cert : ca.good_cert;
  const fs::path key = options_.wrong_name_certificate ? ca.wrong_key : ca.good_key;
  const fs::path d = dir_.path();
  std::ostringstream c;
  switch (kind_) {
    case FtpServerKind::Vsftpd:
      // background=NO keeps vsftpd in the process that start() spawned, so the pid stays the right
      // one to watch and stop. TLS is offered but not forced, which lets one server take both
      // plain and TLS logins. With require_ssl_reuse=YES a TLS data connection must resume the
      // session of its control connection, or the server refuses it.
      c << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << port_ << "\n"
        << "background=NO\nanonymous_enable=YES\nno_anon_password=NO\nanon_root=" << anon_root_.string() << "\n"
        << "local_enable=YES\nwrite_enable=YES\nlocal_umask=022\nchmod_enable=YES\n"
        << "dirmessage_enable=NO\nconnect_from_port_20=NO\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
        << "secure_chroot_dir=" << (d / "empty").string() << "\npam_service_name=vsftpd\n"
        << "xferlog_enable=YES\nxferlog_std_format=NO\nlog_ftp_protocol=YES\nvsftpd_log_file="
        << (d / "server.log").string()
        << "\nssl_enable=YES\nallow_anon_ssl=YES\nforce_local_data_ssl=NO\nforce_local_logins_ssl=NO\n"
        << "require_ssl_reuse=YES\nssl_ciphers=HIGH\nrsa_cert_file=" << cert.string()
        << "\nrsa_private_key_file=" << key.string() << "\n";
      if (options_.deny_rename) c << "cmds_denied=RNFR,RNTO\n";
      // vsftpd lists times in GMT unless told otherwise, so TZ in its environment would not be
      // enough.
      if (!options_.time_zone.empty()) c << "use_localtime=YES\n";
      write_file(d / "vsftpd.conf", c.str());
      break;
    case FtpServerKind::Proftpd:
      // The modules are loaded from the unpacked tree, since proftpd is not run from a system
      // installation. TLSRequired off accepts plain and TLS sessions alike. TimesGMT follows the
      // time_zone option, so listings are in GMT unless a zone was asked for.
      c << "ServerType standalone\nDefaultServer on\nPort " << port_ << "\nDefaultAddress 127.0.0.1\n"
        << "SocketBindTight on\nUseIPv6 off\nUser nobody\nGroup nogroup\nMaxInstances 30\n"
        << "PidFile " << (d / "proftpd.pid").string() << "\nScoreboardFile " << (d / "proftpd.scoreboard").string()
        << "\nDelayTable none\nWtmpLog off\nTransferLog none\nSystemLog " << (d / "server.log").string() << "\n"
        << "ModulePath " << (ftp_servers_root() / "usr/lib/proftpd").string() << "\nLoadModule mod_tls.c\n"
        << "AuthOrder mod_auth_unix.c\nRequireValidShell off\nUseReverseDNS off\n"
        << "AllowOverwrite on\nAllowStoreRestart on\nAllowRetrieveRestart on\nUmask 022\n"
        << (options_.time_zone.empty() ? "TimesGMT on\n" : "TimesGMT off\n")
        << "<IfModule mod_tls.c>\nTLSEngine on\nTLSRequired off\nTLSProtocol TLSv1.2 TLSv1.3\n"
        << "TLSRSACertificateFile " << cert.string() << "\nTLSRSACertificateKeyFile " << key.string() << "\n"
        << "TLSVerifyClient off\nTLSLog " << (d / "tls.log").string() << "\n</IfModule>\n";
      if (options_.deny_rename) c << "<Limit RNFR RNTO>\nDenyAll\n</Limit>\n";
      write_file(d / "proftpd.conf", c.str());
      break;
    case FtpServerKind::PureFtpd: {
      // pure-ftpd takes its certificate and key in one file.
      write_file(d / "pure-ftpd.pem", read_file(cert) + read_file(key));
      ::chmod((d / "pure-ftpd.pem").c_str(), 0600);
      break;
    }
    case FtpServerKind::Inetutils:
    case FtpServerKind::Pyftpdlib:
    case FtpServerKind::Twisted: break;  // configured by their arguments
  }
}

void FtpServer::start() {
  const fs::path d = dir_.path();
  std::vector<std::string> argv;
  switch (kind_) {
    case FtpServerKind::Vsftpd: argv = {"/usr/sbin/vsftpd", (d / "vsftpd.conf").string()}; break;
    case FtpServerKind::Proftpd:
      // -n keeps proftpd from detaching, so the spawned pid remains the server's.
      argv = {(ftp_servers_root() / "usr/sbin/proftpd").string(), "-n", "-q", "-c", (d / "proftpd.conf").string()};
      break;
    case FtpServerKind::PureFtpd:
      // Takes its whole setup from arguments. -Y 1 allows TLS without requiring it, -E refuses
      // anonymous logins, and -u 1000 refuses accounts with a lower uid, so the test user's uid
      // must be at least 1000.
      argv = {(ftp_servers_root() / "usr/sbin/pure-ftpd").string(),
              "-S",
              "127.0.0.1," + std::to_string(port_),
              "-l",
              "unix",
              "-E",
              "-H",
              "-4",
              "-Y",
              "1",
              "-u",
              "1000",
              "-2",
              (d / "pure-ftpd.pem").string(),
              "-g",
              (d / "pure-ftpd.pid").string()};
      break;
    case FtpServerKind::Inetutils:
      // Started per connection on it, as inetd would; it logs in with the
      // system's password file.
      argv = {kSystemPython, peer_script("inetd.py").string(), std::to_string(port_),
              (fs::path(WENDREL_SOURCE_DIR) / ".deps/inetutils-ftpd/root/usr/sbin/ftpd").string(), "-q"};
      break;
    case FtpServerKind::Pyftpdlib:
    case FtpServerKind::Twisted: {
      const TestUser& u = test_user();
      // Both scripts take the same arguments in the same order: port, name, password, uid, gid. A
      // change to one script's arguments has to be made in the other as well.
      argv = {kSystemPython,
              peer_script(kind_ == FtpServerKind::Twisted ? "twisted_ftp.py" : "pyftpdlib_ftp.py").string(),
              std::to_string(port_),
              u.name,
              u.password,
              std::to_string(u.uid),
              std::to_string(u.gid)};
      break;
    }
  }
  // env replaces itself with the server, keeping the pid.
  if (!options_.time_zone.empty()) argv.insert(argv.begin(), {"/usr/bin/env", "TZ=" + options_.time_zone});
  // The server and the session processes it forks share its process group.
  pid_ = spawn_daemon(argv, d / "stderr.log", /*own_group=*/true);
  if (wait_until_listening(pid_, "127.0.0.1", port_)) return;
  // The destructor does not run for an object whose constructor throws, so a server that is alive
  // but not listening has to be stopped here. The log is read after that and goes into the
  // message.
  const bool exited = daemon_exited(pid_);
  if (exited) pid_ = -1;
  else stop();
  throw std::runtime_error(std::string(ftp_server_name(kind_)) +
                           (exited ? " exited at start: " : " did not start listening: ") + log());
}

// Must pass the same own_group as start(), so that forked session processes end along with the
// server.
void FtpServer::stop() { stop_daemon(pid_, /*own_group=*/true); }

// Which files have content depends on the kind: vsftpd and proftpd are told to write server.log,
// only proftpd writes tls.log, and stderr.log belongs to the spawned process of any kind.
std::string FtpServer::log() const {
  return read_file(dir_.path() / "stderr.log") + read_file(dir_.path() / "server.log") +
         read_file(dir_.path() / "tls.log");
}

}  // namespace wendrel::test
