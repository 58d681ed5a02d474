// Running one command on the server over its own session channel.

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>

#include "base/utf8.h"
#include "sftp/sftp_transport.h"
#include "ssh/ssh_connect.h"

namespace wendrel {

namespace {

constexpr unsigned int kExecWindow = 2 * 1024 * 1024;
constexpr unsigned int kExecPacket = 32768;

// Frees the command channel under the session's lock.
struct ChannelFree {
  SftpChannel* owner;
  void operator()(LIBSSH2_CHANNEL* ch) const {
    // Free waits only while the close message is being sent; on a server
    // that stopped reading the session releases the channel in the end.
    (void)owner->retry_for(SftpChannel::kReleaseWait, [&](LIBSSH2_SFTP*) { return libssh2_channel_free(ch); });
  }
};

// One output stream being read: until libssh2 reports its end.
struct Stream {
  int id;
  bool done = false;
};

// Asks the server to end the command (its process group, for OpenSSH) and
// closes the channel, so a command that ignores the signal loses its output
// pipes as well. Both are best effort: a server that refuses the signal
// still sees the channel closed.
void stop_command(SftpChannel& channel, LIBSSH2_CHANNEL* ch) {
  (void)channel.retry_for(SftpChannel::kReleaseWait,
                          [&](LIBSSH2_SFTP*) { return libssh2_channel_signal_ex(ch, "TERM", 4); });
  (void)channel.retry_for(SftpChannel::kReleaseWait, [&](LIBSSH2_SFTP*) { return libssh2_channel_close(ch); });
}

}  // namespace

Result<int> ssh_exec_stream(SftpChannel& channel, const std::string& command, const ExecStream& sink) {
  LIBSSH2_SESSION* session = channel.session().raw();
  LIBSSH2_CHANNEL* raw = channel.retry_ptr([&](LIBSSH2_SFTP*) {
    return libssh2_channel_open_ex(session, "session", 7, kExecWindow, kExecPacket, nullptr, 0);
  });
  if (!raw) return channel.last_error();
  std::unique_ptr<LIBSSH2_CHANNEL, ChannelFree> ch(raw, ChannelFree{&channel});
  const auto stopped = [&] { return sink.stop != nullptr && sink.stop->load(); };

  int rc = channel.retry([&](LIBSSH2_SFTP*) {
    return libssh2_channel_process_startup(ch.get(), "exec", 4, command.data(),
                                           static_cast<unsigned int>(command.size()));
  });
  if (rc != 0) return channel.error(rc);
  // The command gets no input: end its standard input at once, so a command
  // that reads it (cat, a shell) finishes instead of waiting forever.
  (void)channel.retry([&](LIBSSH2_SFTP*) { return libssh2_channel_send_eof(ch.get()); });

  // Both streams are read as data arrives: the channel's window is shared,
  // so leaving one stream unread while the command fills it would stall the
  // command and the other stream with it.
  std::array<Stream, 2> streams{Stream{0}, Stream{SSH_EXTENDED_DATA_STDERR}};
  std::vector<char> buf(32768);
  // A command may run silently for as long as it likes, but the server must
  // go on answering: keep-alives asked for well within the stall limit get
  // a reply from a live server, so only a link that went silent reaches it.
  const long keep_alive_s = std::clamp<long>(static_cast<long>(channel.stall_limit().count() / 3000), 1, 15);
  {
    std::lock_guard<std::mutex> guard(channel.session().mutex());
    libssh2_keepalive_config(session, 1, static_cast<unsigned>(keep_alive_s));
  }
  struct KeepAliveBack {
    SftpChannel& channel;
    ~KeepAliveBack() {
      std::lock_guard<std::mutex> guard(channel.session().mutex());
      libssh2_keepalive_config(channel.session().raw(), 1, kSshKeepAliveSeconds);
    }
  } keep_alive_back{channel};
  auto moved = std::chrono::steady_clock::now();
  while (!streams[0].done || !streams[1].done) {
    if (stopped()) {
      stop_command(channel, ch.get());
      return CoreError::cancelled();
    }
    bool progressed = false;
    bool blocked = false;
    for (Stream& s : streams) {
      if (s.done) continue;
      ssize_t n;
      bool at_end = false;
      {
        std::lock_guard<std::mutex> guard(channel.session().mutex());
        n = libssh2_channel_read_ex(ch.get(), s.id, buf.data(), buf.size());
        // 0 is the end only once the server sent EOF and nothing is queued.
        if (n == 0) at_end = libssh2_channel_eof(ch.get()) == 1;
      }
      if (n > 0) {
        sink.output(s.id == 0 ? 0 : 1, std::string_view(buf.data(), static_cast<size_t>(n)));
        progressed = true;
        moved = std::chrono::steady_clock::now();
      } else if (n == 0 && at_end) {
        s.done = true;
      } else if (n == 0 || n == LIBSSH2_ERROR_EAGAIN) {
        blocked = true;
      } else {
        return channel.error(static_cast<int>(n), ErrorKind::Io);
      }
    }
    if (!progressed && blocked) {
      {
        std::lock_guard<std::mutex> guard(channel.session().mutex());
        int next = 0;
        (void)libssh2_keepalive_send(session, &next);
      }
      // Short waits, so the next keep-alive goes out when it is due and a
      // stop is seen soon.
      if (!channel.waited_out(moved, std::chrono::milliseconds(250)))
        return channel.error(LIBSSH2_ERROR_TIMEOUT, ErrorKind::Io);
    }
  }

  rc = channel.retry([&](LIBSSH2_SFTP*) { return libssh2_channel_wait_closed(ch.get()); });
  if (rc != 0) return channel.error(rc);

  std::lock_guard<std::mutex> guard(channel.session().mutex());
  int exit_code = libssh2_channel_get_exit_status(ch.get());
  // A command ended by a signal has no exit status (libssh2 then answers
  // 0): report it as -1, so it is never taken for success.
  char* signal_name = nullptr;
  size_t signal_len = 0;
  if (libssh2_channel_get_exit_signal(ch.get(), &signal_name, &signal_len, nullptr, nullptr, nullptr, nullptr) == 0 &&
      signal_name != nullptr) {
    exit_code = -1;
    libssh2_free(session, signal_name);
  }
  return exit_code;
}

Result<ExecOutput> ssh_exec(SftpChannel& channel, const std::string& command) {
  ExecOutput out;
  ExecStream collect{
      [&](int stream, std::string_view bytes) { (stream == 0 ? out.stdout_text : out.stderr_text).append(bytes); },
      nullptr};
  auto code = ssh_exec_stream(channel, command, collect);
  if (!code) return std::move(code).error();
  if (!is_valid_utf8(out.stdout_text) || !is_valid_utf8(out.stderr_text)) return CoreError::io_message(kExecNotUtf8);
  out.exit_code = *code;
  return out;
}

}  // namespace wendrel
