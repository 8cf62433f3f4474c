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
          garbage:  implicit, but the first line after the greeting is answered with bytes
                    that look like an application-data record and are not one
          cutrecord: implicit, but the first line after the greeting is answered with the
                    start of a record, and the connection is closed inside it
  CERT    good (mail.test and 127.0.0.1), wrongname (other.test), untrusted (another CA),
          expired (mail.test, expired in 2020), chain100 (mail.test and 127.0.0.1, sent
          with its 99 intermediate CAs: a chain of 100 certificates below the trusted root)
Prints "PORT <n>" once it listens, then serves one connection; a handshake failure is
printed as "HANDSHAKE FAILED". Ends when the connection ends or after a minute.
"""
import datetime
import os
import socket
import ssl
import sys
import time

import trustme


def long_chain_context(cafile, length):
    """A server sending a chain of Length certificates (its own and Length - 1 CAs), each
    signed by the next, the last by a root written to CAFILE. EC keys, so that a hundred are
    made in well under a second (trustme's RSA keys take a quarter of a minute)."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID
    import ipaddress
    import tempfile

    now = datetime.datetime.now(datetime.timezone.utc)

    def make(name, key, issuer_name, issuer_key, ca, path_length=None, alt_names=None):
        builder = (x509.CertificateBuilder()
                   .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)]))
                   .issuer_name(issuer_name)
                   .public_key(key.public_key())
                   .serial_number(x509.random_serial_number())
                   .not_valid_before(now - datetime.timedelta(days=1))
                   .not_valid_after(now + datetime.timedelta(days=1))
                   .add_extension(x509.BasicConstraints(ca=ca, path_length=path_length),
                                  critical=True))
        if alt_names:
            builder = builder.add_extension(x509.SubjectAlternativeName(alt_names),
                                            critical=False)
        return builder.sign(issuer_key, hashes.SHA256())

    root_key = ec.generate_private_key(ec.SECP256R1())
    root_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "chain root")])
    root = make("chain root", root_key, root_name, root_key, True)
    with open(cafile, "wb") as out:
        out.write(root.public_bytes(serialization.Encoding.PEM))
    issuer, issuer_key, cas = root, root_key, []
    for depth in range(length - 1):
        key = ec.generate_private_key(ec.SECP256R1())
        issuer = make("chain CA %d" % depth, key, issuer.subject, issuer_key, True)
        issuer_key = key
        cas.insert(0, issuer)
    leaf_key = ec.generate_private_key(ec.SECP256R1())
    leaf = make("mail.test", leaf_key, issuer.subject, issuer_key, False,
                alt_names=[x509.DNSName("mail.test"),
                           x509.IPAddress(ipaddress.ip_address("127.0.0.1"))])
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    with tempfile.TemporaryDirectory() as scratch:
        chain = os.path.join(scratch, "chain.pem")
        key = os.path.join(scratch, "key.pem")
        with open(chain, "wb") as out:
            for cert in [leaf] + cas:
                out.write(cert.public_bytes(serialization.Encoding.PEM))
        with open(key, "wb") as out:
            out.write(leaf_key.private_bytes(serialization.Encoding.PEM,
                                             serialization.PrivateFormat.PKCS8,
                                             serialization.NoEncryption()))
        context.load_cert_chain(chain, key)
    return context


def server_context(cafile, kind):
    trusted = trustme.CA()
    trusted.cert_pem.write_to_path(cafile)
    if kind == "good":
        cert = trusted.issue_cert("mail.test", "127.0.0.1")
    elif kind == "wrongname":
        cert = trusted.issue_cert("other.test")
    elif kind == "untrusted":
        cert = trustme.CA().issue_cert("mail.test", "127.0.0.1")
    elif kind == "chain100":
        return long_chain_context(cafile, 100)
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


# The TLS header of an application-data record (RFC 8446 5.1) announcing Length bytes.
def record_header(length):
    return b"\x17\x03\x03" + length.to_bytes(2, "big")


# What the broken modes write under the session, straight onto the connection.
BROKEN_RECORDS = {
    "garbage": record_header(64) + b"\xa5" * 64,
    "cutrecord": record_header(16384) + b"\x5a" * 100,
}


def break_session(stream, mode):
    """Writes the mode's bytes past the TLS layer, then ends the connection."""
    raw = socket.socket(fileno=os.dup(stream.fileno()))
    raw.sendall(BROKEN_RECORDS[mode])
    raw.shutdown(socket.SHUT_RDWR)
    raw.close()


def converse(stream, mode):
    stream.sendall(b"220 ready\r\n")
    if mode in BROKEN_RECORDS:
        read_line(stream)
        break_session(stream, mode)
        return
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
    converse(secure, mode)


if __name__ == "__main__":
    main()
