#!/usr/bin/env python3
"""An SFTP server on paramiko for the tests: password login for one user,
the real file system below / with the rights of a given uid and gid, and
none of OpenSSH's extensions (no posix-rename@openssh.com). A rename onto an
existing name is refused, as SFTP version 3 says.

Usage: paramiko_sftp.py PORT USER PASSWORD UID GID
Listens on 127.0.0.1:PORT, one thread per connection; prints "ready" once
it listens."""

import errno
import os
import socket
import sys
import threading

import paramiko
from paramiko import SFTPAttributes, SFTPHandle, SFTPServer, SFTPServerInterface
from paramiko.sftp import SFTP_FAILURE, SFTP_OK


def status_of(err):
    return SFTPServer.convert_errno(err.errno)


class Handle(SFTPHandle):
    def stat(self):
        try:
            return SFTPAttributes.from_stat(os.fstat(self.readfile.fileno()))
        except OSError as e:
            return status_of(e)

    def chattr(self, attr):
        try:
            SFTPServer.set_file_attr(self.filename, attr)
            return SFTP_OK
        except OSError as e:
            return status_of(e)


class Files(SFTPServerInterface):
    def canonicalize(self, path):
        if not path.startswith("/"):
            path = "/" + path
        return os.path.normpath(path)

    def list_folder(self, path):
        try:
            out = []
            for name in os.listdir(path):
                attr = SFTPAttributes.from_stat(os.lstat(os.path.join(path, name)))
                attr.filename = name
                out.append(attr)
            return out
        except OSError as e:
            return status_of(e)

    def stat(self, path):
        try:
            return SFTPAttributes.from_stat(os.stat(path))
        except OSError as e:
            return status_of(e)

    def lstat(self, path):
        try:
            return SFTPAttributes.from_stat(os.lstat(path))
        except OSError as e:
            return status_of(e)

    def open(self, path, flags, attr):
        try:
            mode = getattr(attr, "st_mode", None) or 0o644
            fd = os.open(path, flags | getattr(os, "O_BINARY", 0), mode & 0o7777)
        except OSError as e:
            return status_of(e)
        if flags & os.O_WRONLY:
            fmode = "ab" if flags & os.O_APPEND else "wb"
        elif flags & os.O_RDWR:
            fmode = "a+b" if flags & os.O_APPEND else "r+b"
        else:
            fmode = "rb"
        try:
            f = os.fdopen(fd, fmode)
        except OSError as e:
            os.close(fd)
            return status_of(e)
        h = Handle(flags)
        h.filename = path
        h.readfile = f
        h.writefile = f
        return h

    def remove(self, path):
        try:
            os.remove(path)
            return SFTP_OK
        except OSError as e:
            return status_of(e)

    def rename(self, oldpath, newpath):
        if os.path.lexists(newpath):
            return SFTP_FAILURE
        try:
            os.rename(oldpath, newpath)
            return SFTP_OK
        except OSError as e:
            return status_of(e)

    def mkdir(self, path, attr):
        try:
            os.mkdir(path, (getattr(attr, "st_mode", None) or 0o755) & 0o7777)
            return SFTP_OK
        except OSError as e:
            return status_of(e)

    def rmdir(self, path):
        try:
            os.rmdir(path)
            return SFTP_OK
        except OSError as e:
            return status_of(e)

    def chattr(self, path, attr):
        try:
            SFTPServer.set_file_attr(path, attr)
            return SFTP_OK
        except OSError as e:
            return status_of(e)

    def symlink(self, target_path, path):
        try:
            os.symlink(target_path, path)
            return SFTP_OK
        except OSError as e:
            return status_of(e)

    def readlink(self, path):
        try:
            return os.readlink(path)
        except OSError as e:
            return status_of(e)


class Login(paramiko.ServerInterface):
    def __init__(self, user, password):
        self.user = user
        self.password = password

    def get_allowed_auths(self, username):
        return "password"

    def check_auth_password(self, username, password):
        if username == self.user and password == self.password:
            return paramiko.AUTH_SUCCESSFUL
        return paramiko.AUTH_FAILED

    def check_channel_request(self, kind, chanid):
        if kind == "session":
            return paramiko.OPEN_SUCCEEDED
        return paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED_OPEN_FAILED


def serve(conn, key, user, password):
    t = paramiko.Transport(conn)
    t.add_server_key(key)
    t.set_subsystem_handler("sftp", SFTPServer, Files)
    try:
        t.start_server(server=Login(user, password))
        while t.is_active():
            t.join(1)
    except (EOFError, OSError, paramiko.SSHException):
        pass
    finally:
        t.close()


def main():
    port, user, password, uid, gid = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
    key = paramiko.RSAKey.generate(2048)
    lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        lsock.bind(("127.0.0.1", int(port)))
    except OSError as e:
        print("bind: %s" % e, flush=True)
        sys.exit(2 if e.errno == errno.EADDRINUSE else 1)
    lsock.listen(64)
    os.setgroups([])
    os.setgid(gid)
    os.setuid(uid)
    os.umask(0o022)
    print("ready", flush=True)
    while True:
        conn, _ = lsock.accept()
        threading.Thread(target=serve, args=(conn, key, user, password), daemon=True).start()


if __name__ == "__main__":
    main()
