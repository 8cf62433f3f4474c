"""aiosmtpd on 127.0.0.1 with TLS, for the SMTP client's Security tests.

Usage: smtp_tls_server.py OUTDIR MODE
  MODE  plain:     no TLS at all (EHLO does not offer STARTTLS)
        starttls:  STARTTLS offered (RFC 3207); MAIL before it is refused
        implicit:  TLS from the first byte (RFC 8314)
        noehlo:    plain, and EHLO is refused with 502 (an RFC 821 server)
Writes the test CA to OUTDIR/ca.pem (trustme; the certificate names mail.test and 127.0.0.1),
logs every command it handles to OUTDIR/commands.log as "<verb> <tls|plain>", and stores each
message as OUTDIR/<n>.eml with OUTDIR/<n>.json. Prints "PORT <n>" once it listens; ends when
its standard input closes.
"""
import logging
import os
import ssl
import sys

import trustme
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP

sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from smtp_server import Store, serve  # noqa: E402  (the plain server's store and start)


class LoggingSMTP(SMTP):
    """Writes each command's verb and whether it came over TLS, before it is handled."""

    def __init__(self, handler, outdir, refuse_ehlo, **kwargs):
        super().__init__(handler, **kwargs)
        self.outdir = outdir
        self.refuse_ehlo = refuse_ehlo

    def log_command(self, verb):
        over_tls = self.transport.get_extra_info("ssl_object") is not None
        with open(os.path.join(self.outdir, "commands.log"), "a") as log:
            log.write(verb + (" tls\n" if over_tls else " plain\n"))

    async def smtp_EHLO(self, arg):
        self.log_command("EHLO")
        if self.refuse_ehlo:
            await self.push("502 5.5.1 EHLO not implemented")
            return
        await super().smtp_EHLO(arg)

    async def smtp_HELO(self, arg):
        self.log_command("HELO")
        await super().smtp_HELO(arg)

    async def smtp_STARTTLS(self, arg):
        self.log_command("STARTTLS")
        await super().smtp_STARTTLS(arg)

    async def smtp_MAIL(self, arg):
        self.log_command("MAIL")
        # RFC 3207 4: a server may refuse mail until STARTTLS has been used.
        if self.tls_context is not None and not self._tls_protocol:
            await self.push("530 5.7.0 Must issue a STARTTLS command first")
            return
        await super().smtp_MAIL(arg)

    async def smtp_DATA(self, arg):
        self.log_command("DATA")
        await super().smtp_DATA(arg)


class TlsController(Controller):
    def __init__(self, handler, outdir, mode, context, **kwargs):
        self.outdir = outdir
        self.mode = mode
        self.context = context
        super().__init__(handler, ssl_context=context if mode == "implicit" else None, **kwargs)

    def factory(self):
        options = {}
        if self.mode == "starttls":
            options = {"tls_context": self.context}
        return LoggingSMTP(self.handler, self.outdir, self.mode == "noehlo",
                           decode_data=False, data_size_limit=64 * 1024 * 1024, **options)


def main():
    outdir, mode = sys.argv[1:3]
    # A client that rejects the certificate is a case under test, not a server fault.
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    ca = trustme.CA()
    ca.cert_pem.write_to_path(os.path.join(outdir, "ca.pem"))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ca.issue_cert("mail.test", "127.0.0.1").configure_cert(context)
    handler = Store(outdir, False, [])
    serve(lambda port: TlsController(handler, outdir, mode, context,
                                     hostname="127.0.0.1", port=port))


if __name__ == "__main__":
    main()
