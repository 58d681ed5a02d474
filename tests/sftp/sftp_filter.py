#!/usr/bin/python3
# A filter between sshd and the real OpenSSH sftp-server, run as sshd's
# ForceCommand: it passes every SFTP packet on and, as its control file
# (argv[1], JSON) says, plays a server that real sshd cannot easily be:
#   "inject_names": names put in front of the first folder reply of each
#       listing (an empty name, one holding "/", ...);
#   "no_posix_rename": answers the posix-rename extension "operation
#       unsupported", as servers without it do;
#   "hold_rename": holds the n-th RENAME request (counting from 1) unanswered
#       in the first session only, after creating "<control>.held", so the
#       test can cut the link right there;
#   "refuse_setstat_times": answers a SETSTAT that sets times "permission
#       denied" without passing it on, as servers that keep their own times do;
#   "refuse_realpath": names (last path parts) whose REALPATH is answered
#       "permission denied" without passing it on, as a server that cannot
#       resolve a path answers;
#   "announce_size": the size every ATTRS reply (STAT, LSTAT, FSTAT) gives
#       for a file, whatever it holds, as a server that lies about it does;
#   "serve_bytes": the length after which every file seems to end: READ
#       answers stop there (EOF), as a file cut on the server does;
#   "short_reads": the most bytes one READ answer carries, a short but legal
#       answer that does not mean the end of the file;
#   "endless_listing": answers every READDIR itself with that many new names
#       and never with the end of the folder, as a server that lists without
#       end would;
#   "log": a file that gets one line per request ("rename A B", "posix-rename
#       A B", "stat P", "setstat P FLAGS").
import json
import os
import struct
import subprocess
import sys
import threading
import time

control_path = sys.argv[1]
with open(control_path) as f:
    control = json.load(f)

server = subprocess.Popen(["/usr/lib/openssh/sftp-server"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
to_client = sys.stdout.buffer
out_lock = threading.Lock()
readdir_ids = set()
injected_handles = set()
handle_of = {}
renames = 0
reads = {}  # READ request id -> offset
endless_sent = 0


def read_exact(stream, n):
    data = b""
    while len(data) < n:
        chunk = stream.read(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_packet(stream):
    head = read_exact(stream, 4)
    if head is None:
        return None
    (length,) = struct.unpack(">I", head)
    return read_exact(stream, length)


def send(stream, body, lock=None):
    data = struct.pack(">I", len(body)) + body
    if lock:
        with lock:
            stream.write(data)
            stream.flush()
    else:
        stream.write(data)
        stream.flush()


def string_at(body, pos):
    (n,) = struct.unpack(">I", body[pos:pos + 4])
    return body[pos + 4:pos + 4 + n], pos + 4 + n


def log(line):
    if control.get("log"):
        with open(control["log"], "a") as f:
            f.write(line + "\n")


def hold_here():
    # Creates the marker, then waits (bounded) for the link to be cut.
    open(control_path + ".held", "w").close()
    deadline = time.time() + 30
    while time.time() < deadline:
        if not sys.stdin.buffer.read1(65536):
            break
    os._exit(0)


def endless_names(rid):
    global endless_sent
    n = control["endless_listing"]
    parts = []
    for _ in range(n):
        endless_sent += 1
        raw = b"e%d" % endless_sent
        # name, long name (empty), attributes (no flags)
        parts.append(struct.pack(">I", len(raw)) + raw + b"\0\0\0\0" + b"\0\0\0\0")
    return bytes([104]) + struct.pack(">II", rid, n) + b"".join(parts)


def client_to_server():
    global renames
    while True:
        body = read_packet(sys.stdin.buffer)
        if body is None:
            break
        kind = body[0]
        if kind == 12:  # READDIR
            (rid,) = struct.unpack(">I", body[1:5])
            if control.get("endless_listing"):
                send(to_client, endless_names(rid), out_lock)
                continue
            handle, _ = string_at(body, 5)
            if handle not in injected_handles:
                injected_handles.add(handle)
                readdir_ids.add(rid)
        elif kind == 4:  # CLOSE: the server may hand the same handle out again
            handle, _ = string_at(body, 5)
            injected_handles.discard(handle)
        elif kind in (7, 17):  # LSTAT, STAT
            path, _ = string_at(body, 5)
            log("stat %s" % path.decode(errors="replace"))
        elif kind == 9:  # SETSTAT: id, path, attributes starting with their flags
            (rid,) = struct.unpack(">I", body[1:5])
            path, pos = string_at(body, 5)
            (flags,) = struct.unpack(">I", body[pos:pos + 4])
            log("setstat %s %d" % (path.decode(errors="replace"), flags))
            if control.get("refuse_setstat_times") and flags & 8:
                # STATUS: id, code 3 (permission denied), message, language
                reply = bytes([101]) + struct.pack(">II", rid, 3)
                reply += struct.pack(">I", 6) + b"denied" + struct.pack(">I", 0)
                send(to_client, reply, out_lock)
                continue
        elif kind == 16:  # REALPATH: id, path
            (rid,) = struct.unpack(">I", body[1:5])
            path, _ = string_at(body, 5)
            name = path.decode(errors="replace").rstrip("/").rsplit("/", 1)[-1]
            if name in control.get("refuse_realpath", []):
                reply = bytes([101]) + struct.pack(">II", rid, 3)
                reply += struct.pack(">I", 6) + b"denied" + struct.pack(">I", 0)
                send(to_client, reply, out_lock)
                continue
        elif kind == 5:  # READ: id, handle, offset, length
            (rid,) = struct.unpack(">I", body[1:5])
            _, pos = string_at(body, 5)
            (offset,) = struct.unpack(">Q", body[pos:pos + 8])
            reads[rid] = offset
            limit = control.get("serve_bytes")
            if limit is not None and offset >= limit:
                reads.pop(rid, None)
                # STATUS: id, code 1 (end of file), message, language
                reply = bytes([101]) + struct.pack(">II", rid, 1)
                reply += struct.pack(">I", 3) + b"eof" + struct.pack(">I", 0)
                send(to_client, reply, out_lock)
                continue
        elif kind == 18:  # RENAME
            renames += 1
            old, pos = string_at(body, 5)
            new, _ = string_at(body, pos)
            log("rename %s %s" % (old.decode(errors="replace"), new.decode(errors="replace")))
            if renames == control.get("hold_rename") and not os.path.exists(control_path + ".held"):
                hold_here()
        elif kind == 200:  # EXTENDED
            (rid,) = struct.unpack(">I", body[1:5])
            name, pos = string_at(body, 5)
            if name == b"posix-rename@openssh.com":
                old, pos = string_at(body, pos)
                new, _ = string_at(body, pos)
                log("posix-rename %s %s" % (old.decode(errors="replace"), new.decode(errors="replace")))
                if control.get("no_posix_rename"):
                    # STATUS: id, code 8 (operation unsupported), message, language
                    reply = bytes([101]) + struct.pack(">II", rid, 8)
                    reply += struct.pack(">I", 11) + b"unsupported" + struct.pack(">I", 0)
                    send(to_client, reply, out_lock)
                    continue
        send(server.stdin, body)
    server.stdin.close()


def server_to_client():
    while True:
        body = read_packet(server.stdout)
        if body is None:
            break
        if body[0] == 105 and control.get("announce_size") is not None:  # ATTRS: id, flags, size
            (flags,) = struct.unpack(">I", body[5:9])
            if flags & 1:
                body = body[:9] + struct.pack(">Q", control["announce_size"]) + body[17:]
        elif body[0] == 103:  # DATA: id, data
            (rid, n) = struct.unpack(">II", body[1:9])
            offset = reads.pop(rid, 0)
            keep = n
            if control.get("serve_bytes") is not None:
                keep = min(keep, max(0, control["serve_bytes"] - offset))
            if control.get("short_reads"):
                keep = min(keep, control["short_reads"])
            if keep < n:
                body = bytes([103]) + struct.pack(">II", rid, keep) + body[9:9 + keep]
        elif body[0] == 104:  # NAME
            (rid, count) = struct.unpack(">II", body[1:9])
            if rid in readdir_ids:
                readdir_ids.discard(rid)
                extra = b""
                for name in control.get("inject_names", []):
                    raw = name.encode("utf-8", "surrogateescape")
                    extra += struct.pack(">I", len(raw)) + raw + struct.pack(">I", 0) + struct.pack(">I", 0)
                count += len(control.get("inject_names", []))
                body = bytes([104]) + struct.pack(">II", rid, count) + extra + body[9:]
        send(to_client, body, out_lock)
    os._exit(0)


threading.Thread(target=client_to_server, daemon=True).start()
server_to_client()
