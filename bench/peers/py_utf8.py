#!/usr/bin/env python3
"""Python email peer for the UTF-8 text benchmark.

    py_utf8.py encode TEXTFILE [OUT]   EmailMessage.set_content(text, charset='utf-8')
                                       (Python picks the shorter of QP and base64),
                                       written with BytesGenerator, policy SMTP (CRLF)
    py_utf8.py decode FILE             message_from_binary_file(policy=default) and
                                       get_content() of every leaf part (text -> str)
Prints: RESULT in_bytes=N out_bytes=N secs=S [cte=NAME]
"""
import email
import sys
import time
from email import policy
from email.generator import BytesGenerator
from email.message import EmailMessage


class Counter:
    def __init__(self, f):
        self.f, self.n = f, 0

    def write(self, b):
        self.n += len(b)
        return self.f.write(b)


def encode(src, out_path):
    t0 = time.perf_counter()
    with open(src, "rb") as f:
        data = f.read()
    msg = EmailMessage(policy=policy.SMTP)
    msg["From"] = "a@example.com"
    msg["To"] = "b@example.com"
    msg["Subject"] = "Grüße 日本"
    msg.set_content(data.decode("utf-8"), charset="utf-8")
    with open(out_path, "wb") as f:
        c = Counter(f)
        BytesGenerator(c, policy=policy.SMTP).flatten(msg)
    t = time.perf_counter() - t0
    print("RESULT in_bytes=%d out_bytes=%d secs=%.6f cte=%s" % (len(data), c.n, t, msg["Content-Transfer-Encoding"]))


def decode(path):
    t0 = time.perf_counter()
    with open(path, "rb") as f:
        msg = email.message_from_binary_file(f, policy=policy.default)
    out = 0
    _ = msg["Subject"], msg["From"]
    for part in msg.walk():
        if part.is_multipart():
            continue
        c = part.get_content()
        out += len(c.encode("utf-8")) if isinstance(c, str) else len(c)
    t = time.perf_counter() - t0
    import os
    print("RESULT in_bytes=%d out_bytes=%d secs=%.6f" % (os.path.getsize(path), out, t))


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "encode":
        encode(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else "/dev/null")
    elif len(sys.argv) == 3 and sys.argv[1] == "decode":
        decode(sys.argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
