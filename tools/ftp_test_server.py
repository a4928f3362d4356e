#!/usr/bin/python3
"""A loopback FTP server for the FTP client's tests, on pyftpdlib.

Prints "PORT <n>" once it listens. Modes:
  normal   a plain server
  drop     closes the whole session once an upload has brought 1 MiB
  stall    stops reading an upload after 1 MiB and keeps the session open
  hostile  LIST answers the bytes of --listing; MLSD is refused
  cut      as hostile, then the session closes before the transfer's answer
"""
import argparse
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer

LIMIT = 1 << 20


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--user", required=True)
    ap.add_argument("--password", required=True)
    ap.add_argument("--mode", default="normal")
    ap.add_argument("--listing")
    args = ap.parse_args()
    mode = args.mode

    class TestDTP(DTPHandler):
        received = 0

        def handle_read(self):
            before = self.tot_bytes_received
            DTPHandler.handle_read(self)
            self.received += self.tot_bytes_received - before
            if self.received < LIMIT:
                return
            if mode == "drop":
                self.cmd_channel.close()
                self.close()
            elif mode == "stall":
                self.del_channel()  # the socket stays open, unread

        handle_read_event = handle_read

        def handle_close(self):
            if mode == "cut" and self.cmd_channel is not None:
                channel = self.cmd_channel
                self.close()
                channel.close()
                return
            DTPHandler.handle_close(self)

    class TestHandler(FTPHandler):
        dtp_handler = TestDTP

        def ftp_LIST(self, path):
            if mode not in ("hostile", "cut"):
                return FTPHandler.ftp_LIST(self, path)
            with open(args.listing, "rb") as f:
                data = f.read()
            self.push_dtp_data(data, isproducer=False, cmd="LIST")
            return path

        def ftp_MLSD(self, path):
            if mode in ("hostile", "cut"):
                self.respond("500 Command not understood.")
                return
            return FTPHandler.ftp_MLSD(self, path)

    auth = DummyAuthorizer()
    auth.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    TestHandler.authorizer = auth
    TestHandler.passive_ports = None
    server = FTPServer(("127.0.0.1", 0), TestHandler)
    print("PORT %d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    sys.exit(main())
