#!/usr/bin/env python3
"""A one-service inetd for the tests: listens on 127.0.0.1:PORT and runs
PROGRAM ARGS... for every connection with the connection as its standard
input and output (for servers such as inetutils ftpd that run from inetd).

Usage: inetd.py PORT PROGRAM [ARGS...]"""

import errno
import os
import signal
import socket
import sys


def main():
    port, argv = int(sys.argv[1]), sys.argv[2:]
    signal.signal(signal.SIGCHLD, signal.SIG_IGN)  # children are reaped by the system
    lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        lsock.bind(("127.0.0.1", port))
    except OSError as e:
        print("bind: %s" % e, flush=True)
        sys.exit(2 if e.errno == errno.EADDRINUSE else 1)
    lsock.listen(64)
    while True:
        try:
            conn, _ = lsock.accept()
        except InterruptedError:
            continue
        if os.fork() == 0:
            lsock.close()
            os.dup2(conn.fileno(), 0)
            os.dup2(conn.fileno(), 1)
            conn.close()
            os.execv(argv[0], argv)
        conn.close()


if __name__ == "__main__":
    main()
