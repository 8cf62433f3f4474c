"""The aiosmtpd test server of the client tests (../client/smtp_server.py) with one more option,
so a test can watch the feedback window while a report is on its way.

Usage: report_smtp_server.py OUTDIR [--hold-helo FILE] [the options of smtp_server.py]
--hold-helo FILE: the answer to HELO or EHLO waits until FILE exists (at most 30 seconds), so
the client sits in its wait for the reply for as long as the test wants.
"""
import asyncio
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "client"))
import smtp_server  # noqa: E402


def take_hold_option(args):
    """Removes --hold-helo FILE from args; returns FILE or None."""
    if "--hold-helo" not in args:
        return None
    at = args.index("--hold-helo")
    held = args[at + 1]
    del args[at:at + 2]
    return held


def main():
    args = sys.argv[1:]
    release_file = take_hold_option(args)

    async def held():
        deadline = time.monotonic() + 30
        while release_file and not os.path.exists(release_file) and time.monotonic() < deadline:
            await asyncio.sleep(0.02)

    class HoldingStore(smtp_server.Store):
        async def handle_HELO(self, server, session, envelope, hostname):
            await held()
            session.host_name = hostname
            return "250 " + server.hostname

        async def handle_EHLO(self, server, session, envelope, hostname, responses):
            await held()
            session.host_name = hostname
            return responses

    smtp_server.Store = HoldingStore
    sys.argv[1:] = args
    smtp_server.main()


if __name__ == "__main__":
    main()
