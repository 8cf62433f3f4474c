"""The aiosmtpd test server of the client tests (../client/smtp_server.py) with one more option,
so a test can change a message file while kvmail is sending it.

Usage: resizing_smtp_server.py OUTDIR --resize-at-rcpt FILE SIZE [the options of smtp_server.py]
--resize-at-rcpt FILE SIZE: before the first RCPT TO is answered, FILE is cut to SIZE bytes, or
grown to SIZE bytes with lines of text, so the client has announced the size it had and reads the
body only after the change.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "client"))
import smtp_server  # noqa: E402


def take_resize_option(args):
    """Removes --resize-at-rcpt FILE SIZE from args; returns (FILE, SIZE)."""
    at = args.index("--resize-at-rcpt")
    target, size = args[at + 1], int(args[at + 2])
    del args[at:at + 3]
    return target, size


def resize(target, size):
    had = os.path.getsize(target)
    if size <= had:
        os.truncate(target, size)
        return
    line = b"a line the file grew by\r\n"
    grown = (line * ((size - had) // len(line) + 1))[:size - had]
    with open(target, "ab") as f:
        f.write(grown)


def main():
    args = sys.argv[1:]
    target, size = take_resize_option(args)
    pending = [True]

    class ResizingStore(smtp_server.Store):
        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            if pending[0]:
                pending[0] = False
                resize(target, size)
            return await super().handle_RCPT(server, session, envelope, address, rcpt_options)

    smtp_server.Store = ResizingStore
    sys.argv[1:] = args
    smtp_server.main()


if __name__ == "__main__":
    main()
