"""aiosmtpd on 127.0.0.1 with TLS, for the SMTP client's Security tests.

Usage: smtp_tls_server.py OUTDIR MODE [EXTRA]...
  MODE  plain:     no TLS at all (EHLO does not offer STARTTLS)
        starttls:  STARTTLS offered (RFC 3207); MAIL before it is refused
        implicit:  TLS from the first byte (RFC 8314)
        noehlo:    plain, and EHLO is refused with 502 (an RFC 821 server)
  EXTRA plainauth:     AUTH is offered in the clear too (a careless server)
        size=N:        the SIZE limit (RFC 1870) is N bytes
        utf8:          SMTPUTF8 is offered (RFC 6531)
        downgrade:     EHLO over TLS is refused with 502, as if the server forgot ESMTP
        badchallenge:  AUTH LOGIN is answered with a challenge that is not base64
        bigchallenge:  AUTH LOGIN is answered with a challenge of 64 KiB
        echo:          AUTH is refused with a reply that repeats what the client sent
AUTH PLAIN, LOGIN and XOAUTH2 accept the user "customer" with the password "s3cret pass"
(PLAIN, LOGIN) or the token "token-4711" (XOAUTH2), over TLS only unless plainauth is given;
each AUTH is logged as "AUTH <method> <tls|plain>", each success as "LOGGED-IN <method> <user>",
and whatever a client sends after a hostile challenge as "AFTER-CHALLENGE <line>".
Writes the test CA to OUTDIR/ca.pem (trustme; the certificate names mail.test and 127.0.0.1),
logs every command it handles to OUTDIR/commands.log as "<verb> <tls|plain>", and stores each
message as OUTDIR/<n>.eml with OUTDIR/<n>.json. Prints "PORT <n>" once it listens; ends when
its standard input closes.
"""
import base64
import logging
import os
import ssl
import sys

import trustme
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

USER = b"customer"
PASSWORD = b"s3cret pass"
TOKEN = b"token-4711"

sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from smtp_server import Store, serve  # noqa: E402  (the plain server's store and start)


def check_login(server, session, envelope, mechanism, auth_data):
    """The authenticator: the one user, with the password or (XOAUTH2) the token."""
    if mechanism == "XOAUTH2":
        ok = auth_data == (USER, TOKEN)
    else:
        ok = isinstance(auth_data, LoginPassword) and auth_data == (USER, PASSWORD)
    if ok:
        server.log_line("LOGGED-IN %s %s" % (mechanism, auth_data[0].decode()))
    return AuthResult(success=ok, handled=False)  # a refusal gets the standard 535


class LoggingSMTP(SMTP):
    """Writes each command's verb and whether it came over TLS, before it is handled."""

    def __init__(self, handler, outdir, extras, **kwargs):
        super().__init__(handler, authenticator=check_login, **kwargs)
        self.outdir = outdir
        self.extras = extras

    def over_tls(self):
        return self.transport.get_extra_info("ssl_object") is not None

    def log_line(self, line):
        with open(os.path.join(self.outdir, "commands.log"), "a") as log:
            log.write(line + "\n")

    def log_command(self, verb):
        self.log_line(verb + (" tls" if self.over_tls() else " plain"))

    async def smtp_EHLO(self, arg):
        self.log_command("EHLO")
        refuse = "noehlo" in self.extras or ("downgrade" in self.extras and self.over_tls())
        if refuse:
            await self.push("502 5.5.1 EHLO not implemented")
            return
        await super().smtp_EHLO(arg)

    async def smtp_AUTH(self, arg):
        self.log_command("AUTH " + arg.split(" ")[0])
        if "echo" in self.extras and self.over_tls():
            await self.push("535 5.7.8 not accepted: " + arg)
            return
        await super().smtp_AUTH(arg)

    async def auth_LOGIN(self, _, args):
        hostile = {"badchallenge": b"334 !!not*base64!!",
                   "bigchallenge": b"334 " + b"QUFB" * (64 * 1024 // 4)}
        for extra, challenge in hostile.items():
            if extra in self.extras:
                await self.push(challenge)
                line = await self._reader.readline()
                if line:
                    self.log_line("AFTER-CHALLENGE " + line.decode("ascii", "replace").strip())
                return AuthResult(success=False, handled=False)
        return await super().auth_LOGIN(_, args)

    async def auth_XOAUTH2(self, _, args):
        # user=<user>^Aauth=Bearer <token>^A^A, in the initial response.
        try:
            fields = base64.b64decode(args[1], validate=True).split(b"\x01")
            user = fields[0].removeprefix(b"user=")
            token = fields[1].removeprefix(b"auth=Bearer ")
        except (IndexError, ValueError):
            await self.push("501 5.5.2 Can't decode XOAUTH2")
            return AuthResult(success=False, handled=True)
        result = self._authenticate("XOAUTH2", (user, token))
        if not result.success:
            # The refusal comes as a challenge the client answers with an empty line.
            await self.push(b"334 " + base64.b64encode(b'{"status":"401"}'))
            await self._reader.readline()
        return result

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
    def __init__(self, handler, outdir, mode, extras, context, **kwargs):
        self.outdir = outdir
        self.mode = mode
        self.extras = extras
        self.context = context
        super().__init__(handler, ssl_context=context if mode == "implicit" else None, **kwargs)

    def factory(self):
        options = {"data_size_limit": 64 * 1024 * 1024}
        for extra in self.extras:
            if extra.startswith("size="):
                options["data_size_limit"] = int(extra[5:])
        if self.mode == "starttls":
            options["tls_context"] = self.context
        # aiosmtpd counts only STARTTLS as TLS; an implicit-TLS listener is TLS throughout.
        options["auth_require_tls"] = self.mode != "implicit" and "plainauth" not in self.extras
        extras = set(self.extras) | ({"noehlo"} if self.mode == "noehlo" else set())
        return LoggingSMTP(self.handler, self.outdir, extras, decode_data=False,
                           enable_SMTPUTF8="utf8" in self.extras, **options)


def main():
    outdir, mode = sys.argv[1:3]
    extras = sys.argv[3:]
    # A client that rejects the certificate is a case under test, not a server fault.
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    ca = trustme.CA()
    ca.cert_pem.write_to_path(os.path.join(outdir, "ca.pem"))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ca.issue_cert("mail.test", "127.0.0.1").configure_cert(context)
    handler = Store(outdir, False, [])
    serve(lambda port: TlsController(handler, outdir, mode, extras, context,
                                     hostname="127.0.0.1", port=port))


if __name__ == "__main__":
    main()
