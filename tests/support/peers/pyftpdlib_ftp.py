#!/usr/bin/env python3
"""pyftpdlib's FTP server for the tests: one user with a password and all
rights, the real file system below / with the rights of a given uid and gid.

Usage: pyftpdlib_ftp.py PORT USER PASSWORD UID GID
Listens on 127.0.0.1:PORT; passive ports are picked by the system."""

import errno
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    port, user, password, uid, gid = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
    auth = DummyAuthorizer()
    auth.add_user(user, password, "/", perm="elradfmwMT")
    handler = FTPHandler
    handler.authorizer = auth
    handler.masquerade_address = None
    handler.permit_foreign_addresses = False
    try:
        server = FTPServer(("127.0.0.1", int(port)), handler)
    except OSError as e:
        print("bind: %s" % e, flush=True)
        sys.exit(2 if e.errno == errno.EADDRINUSE else 1)
    os.setgroups([])
    os.setgid(gid)
    os.setuid(uid)
    os.umask(0o022)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
