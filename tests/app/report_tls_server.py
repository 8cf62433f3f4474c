"""The aiosmtpd TLS test server of the client tests (../client/smtp_tls_server.py) with the
options the feedback window's tests need: a submission server that wants a login first, on
the port a test names, on the IPv6 loopback.

Usage: report_tls_server.py OUTDIR MODE [EXTRA]... [--port N] [--ipv6] [--user NAME]
                            [--login-first CODE]
MODE and EXTRA are those of smtp_tls_server.py.
--port N            listens on port N (465, 587) instead of a free one
--ipv6              listens on ::1 instead of 127.0.0.1; the certificate names ::1 too
--user NAME         the one user AUTH accepts (the password stays "s3cret pass")
--login-first CODE  MAIL over TLS before a login is answered "CODE 5.7.0 Authentication
                    required" (RFC 4954 6 gives 530) and logged as "MAIL tls"
"""
import os
import sys

import trustme

sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "client"))
import smtp_server  # noqa: E402
import smtp_tls_server  # noqa: E402


def take_option(args, name, has_value=True):
    """Removes name (and its value) from args; returns the value, True for a flag, or None."""
    if name not in args:
        return None
    at = args.index(name)
    value = args[at + 1] if has_value else True
    del args[at:at + (2 if has_value else 1)]
    return value


def listen_on(port, ipv6):
    """Makes the server start on port (when given) and on ::1 (when ipv6)."""
    if port is not None:
        smtp_server.free_port = lambda: int(port)

    class Controller(smtp_tls_server.TlsController):
        def __init__(self, *args, **kwargs):
            if ipv6:
                kwargs["hostname"] = "::1"
            super().__init__(*args, **kwargs)

    smtp_tls_server.TlsController = Controller
    if ipv6:
        issue_cert = trustme.CA.issue_cert
        trustme.CA.issue_cert = lambda ca, *names, **kwargs: issue_cert(ca, *names, "::1",
                                                                        **kwargs)


def want_login_first(code):
    """MAIL over TLS before a successful AUTH is refused with code."""

    class LoginFirstSMTP(smtp_tls_server.LoggingSMTP):
        async def smtp_MAIL(self, arg):
            if self.over_tls() and not self.session.authenticated:
                self.log_command("MAIL")
                await self.push("%s 5.7.0 Authentication required" % code)
                return
            await super().smtp_MAIL(arg)

    smtp_tls_server.LoggingSMTP = LoginFirstSMTP


def main():
    args = sys.argv[1:]
    port = take_option(args, "--port")
    ipv6 = take_option(args, "--ipv6", has_value=False)
    user = take_option(args, "--user")
    login_code = take_option(args, "--login-first")
    listen_on(port, ipv6)
    if user is not None:
        smtp_tls_server.USER = user.encode()
    if login_code is not None:
        want_login_first(login_code)
    sys.argv[1:] = args
    smtp_tls_server.main()


if __name__ == "__main__":
    main()
