#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/ from the test fixtures: the address
tables of the routing tests, the routing files of the loader tests and the
sample, messages like those of the scan tests, and executable tails like those
of the configuration tests. Run it again after changing a fixture here."""
import pathlib
import struct

here = pathlib.Path(__file__).resolve().parent
corpus = here / "corpus"
examples = here.parent / "examples"


def put(target, name, data):
    folder = corpus / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data)


# --- fuzz_address: FuzzedDataProvider layout: text with "\" doubled, "\x",
# the second text, then the default zone (two bytes, offset by 32768).
def address_seed(first, second, zone):
    escaped = first.replace(b"\\", b"\\\\")
    return escaped + b"\\x" + second + struct.pack("<H", (zone + 32768) & 0xFFFF)


normalize_cases = [
    (b"250/7", 1), (b"  2:250/7.1", 1), (b"250/7", 0), (b"0:250/7", 2), (b"?:250/7", 4),
    (b"*:250/7", 4), (b":250/7", 4), (b"+3:250/7", 1), (b"100:250/7", 1), (b"-1:250/7", 1),
    (b"65537:250/7", 3), (b"32768:250/7", 3), (b" \t2:250/7", 1), (b"250/?", 1), (b"250/*", 1),
    (b"1:25?/12345", 1), (b"123456/7", 1), (b"2 50/7 ", 1), (b"2a50/7b1", 1), (b"2:/7", 1),
    (b"2:250/", 1), (b"250/7.", 1), (b"250/7.1.2", 1), (b"1:250/7 .3", 1), (b"250/7.1\n", 1),
    (b"01:00250/00007.*", 7), (b"00:00250/00007.*", 5), (b"250/7:1", 1), (b"250/7:1.5", 1),
    (b"12345:1234567890/1234567890.pointtext", 1), (b"250/7\0.5", 1), (b"250\0/7", 1),
    (b"250", 1), (b"", 1), (b"   ", 1),
]
compare_cases = [
    (b"01:00250/00007.*", b"01:00250/00007.*"), (b"01:00250/00017.*", b"01:00250/0000?.*"),
    (b"01:?????/?????.*", b"01:00250/00007.*"), (b"01:00250/00007.3", b"01:00250/00007.*"),
    (b"01:00250/00007.", b"01:00250/00007.*"), (b"01:00250/00007.1", b"01:00250/00007.12"),
    (b"100:00250/00007.*", b"01:00250/00007.*"), (b"01:12345/00007.*", b"01:*/00007.*"),
    (b"01:*/00006.*", b"01:12345/00007.*"), (b"01:00250/00007.\xe9", b"01:00250/00007.z"),
    (b"01:00250/00007.1?2", b"01:00250/00007.1"), (b"", b"01:00250/00007.*"), (b"0", b""),
]
for number, (text, zone) in enumerate(normalize_cases):
    put("fuzz_address", "normalize-%02d" % number, address_seed(text, b"01:00250/00007.*", zone))
for number, (first, second) in enumerate(compare_cases):
    put("fuzz_address", "compare-%02d" % number, address_seed(first, second, 1))

# --- fuzz_routing_file: the bytes of a routing file.
routing_files = {
    "sample": (examples / "VELTMORA.RTE").read_bytes(),
    "manual-example": b"; sample routing file\nmynode 9:999/1\n"
                      b"from 9:999/12   999/13, 999/14  999/15\n"
                      b"        999/16 ; indented, here by blanks; a tab gives the same\n"
                      b"FROM 999/20 999/1\n",
    "tab-continuation": b"mynode 9:999/1\nfrom 9:999/12 999/13\n\t999/16\t; tab\n",
    "own-node-no-line-end": b"mynode 2:5/1",
    "own-node-without-zone": b"mynode 250/3\n",
    "mynode-alone": b"mynode\n2:5/1 6/6\n",
    "from-alone": b"from\n1:2/3 1:4/5\n",
    "built-in-origin": b"1:2/3\n",
    "fromage": b"fromage 1:2/3\n1:4/5 1:6/7\n",
    "unreadable-first-token": b"from junk 1:2/2\n1:5/5 1:6/6\n",
    "stray-comma": b"from ,\n1:1/1 1:2/2\n",
    "both-pending": b"mynode\nfrom\n1:1/1\n1:2/2\n1:3/3\n",
    "separators": b"from 1:1/1 1:2/2,1:3/3 , 1:4/4,,1:5/5  1:6/6 ,\n",
    "seven-destinations": b"from 1:1/1 1:2/1 1:2/2 1:2/3 1:2/4 1:2/5 1:2/6 1:2/7\n",
    "origin-again": b"from 1:1/1 1:2/2\nfrom 1:3/3 1:4/4\nfrom 1:1/1 1:2/2 1:5/5\n",
    "pre-order": b"from 1:5/5 1:9/9\nfrom 1:7/7 1:9/9\nfrom 1:3/3 1:9/9\nfrom 1:4/4 1:9/9\n",
    "point-at-line-end": b"from 1:1/1 1:2/2.5\n",
    "own-nodes-last": b"from 1:1/1 1:2/2\nmynode 3:1/1\nmynode 4:1/1\n",
    "zone-00-before-own-node": b"from 5/5 6/6\nmynode 3:1/1\n",
    "nul": b"from 1:1/1 1:2/2\0 1:3/3\n",
    "long-points": b"from 1:1/1.long-point-name 1:2/3.another-long-point\n",
    "line-over-126": b"from 1:1/1" + b" " * 110 + b"1:250/7.5\n",
    "comment-over-126": b"from 1:1/1 ;" + b"-" * 114 + b"2:2/2\n",
    "crlf-ctrl-z": b"from 1:1/1 1:2/2\r\n\x1afrom 1:3/3 1:4/4\r\n",
    "wildcards-merge": b"from 1:250/7 1:400/1\nfrom 1:250/? 1:400/2\nfrom 1:250/7.1 1:400/?\n"
                       b"from 1:250/7.12 1:400/1.1 1:400/1.12\n",
    "negative-zones": b"mynode -1:1/1\nfrom 100:250/7 -5:1/1 32768:2/2 +3:3/3\n",
    "ascending-chain": b"".join(b"from 1:250/%d 1:1/1\n" % n for n in range(1, 40)),
}
for name, data in routing_files.items():
    put("fuzz_routing_file", name, data)


# --- fuzz_routing_index: operations for FuzzedDataProvider, which reads
# from the end: each operation is written as the bytes it consumes, and the
# whole series reversed.
PLAIN, WILDCARD, POINT = 0 << 3, 10 << 3, 13 << 3


def address_bytes(kind, place, number):
    return [kind, place, number >> 8, number & 0xFF]


def index_seed(operations):
    consumed = []
    for lookup, origin, destination in operations:
        consumed += [1 if lookup else 0] + address_bytes(*origin) + address_bytes(*destination)
    return bytes(reversed(consumed))


def insertions(numbers, kind=PLAIN):
    return [(False, (kind, 0, n), (PLAIN, 0, n % 7)) for n in numbers]


def lookups(numbers):
    return [(True, (PLAIN, 0, n), (PLAIN, 0, n % 7)) for n in numbers]


index_seeds = {
    "ascending": insertions(range(40)) + lookups(range(0, 44, 3)),
    "descending": insertions(range(40, 0, -1)) + lookups(range(0, 44, 3)),
    "wildcard-first": insertions([5], WILDCARD) + insertions(range(30)) + lookups(range(0, 33, 2)),
    "wildcard-late": insertions(range(30)) + insertions([12], WILDCARD) + insertions(range(30, 40))
    + lookups(range(0, 44, 3)),
    "point-after-plain": insertions(range(20)) + insertions([7, 9], POINT) + lookups(range(20)),
    "zones-and-duplicates": [(False, (z, 0, n), (PLAIN, 0, d)) for z in (0, 1, 2, 3)
                             for n in (4, 2, 9) for d in (1, 2, 1)] + lookups(range(10)),
    "long-list": [(False, (PLAIN, 0, 3), (PLAIN if d % 5 else WILDCARD, d, d)) for d in range(40)]
    + lookups([3] * 4),
}
for name, operations in index_seeds.items():
    put("fuzz_routing_index", name, index_seed(operations))


# --- fuzz_message_scan: an options byte, then a message file.
def padded(text, width):
    return text + b"\0" * (width - len(text))


def header(subject=b"PKT1.ARC, PKT2.ARC", attribute=0x0030, orig=(250, 7), dest=(100, 1)):
    return (padded(b"Ann Sender", 36) + padded(b"Bob Receiver", 36) + padded(subject, 72) +
            padded(b"22 Dec 24  14:20:00", 20) +
            struct.pack("<HHHHHH", 0, dest[1], orig[1], 0, orig[0], dest[0]) + b"\0" * 8 +
            struct.pack("<HHH", 0, attribute, 0))


text = b"\x01INTL 1:100/1 1:250/7\rHere are the files.\r\0"
kill, everything, sample_pair, by_point = 1, 1 << 1, 2 << 1, 3 << 1
default_path, empty_path, host_path, long_path = 0 << 3, 1 << 3, 2 << 3, 3 << 3
read_only = 1 << 5
messages = {
    "candidate-sample-pair": (sample_pair, header() + text),
    "candidate-everything-kill": (everything | kill, header() + text),
    "candidate-by-point": (by_point, header() + text),
    "no-rules": (0, header() + text),
    "header-only": (everything, header()),
    "short-file": (everything, header()[:100]),
    "empty-file": (everything, b""),
    "recd": (everything, header(attribute=0x0034) + text),
    "sent": (everything, header(attribute=0x0038) + text),
    "not-in-transit": (everything, header(attribute=0x0010) + text),
    "no-file-attached": (everything, header(attribute=0x0020) + text),
    "kill-sent-cleared": (everything, header(attribute=0x00B0) + text),
    "all-other-bits": (everything | kill, header(attribute=0xFE73) + text),
    "separators": (everything, header(subject=b" ,A.ZIP,, B.ZIP ") + text),
    "already-reattached": (everything, header(subject=b"c:file\\net\\A.ZIP") + text),
    "partly-reattached": (everything, header(subject=b"C:File\\Net\\A.ZIP B.ZIP") + text),
    "drive-in-name": (everything, header(subject=b"D:\\IN\\A.ZIP") + text),
    "climbs-out": (everything, header(subject=b"..\\..\\etc\\passwd") + text),
    "no-names": (everything, header(subject=b" , ,") + text),
    "too-long": (everything, header(subject=b"A.ZIP B.ZIP C.ZIP D.ZIP E.ZIP F.ZIP") + text),
    "subject-without-zero": (everything, header(subject=b"N" * 72) + text),
    "empty-path": (everything | empty_path, header() + text),
    "host-path": (everything | host_path, header() + text),
    "long-path": (everything | long_path, header(subject=b"A.ZIP") + text),
    "read-only": (everything | read_only, header() + text),
    "net-65535": (everything, header(orig=(65535, 7)) + text),
    "longer-than-buffer": (everything, header() + b"x" * 11000),
}
for name, (options, data) in messages.items():
    put("fuzz_message_scan", name, bytes([options]) + data)

# --- fuzz_config_record: the bytes of an executable file.
signature = b"VeltMora defaults record, appended to the program file"


def record(message=b"C:\\Msg\\Net\\", files=b"C:\\File\\Net\\", base=b"VELTMORA", kill=0,
           checksum=0, sig=signature, byte54=b"\0"):
    return (sig + byte54 + b"\0" + struct.pack("<H", checksum) + padded(message, 53) +
            padded(files, 53) + padded(base, 54) + struct.pack("<H", kill))


program = b"\x7fELF" + bytes(range(256)) * 2
tails = {
    "fresh-executable": program,
    "with-record": program + record(),
    "with-settings": program + record(b"/var/spool/ftn/netmail/", b"/var/spool/ftn/in/",
                                      b"ROUTES", 1, 0x1234),
    "byte-54-not-zero": program + record(byte54=b"X"),
    "signature-other-case": program + record(sig=signature.lower()),
    "two-records": program + record(kill=1) + record(base=b"SECOND"),
    "fields-without-zero": program + signature + b"\0\0\0\0" + b"M" * 53 + b"F" * 53 + b"B" * 54 +
                           b"\1\0",
    "shorter-than-record": program[:100],
    "exactly-a-record": record(),
    "empty": b"",
}
for name, data in tails.items():
    put("fuzz_config_record", name, data)

# --- fuzz_keyboard_entry: the entry's capacity (one byte), then what the
# terminal sends: keys of the keyboard tests and entries of the setup screen.
entries = {
    "path": (51, b"C:\\MAIL\r"),
    "host-path": (51, b"/var/spool/fido/files\r"),
    "utf8-letters": (51, b"/srv/caf\xc3\xa9/\xe2\x82\xac/\xe6\x97\xa5\r"),
    "backspaces": (20, b"abc\x7fd\x08\x08\xc3\xa9\x7f\x7f\x7fx\r"),
    "full-field": (5, b"abcdefgh\xc3\xa9\r"),
    "no-room": (0, b"abc\r"),
    "keys-without-text": (20, b"\x1b[A\x1b[15~\x1bOP\x1b[[A\x1bx\x01\tq\r"),
    "unfinished-sequences": (20, b"a\x1b[1;5\x1bO\xc3"),
    "broken-utf8": (20, b"\xc3(\xe2\x82x\xf5\x80\xed\xa0\x80\xc0\xaf\r"),
    "keys-after-enter": (51, b"ok\r\x1b[24~\xc3\xa9\x00y n\r"),
    "wraps-rows": (255, b"w" * 200 + b"\r"),
    "long-csi-parameter": (51, b"ok\r\x1b[2" + b"8" * 40 + b"~\xc3\xa9\0y n\r"),
}
for name, (capacity, data) in entries.items():
    put("fuzz_keyboard_entry", name, bytes([capacity]) + data)
