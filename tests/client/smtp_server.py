"""A real SMTP server for the tests: aiosmtpd on 127.0.0.1, storing what it receives.

Usage: smtp_server.py OUTDIR [--refuse-sender] [--refuse-rcpt ADDR]...
Prints "PORT <n>" once it listens; every accepted message becomes OUTDIR/<n>.json (envelope and MAIL parameters)
and OUTDIR/<n>.eml (the data as received, dot-stuffing undone). Ends when its standard input
closes, or after ten minutes at the latest.
"""
import argparse
import json
import os
import socket
import sys
import threading

from aiosmtpd.controller import Controller


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Store:
    def __init__(self, outdir, refuse_sender, refuse_rcpt):
        self.outdir = outdir
        self.refuse_sender = refuse_sender
        self.refuse_rcpt = set(refuse_rcpt)
        self.count = 0

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if self.refuse_sender:
            return "550 5.7.1 Sender refused"
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.refuse_rcpt:
            return "550 5.1.1 No such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.outdir, str(self.count))
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        with open(base + ".json", "w") as f:
            json.dump({"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos,
                       "helo": session.host_name,
                       "mail_options": envelope.mail_options}, f)
        return "250 Message accepted"


def serve(make_controller):
    """Starts make_controller(port) on a free port of 127.0.0.1, prints "PORT <n>" and serves
    until standard input closes, or for ten minutes at the most."""
    controller = None
    for _ in range(20):  # a free port may be taken between the probe and the start
        port = free_port()
        controller = make_controller(port)
        try:
            controller.start()
            break
        except OSError:
            controller = None
    if controller is None:
        sys.exit("no free port")
    print("PORT", port, flush=True)
    done = threading.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
    done.wait(600)
    controller.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("outdir")
    parser.add_argument("--refuse-sender", action="store_true")
    parser.add_argument("--refuse-rcpt", action="append", default=[])
    args = parser.parse_args()
    handler = Store(args.outdir, args.refuse_sender, args.refuse_rcpt)
    serve(lambda port: Controller(handler, hostname="127.0.0.1", port=port,
                                  data_size_limit=64 * 1024 * 1024, decode_data=False))


if __name__ == "__main__":
    main()
