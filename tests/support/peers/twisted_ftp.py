#!/usr/bin/env python3
"""Twisted's FTP server for the tests: an FTPFactory whose realm gives the
one user, logged in with a password, the real file system below / with the
rights of a given uid and gid.

Twisted holds every command that follows a PASV until the data connection
comes (or its data time-out ends the wait with a late 550), and knows no
STAT, REST, APPE, MLSD or MLST.

Usage: twisted_ftp.py PORT USER PASSWORD UID GID
Listens on 127.0.0.1:PORT; passive ports are picked by the system."""

import errno
import os
import sys

from twisted.cred import credentials, error
from twisted.cred.checkers import ICredentialsChecker
from twisted.cred.portal import Portal
from twisted.internet import defer, reactor
from twisted.internet.error import CannotListenError
from twisted.protocols.ftp import BaseFTPRealm, FTPFactory
from twisted.python.filepath import FilePath
from zope.interface import implementer


class RootRealm(BaseFTPRealm):
    """Every login sees the whole file system, as the other servers of the
    rig do, so the tests name the same absolute paths on each."""

    def getHomeDirectory(self, avatarId):
        return FilePath("/")


def as_text(value):
    return value.decode("utf-8") if isinstance(value, bytes) else value


@implementer(ICredentialsChecker)
class OneUser:
    """The one user and password; the FTP server hands both over as text."""

    credentialInterfaces = (credentials.IUsernamePassword,)

    def __init__(self, user, password):
        self.user, self.password = user, password

    def requestAvatarId(self, creds):
        if as_text(creds.username) == self.user and as_text(creds.password) == self.password:
            return defer.succeed(creds.username)
        return defer.fail(error.UnauthorizedLogin())


def main():
    port, user, password, uid, gid = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
    factory = FTPFactory(Portal(RootRealm("/"), [OneUser(user, password)]))
    factory.allowAnonymous = False
    try:
        reactor.listenTCP(int(port), factory, interface="127.0.0.1")
    except CannotListenError as e:
        print("bind: %s" % e, flush=True)
        cause = getattr(e, "socketError", None)
        sys.exit(2 if cause is not None and cause.errno == errno.EADDRINUSE else 1)
    os.setgroups([])
    os.setgid(gid)
    os.setuid(uid)
    os.umask(0o022)
    reactor.run()


if __name__ == "__main__":
    main()
