# Reads one Internet message from standard input with Python's email package (policy default)
# and prints what a reader finds in it, one fact a line. Texts are printed as the hexadecimal of
# their bytes ("-" when empty): decoded header texts as UTF-8, undecodable 8-bit header bytes as
# they stood (surrogateescape), part data after its transfer decoding, text with LF line ends.
import binascii
import email
import re
import sys
from email import policy


def hexof(text):
    if text is None:
        return '-'
    if isinstance(text, str):
        text = text.encode('utf-8', 'surrogateescape')
    return text.hex() or '-'


def text_bytes(data):
    return data.replace(b'\r\n', b'\n')


def print_header_block_problems(raw):
    # Every line of the header block is a field ("Name:") or continues one; nothing else.
    head = raw.split(b'\r\n\r\n', 1)[0]
    for line in head.split(b'\r\n'):
        if not re.match(rb'^([!-9;-~]+:|[ \t])', line):
            print('badline', line.hex())
    if b'\n' in head.replace(b'\r\n', b'') or b'\r' in head.replace(b'\r\n', b''):
        print('badline lone-break')


def print_addresses(name, header):
    if header is None:
        return
    for address in header.addresses:
        print(name, hexof(address.display_name), address.addr_spec)


def print_part(part):
    ctype = part.get_content_type()
    if part.is_multipart() and ctype != 'message/rfc822':
        print('multipart', ctype)
        for sub in part.get_payload():
            print_part(sub)
        print('end', ctype)
        return
    cte = (part.get('Content-Transfer-Encoding') or '-').lower()
    disposition = part.get_content_disposition() or '-'
    name = part.get_filename()
    if ctype == 'message/rfc822':
        inner = part.get_payload(0)
        data = (str(inner['Subject']) + '|').encode() + text_bytes(inner.get_payload(decode=True))
    else:
        data = part.get_payload(decode=True)
        if ctype.startswith('text/'):
            data = text_bytes(data)
    print('part', ctype, hexof(name), disposition, cte, hexof(data))


def print_uu_body(raw):
    # A body without MIME: its text, then "begin" ... "end" blocks decoded with binascii.
    lines = raw.split(b'\r\n\r\n', 1)[1].split(b'\r\n')
    first = next((i for i, line in enumerate(lines) if line.startswith(b'begin ')), len(lines))
    text = lines[:first]
    if text and text[-1] == b'':
        text = text[:-1]  # the empty line before the first block
    print('uutext', hexof(b''.join(line + b'\n' for line in text)))
    i = first
    while i < len(lines):
        if lines[i].startswith(b'begin '):
            name = lines[i].split(b' ', 2)[2]
            data = b''
            i += 1
            while lines[i] != b'end':
                data += binascii.a2b_uu(lines[i])
                i += 1
            print('uu', hexof(name), hexof(data))
        i += 1


def main():
    raw = sys.stdin.buffer.read()
    message = email.message_from_bytes(raw, policy=policy.default)
    print_header_block_problems(raw)
    for key in message.keys():
        for defect in getattr(message[key], 'defects', ()):
            print('defect', key, type(defect).__name__)
    print_addresses('from', message['From'])
    print_addresses('to', message['To'])
    print_addresses('cc', message['Cc'])
    if message['Bcc'] is not None:
        print('bcc', message['Bcc'])
    print('subject', hexof(message['Subject']))
    raw_subject = next((value for key, value in message.raw_items() if key.lower() == 'subject'), None)
    print('subject-raw', hexof(raw_subject))
    print('date', 'yes' if message['Date'] is not None and message['Date'].datetime else 'no')
    print('message-id', 'yes' if re.match(r'^<[^<>@ ]+@[^<>@ ]+>$', message['Message-ID'] or '') else 'no')
    if message['Mime-Version'] is None:
        print_uu_body(raw)
    else:
        print_part(message)


main()
