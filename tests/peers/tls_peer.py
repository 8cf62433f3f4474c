"""A TLS peer for the socket tests on 127.0.0.1, with certificates made by trustme at start.

Usage: tls_peer.py CAFILE MODE CERT
  CAFILE  where the trusted test CA's certificate is written (PEM)
  MODE    implicit: TLS from the first byte, then "220 ready", then each line is answered
                    "250 <line>" until QUIT ("221 bye"); MULTI gets a three-line reply
                    written as three records
          starttls: "220 plain", expects "STARTTLS", answers "220 go ahead" followed at once
                    by an injected "250 injected" line, then TLS and the implicit dialogue
          stall:    reads the client's first bytes and never answers
          cleartext: reads the client's first bytes and answers with a plain-text line
  CERT    good (mail.test and 127.0.0.1), wrongname (other.test), untrusted (another CA),
          expired (mail.test, expired in 2020)
Prints "PORT <n>" once it listens, then serves one connection; a handshake failure is
printed as "HANDSHAKE FAILED". Ends when the connection ends or after a minute.
"""
import datetime
import socket
import ssl
import sys
import time

import trustme


def server_context(cafile, kind):
    trusted = trustme.CA()
    trusted.cert_pem.write_to_path(cafile)
    if kind == "good":
        cert = trusted.issue_cert("mail.test", "127.0.0.1")
    elif kind == "wrongname":
        cert = trusted.issue_cert("other.test")
    elif kind == "untrusted":
        cert = trustme.CA().issue_cert("mail.test", "127.0.0.1")
    elif kind == "expired":
        cert = trusted.issue_cert("mail.test", "127.0.0.1",
                                  not_after=datetime.datetime(2020, 1, 1))
    else:
        sys.exit("unknown certificate kind " + kind)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    cert.configure_cert(context)
    return context


def read_line(stream):
    line = b""
    while not line.endswith(b"\n"):
        byte = stream.recv(1)
        if not byte:
            break
        line += byte
    return line.decode("latin-1").rstrip("\r\n")


def converse(stream):
    stream.sendall(b"220 ready\r\n")
    while True:
        line = read_line(stream)
        if not line or line == "QUIT":
            if line:
                stream.sendall(b"221 bye\r\n")
            return
        if line == "MULTI":
            # Three records in quick succession: they usually arrive in one read.
            for reply in (b"250-one\r\n", b"250-two\r\n", b"250 three\r\n"):
                stream.sendall(reply)
            continue
        stream.sendall(b"250 " + line.encode("latin-1") + b"\r\n")


def main():
    cafile, mode, kind = sys.argv[1:4]
    context = server_context(cafile, kind)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(60)
    print("PORT", listener.getsockname()[1], flush=True)
    plain, _ = listener.accept()
    plain.settimeout(60)
    if mode == "stall":
        plain.recv(1024)
        time.sleep(30)
        return
    if mode == "cleartext":
        plain.recv(1024)
        plain.sendall(b"220 this is not TLS\r\n")
        time.sleep(5)
        return
    if mode == "starttls":
        plain.sendall(b"220 plain\r\n")
        if read_line(plain) != "STARTTLS":
            print("NO STARTTLS", flush=True)
            return
        # RFC 3207 5: whatever follows the 220 in the clear must never be taken as a reply.
        plain.sendall(b"220 go ahead\r\n250 injected\r\n")
    try:
        secure = context.wrap_socket(plain, server_side=True)
    except (ssl.SSLError, OSError) as error:
        print("HANDSHAKE FAILED", error, flush=True)
        return
    print("HANDSHAKE DONE", secure.version(), flush=True)
    converse(secure)


if __name__ == "__main__":
    main()
