#!/usr/bin/python3
"""An ABAK+ device's FTP server for the tests: pyftpdlib on 127.0.0.1 (a free port unless
--port), one read-only user whose home is --root, printing "listening tcp PORT" once it
serves, and "retr FILE" when a download starts. --rate limits the bytes a second a download
goes at."""
import argparse
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", default="ftpincomsystem")
    parser.add_argument("--password", default="mwqzryn5")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--rate", type=int, default=0)
    args = parser.parse_args()
    logging.basicConfig(level=logging.WARNING)

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elr")

    class Handler(FTPHandler):
        def ftp_RETR(self, file):
            print("retr %s" % file, flush=True)
            return FTPHandler.ftp_RETR(self, file)

    handler = Handler
    # A wrong password is answered at once, not after the usual pause.
    handler.auth_failed_timeout = 0.1
    handler.authorizer = authorizer
    if args.rate > 0:
        dtp = ThrottledDTPHandler
        dtp.read_limit = args.rate
        dtp.write_limit = args.rate
        handler.dtp_handler = dtp
    server = FTPServer(("127.0.0.1", args.port), handler)
    print("listening tcp %d" % server.socket.getsockname()[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
