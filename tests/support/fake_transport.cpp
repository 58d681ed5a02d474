/*
 * Answers the Transport calls from a tree of nodes held in memory. Operations other than close()
 * go through begin() first, which records the call and returns an injected failure if one is set;
 * file operations then resolve their paths with find() or parent_of() and read or change the tree.
 * The methods that build or inspect the tree work on the same nodes but leave no record. Refusals
 * carry SFTP status codes.
 */
#include "support/fake_transport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "sftp/sftp_status.h"

namespace wendrel::test {

// A fresh node is an empty folder, so the root, missing parents and mkdir need no further setup.
// unique_ptr keeps Node pointers valid while children grows.
struct FakeTransport::Node {
  enum class Kind { Dir, File, Link } kind = Kind::Dir;
  std::string content;  // file bytes
  std::string target;   // link target
  std::optional<std::int64_t> mtime;
  std::optional<std::string> perms;
  std::vector<std::pair<std::string, std::unique_ptr<Node>>> children;
  // Seen only by list(): lookups, all_paths() and the emptiness check of remove_dir() go by
  // children alone.
  std::vector<FileEntry> extra_entries;

  Node* child(const std::string& name) const {
    for (const auto& [n, node] : children)
      if (n == name) return node.get();
    return nullptr;
  }
};

namespace {

// Empty and "." components are dropped, so "/a//./b/" gives a and b, and "/" gives nothing. ".."
// is kept as an ordinary name.
std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path) {
    if (c == '/') {
      if (!cur.empty() && cur != ".") parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty() && cur != ".") parts.push_back(cur);
  return parts;
}

// The SFTP back end's own status mapping: the text and the reason of the code.
CoreError sftp_error(unsigned long status) {
  return CoreError::protocol(sftp_status_error_text(status))
      .with_reason(sftp_status_reason(status))
      .with_code(sftp_status_code(status));
}

// Status codes of the SFTP protocol: 2 for a missing path, 4 as the general refusal, here for a
// wrong kind of node or a name already taken.
constexpr unsigned long kNoSuchFile = 2;
constexpr unsigned long kFailure = 4;

}  // namespace

// Constructor and destructor are defined here because unique_ptr<Node> needs the complete Node,
// which the header only declares.
FakeTransport::FakeTransport() : root_(std::make_unique<Node>()) {}
FakeTransport::~FakeTransport() = default;

std::string FakeTransport::normalise(const std::string& path) {
  std::string out;
  for (const auto& p : split(path)) out += "/" + p;
  return out.empty() ? "/" : out;
}

// follow_last decides whether a link in the last place is followed or returned itself; earlier
// links are followed either way. Null means a missing name, a component below a non-folder, or too
// many hops.
FakeTransport::Node* FakeTransport::find(const std::string& path, bool follow_last) const {
  // Links are followed by restarting from their target; a bound on the hops
  // keeps a link loop finite.
  std::vector<std::string> parts = split(path);
  Node* node = root_.get();
  int hops = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (node == nullptr || node->kind != Node::Kind::Dir) return nullptr;
    Node* next = node->child(parts[i]);
    if (next == nullptr) return nullptr;
    const bool last = i + 1 == parts.size();
    if (next->kind == Node::Kind::Link && (!last || follow_last)) {
      // Sixteen hops are allowed for the whole lookup; the 17th counts as missing.
      if (++hops > 16) return nullptr;
      // With /l pointing to /t/u, looking up /l/x saves x as the rest before parts is overwritten,
      // then continues with t, u, x.
      std::vector<std::string> rest(parts.begin() + static_cast<std::ptrdiff_t>(i) + 1, parts.end());
      parts = split(next->target);
      parts.insert(parts.end(), rest.begin(), rest.end());
      node = root_.get();
      // The loop's ++i wraps this to 0, so the walk restarts at the first new component.
      i = static_cast<std::size_t>(-1);
      continue;
    }
    node = next;
  }
  return node;
}

// Splits "/a/b" into the node of /a and the name "b". The last component is not looked up, so
// callers can create it or act on a link itself. The root has no parent and gives null.
FakeTransport::Node* FakeTransport::parent_of(const std::string& path, std::string* name) const {
  std::vector<std::string> parts = split(path);
  if (parts.empty()) return nullptr;
  *name = parts.back();
  parts.pop_back();
  std::string parent;
  for (const auto& p : parts) parent += "/" + p;
  Node* node = find(parent.empty() ? "/" : parent, true);
  return (node != nullptr && node->kind == Node::Kind::Dir) ? node : nullptr;
}

FakeTransport::Node& FakeTransport::make_dirs(const std::vector<std::string>& parts) {
  Node* node = root_.get();
  for (const auto& p : parts) {
    Node* next = node->child(p);
    if (next == nullptr) {
      node->children.emplace_back(p, std::make_unique<Node>());
      next = node->children.back().second.get();
    }
    node = next;
  }
  return *node;
}

void FakeTransport::add_dir(const std::string& path, std::optional<std::int64_t> mtime) {
  Node& n = make_dirs(split(path));
  n.mtime = mtime;
}

// path needs at least one component to supply the name. An existing file keeps its place in the
// listing.
void FakeTransport::add_file(const std::string& path, const std::string& content, std::optional<std::int64_t> mtime) {
  std::vector<std::string> parts = split(path);
  const std::string name = parts.back();
  parts.pop_back();
  Node& dir = make_dirs(parts);
  Node* node = dir.child(name);
  if (node == nullptr) {
    dir.children.emplace_back(name, std::make_unique<Node>());
    node = dir.children.back().second.get();
  }
  node->kind = Node::Kind::File;
  node->content = content;
  node->mtime = mtime;
}

// The name must be new in its folder: it is appended without a lookup, and child() returns the
// first match.
void FakeTransport::add_link(const std::string& path, const std::string& target) {
  std::vector<std::string> parts = split(path);
  const std::string name = parts.back();
  parts.pop_back();
  Node& dir = make_dirs(parts);
  dir.children.emplace_back(name, std::make_unique<Node>());
  Node& link = *dir.children.back().second;
  link.kind = Node::Kind::Link;
  link.target = target;
}

void FakeTransport::add_listing_entry(const std::string& folder, FileEntry entry) {
  make_dirs(split(folder)).extra_entries.push_back(std::move(entry));
}

void FakeTransport::set_mtime(const std::string& path, std::optional<std::int64_t> mtime) {
  if (Node* n = find(path, false)) n->mtime = mtime;
}

// Keyed by the normal form, so "/a/" and "/a" share one entry; a later failure replaces the
// earlier one.
void FakeTransport::fail(Op op, const std::string& path, CoreError err) {
  failures_.insert_or_assign({op, normalise(path)}, std::move(err));
}

bool FakeTransport::exists(const std::string& path) const { return find(path, false) != nullptr; }

bool FakeTransport::is_dir(const std::string& path) const {
  const Node* n = find(path, false);
  return n != nullptr && n->kind == Node::Kind::Dir;
}

bool FakeTransport::is_link(const std::string& path) const {
  const Node* n = find(path, false);
  return n != nullptr && n->kind == Node::Kind::Link;
}

std::optional<std::string> FakeTransport::content(const std::string& path) const {
  const Node* n = find(path, false);
  if (n == nullptr || n->kind != Node::Kind::File) return std::nullopt;
  return n->content;
}

// Links are listed but not entered, so a loop of links cannot make the walk endless.
std::vector<std::string> FakeTransport::all_paths() const {
  std::vector<std::string> out;
  std::function<void(const Node&, const std::string&)> walk = [&](const Node& n, const std::string& prefix) {
    for (const auto& [name, child] : n.children) {
      const std::string p = prefix + "/" + name;
      out.push_back(p);
      if (child->kind == Node::Kind::Dir) walk(*child, p);
    }
  };
  walk(*root_, "");
  return out;
}

std::size_t FakeTransport::count(Op op) const {
  std::size_t n = 0;
  for (const auto& c : calls_)
    if (c.op == op) ++n;
  return n;
}

std::vector<std::string> FakeTransport::paths_of(Op op) const {
  std::vector<std::string> out;
  for (const auto& c : calls_)
    if (c.op == op) out.push_back(c.path);
  return out;
}

// An error returned here must end the caller's operation before it touches the tree. The hook runs
// before the failure lookup, so it can inject or clear a failure for this very call. Its argument
// refers into calls_, so it must not use that after starting another operation.
std::optional<CoreError> FakeTransport::begin(Op op, const std::string& path, const std::string& other) {
  calls_.push_back({op, path, other});
  if (hook_) hook_(calls_.back());
  auto it = failures_.find({op, normalise(path)});
  if (it != failures_.end()) return it->second;
  return std::nullopt;
}

// A link is reported with the kind, size and time of its target but its own permissions. With the
// target missing, it shows as a non-folder of size 0 without a time.
Result<std::vector<FileEntry>> FakeTransport::list(const std::string& path) {
  if (auto err = begin(Op::List, path)) return *err;
  const Node* dir = find(path, true);
  if (dir == nullptr) return sftp_error(kNoSuchFile);
  if (dir->kind != Node::Kind::Dir) return sftp_error(kFailure);
  std::vector<FileEntry> out;
  for (const auto& [name, child] : dir->children) {
    FileEntry e;
    e.name = name;
    const Node* target = child.get();
    if (child->kind == Node::Kind::Link) {
      e.is_symlink = true;
      target = find(child->target, true);
    }
    e.is_dir = target != nullptr && target->kind == Node::Kind::Dir;
    e.size = (target != nullptr && target->kind == Node::Kind::File) ? target->content.size() : 0;
    e.mtime = target != nullptr ? target->mtime : std::nullopt;
    e.perms = child->perms;
    out.push_back(std::move(e));
  }
  out.insert(out.end(), dir->extra_entries.begin(), dir->extra_entries.end());
  return out;
}

Result<std::uint64_t> FakeTransport::download(const std::string& remote, const std::string& local,
                                              const ProgressFn& progress) {
  if (auto err = begin(Op::Download, remote, local)) return *err;
  const Node* file = find(remote, true);
  if (file == nullptr) return sftp_error(kNoSuchFile);
  if (file->kind != Node::Kind::File) return sftp_error(kFailure);
  std::ofstream out(local, std::ios::binary | std::ios::trunc);
  if (!out) return CoreError::io_errno();
  const std::string& bytes = file->content;
  std::size_t done = 0;
  // The body runs at least once, so an empty file still reports progress, as 0 of 0. With 10000
  // bytes and chunks of 4096 the reports are 4096, 8192 and 10000. Cancelling leaves a partial
  // local file.
  do {
    const std::size_t n = std::min(chunk_, bytes.size() - done);
    out.write(bytes.data() + done, static_cast<std::streamsize>(n));
    done += n;
    if (!progress(done, bytes.size())) return CoreError::cancelled();
  } while (done < bytes.size());
  // Closing flushes the stream's buffer, so a write error may show only now; the check must follow
  // it.
  out.close();
  if (!out) return CoreError::io_message("write failed");
  return static_cast<std::uint64_t>(done);
}

// Failures are matched by the remote path, not the local one. The local file is read whole before
// the tree is touched, so a read error leaves the remote side unchanged.
Result<std::uint64_t> FakeTransport::upload(const std::string& local, const std::string& remote,
                                            const ProgressFn& progress, const TransferOptions& /*options*/) {
  if (auto err = begin(Op::Upload, remote, local)) return *err;
  // Read the way a real upload does, so a folder fails with EISDIR.
  const int fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return CoreError::io_errno();
  std::string bytes;
  char block[65536];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0) {
      // close() may overwrite errno, so it is saved first.
      const int code = errno;
      ::close(fd);
      return CoreError::io_os(code);
    }
    if (n == 0) break;
    bytes.append(block, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::string name;
  Node* dir = parent_of(remote, &name);
  if (dir == nullptr) return sftp_error(kNoSuchFile);
  Node* node = dir->child(name);
  if (node != nullptr && node->kind == Node::Kind::Link) node = find(remote, true);
  if (node != nullptr && node->kind == Node::Kind::Dir) return sftp_error(kFailure);
  if (node == nullptr) {
    dir->children.emplace_back(name, std::make_unique<Node>());
    node = dir->children.back().second.get();
    node->kind = Node::Kind::File;
  }
  // The old content is gone from here on: a cancelled upload leaves the chunks stored so far, with
  // the new time.
  node->content.clear();
  node->mtime = upload_mtime_;
  std::size_t done = 0;
  do {
    const std::size_t n = std::min(chunk_, bytes.size() - done);
    node->content.append(bytes, done, n);
    done += n;
    if (!progress(done, bytes.size())) return CoreError::cancelled();
  } while (done < bytes.size());
  return static_cast<std::uint64_t>(done);
}

Status FakeTransport::mkdir(const std::string& path) {
  if (auto err = begin(Op::Mkdir, path)) return *err;
  std::string name;
  Node* dir = parent_of(path, &name);
  if (dir == nullptr) return sftp_error(kNoSuchFile);
  if (dir->child(name) != nullptr) return sftp_error(kFailure);
  dir->children.emplace_back(name, std::make_unique<Node>());
  return ok_status();
}

// On a link this removes the link itself; its target stays.
Status FakeTransport::remove_file(const std::string& path) {
  if (auto err = begin(Op::RemoveFile, path)) return *err;
  std::string name;
  Node* dir = parent_of(path, &name);
  const Node* node = dir != nullptr ? dir->child(name) : nullptr;
  if (node == nullptr) return sftp_error(kNoSuchFile);
  if (node->kind == Node::Kind::Dir) return sftp_error(kFailure);
  std::erase_if(dir->children, [&](const auto& c) { return c.first == name; });
  return ok_status();
}

// A link to a folder is refused too, because the link's own node is tested.
Status FakeTransport::remove_dir(const std::string& path) {
  if (auto err = begin(Op::RemoveDir, path)) return *err;
  std::string name;
  Node* dir = parent_of(path, &name);
  const Node* node = dir != nullptr ? dir->child(name) : nullptr;
  if (node == nullptr) return sftp_error(kNoSuchFile);
  if (node->kind != Node::Kind::Dir || !node->children.empty()) return sftp_error(kFailure);
  std::erase_if(dir->children, [&](const auto& c) { return c.first == name; });
  return ok_status();
}

Status FakeTransport::rename(const std::string& from, const std::string& to) {
  if (auto err = begin(Op::Rename, from, to)) return *err;
  std::string from_name;
  std::string to_name;
  Node* from_dir = parent_of(from, &from_name);
  Node* to_dir = parent_of(to, &to_name);
  if (from_dir == nullptr || to_dir == nullptr || from_dir->child(from_name) == nullptr) return sftp_error(kNoSuchFile);
  if (to_dir->child(to_name) != nullptr) return sftp_error(kFailure);
  std::unique_ptr<Node> moved;
  // Ownership is taken out before the entry is erased; erasing first would destroy the node and
  // everything below it.
  for (auto& c : from_dir->children)
    if (c.first == from_name) moved = std::move(c.second);
  std::erase_if(from_dir->children, [&](const auto& c) { return c.first == from_name; });
  to_dir->children.emplace_back(to_name, std::move(moved));
  return ok_status();
}

Status FakeTransport::chmod(const std::string& path, std::uint32_t mode) {
  if (auto err = begin(Op::Chmod, path)) return *err;
  Node* node = find(path, true);
  if (node == nullptr) return sftp_error(kNoSuchFile);
  std::string perms;
  // Nine bits from the highest down, each with its letter or a dash: 0644 is 110 100 100 and gives
  // "rw-r--r--".
  for (int shift = 8; shift >= 0; --shift) perms += (mode >> shift) & 1U ? "rwx"[(8 - shift) % 3] : '-';
  node->perms = perms;
  return ok_status();
}

// Recorded under "/", so that is the path to give fail().
Status FakeTransport::keepalive() {
  if (auto err = begin(Op::Keepalive, "/")) return *err;
  return ok_status();
}

Result<ExecOutput> FakeTransport::exec(const std::string& command) {
  if (auto err = begin(Op::Exec, command)) return *err;
  return CoreError::not_implemented(kExecUnsupported);
}

// Unlike upload, this makes missing parent folders, and unlike rename it replaces an existing
// file, because add_file does the writing.
Result<std::uint64_t> FakeTransport::copy(const std::string& from, const std::string& to) {
  if (auto err = begin(Op::Copy, from, to)) return *err;
  const Node* src = find(from, true);
  if (src == nullptr) return sftp_error(kNoSuchFile);
  if (src->kind != Node::Kind::File) return sftp_error(kFailure);
  const std::string bytes = src->content;
  add_file(to, bytes, upload_mtime_);
  return static_cast<std::uint64_t>(bytes.size());
}

// Bypasses begin(), so neither the hook nor an injected failure applies.
void FakeTransport::close() { calls_.push_back({Op::Close, {}, {}}); }

}  // namespace wendrel::test
