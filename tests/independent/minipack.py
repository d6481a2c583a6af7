#!/usr/bin/env python3
"""minipack: a small installer packer written only from docs/format.md.

It serves as an independent check of that document: the installers it writes
must be accepted by `instub verify`, `instub extract` and `instub run`.

Usage:
    minipack.py --stub STUB.EXE JOB.json -o INSTALL.EXE [--title TEXT] [--stats]
    minipack.py --selftest

JOB.json (paths relative to the job file's folder):
{
  "required_kb": 120,
  "default_dir": "C:\\\\PRODUCT",
  "variants": [                      # optional; 0, 1 or 2..4 entries
    {"name": "Full installation",
     "sections": [["welcome", ["line", "line"]], ...]}
  ],
  "sections": [["welcome", ["..."]], ["dir", ["%d"]], ...],   # shared, placed last
  "filler": [["extra", ["...", ...]]],   # optional sections placed before all others
  "revisions": [                     # optional: update installation
    {"name": "V1.0", "files": [{"name": "A.TXT", "source": "old/a.txt"},
                               {"name": "B.TXT", "size": 10, "crc": 1234}]}
  ],
  "files": [
    {"name": "README.TXT", "source": "src/readme.txt", "packed": true,
     "variant": 0, "time": [2024, 5, 17, 13, 45, 30]}
  ]
}
Standard library only.
"""

import argparse
import json
import os
import struct
import sys

# ---------------------------------------------------------------- CRC-32 (section 6)


def _crc_table():
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    return table


_CRC_TABLE = _crc_table()


def crc32(data):
    c = 0xFFFFFFFF
    for b in data:
        c = _CRC_TABLE[(c ^ b) & 0xFF] ^ (c >> 8)
    return c ^ 0xFFFFFFFF


# ---------------------------------------------------------------- LZW (section 4)


def _width(n):
    if n <= 511:
        return 9
    if n <= 1023:
        return 10
    if n <= 2047:
        return 11
    return 12


class _BitWriter:
    def __init__(self):
        self.acc = 0
        self.nbits = 0
        self.out = bytearray()

    def put(self, code, width):
        self.acc |= code << self.nbits
        self.nbits += width
        while self.nbits >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.nbits -= 8

    def finish(self):
        if self.nbits:
            self.out.append(self.acc & 0xFF)  # unused high bits are 0
        self.acc = 0
        self.nbits = 0
        return bytes(self.out)


STATS = []  # (label, decoded bytes, block bytes, codes, generations) per block


def lzw_encode(data, trace=None, ends=None, label=None):
    """Encode one LZW block by the document's encoding rule.

    trace, if a list, receives (n_before, width, code) per code emitted;
    ends, if a list, the input position just after each code's string."""
    if not data:
        return b""
    w = _BitWriter()
    # dictionary keyed by (prefix code, next byte) -> code
    d = {}
    n = 256
    codes = 0
    generations = 1
    cur = data[0]
    i = 1
    length = len(data)
    while True:
        # 1. greedy longest match
        while i < length:
            nxt = data[i]
            code = d.get((cur, nxt))
            if code is None:
                break
            cur = code
            i += 1
        # 2. emit with the width for n just before the code is emitted
        wd = _width(n)
        w.put(cur, wd)
        codes += 1
        if trace is not None:
            trace.append((n, wd, cur))
        if ends is not None:
            ends.append(i)
        if i >= length:
            break  # last code: nothing more
        # 3. after each code except the last
        nxt = data[i]
        if n == 4095:
            d = {}
            n = 256
            generations += 1
        else:
            d[(cur, nxt)] = n
            n += 1
        cur = nxt
        i += 1
    block = w.finish()
    if len(block) > 65535:
        raise ValueError("LZW block longer than 65535 bytes")
    if label is not None:
        STATS.append((label, len(data), len(block), codes, generations))
    return block


def lzw_decode(buf, pos, size):
    """Decode one block of `size` bytes starting at buf[pos].

    Returns (data, position after the block). An independent reading of the
    decoder side of section 4, used to self-check what the encoder writes."""
    if size == 0:
        return b"", pos
    out = bytearray()
    bitpos = pos * 8
    table = [bytes([i]) for i in range(256)]
    n = 256          # the encoder's n before the code
    prev = None
    while len(out) < size:
        wd = _width(n)
        byte = bitpos >> 3
        chunk = int.from_bytes(buf[byte:byte + 3], "little")
        if byte + (((bitpos & 7) + wd + 7) >> 3) > len(buf):
            raise ValueError("block runs past the data")
        code = (chunk >> (bitpos & 7)) & ((1 << wd) - 1)
        bitpos += wd
        if code < len(table):
            entry = table[code]
            if prev is not None:
                table.append(prev + entry[:1])
        elif code == len(table) and prev is not None:
            entry = prev + prev[:1]
            table.append(entry)
        else:
            raise ValueError("bad code %d at n=%d" % (code, n))
        out += entry
        if len(out) > size:
            raise ValueError("block decodes past its size")
        if n == 4095:
            table = [bytes([i]) for i in range(256)]
            n = 256
            prev = None
        else:
            n += 1
            prev = entry
    return bytes(out), (bitpos + 7) >> 3


# ---------------------------------------------------------------- names (section 3)

_BAD_CHARS = set(b'"*+,/:;<=>?[\\]|')
_DEVICES = {"CON", "PRN", "AUX", "NUL", "CLOCK$"} | {"COM%d" % i for i in range(1, 10)} \
    | {"LPT%d" % i for i in range(1, 10)}


def check_name(name):
    raw = name.encode("cp437")
    for b in raw:
        if b <= 0x20 or b == 0x7F or b in _BAD_CHARS:
            raise ValueError("bad character in name %r" % name)
    parts = name.split(".")
    if len(parts) > 2:
        raise ValueError("second dot in name %r" % name)
    base = parts[0]
    if not 1 <= len(base) <= 8:
        raise ValueError("base of %r not 1 to 8 characters" % name)
    if len(parts) == 2 and not 1 <= len(parts[1]) <= 3:
        raise ValueError("extension of %r not 1 to 3 characters" % name)
    if base.upper() in _DEVICES:
        raise ValueError("%r is a DOS device" % name)
    return raw


def cfield(text, size):
    raw = text.encode("cp437") if isinstance(text, str) else bytes(text)
    if len(raw) >= size:
        raise ValueError("%r does not fit in %d bytes with its NUL" % (text, size))
    return raw + b"\0" * (size - len(raw))


# ---------------------------------------------------------------- records


def dos_time(t):
    y, mo, d, h, mi, s = t
    return (h << 11) | (mi << 5) | (s // 2), ((y - 1980) << 9) | (mo << 5) | d


def file_record(size, stored_size, name, packed, variant, ftime, fdate):
    return struct.pack("<ii13sBbBHH", size, stored_size, cfield(name, 13), packed,
                       variant, 0, ftime, fdate)


def revision_entry(size, crc, name, marker):
    return struct.pack("<II13sB", size, crc, cfield(name, 13), marker)


def install_header(required_kb, text_size, revision_count, default_dir, variant_count,
                   starts, names):
    starts = list(starts) + [0] * (4 - len(starts))
    names = list(names) + [""] * (4 - len(names))
    h = struct.pack("<HHhHh80sh4H", 0x1959, 0x6431, required_kb, text_size,
                    revision_count, cfield(default_dir, 80), variant_count, *starts)
    h += b"".join(cfield(nm, 64) for nm in names)
    assert len(h) == 356
    return h


def pack_file_data(data, packed, name=""):
    if not packed:
        return data
    pieces = [data[i:i + 16384] for i in range(0, len(data), 16384)]
    return b"".join(lzw_encode(p, label="%s#%d" % (name, k + 1))
                    for k, p in enumerate(pieces))


# ---------------------------------------------------------------- text block (section 6)


def encode_sections(sections):
    out = bytearray()
    for name, lines in sections:
        out += b"\xff" + name.encode("cp437") + b"\0"
        for line in lines:
            raw = line.encode("cp437")
            if b"\0" in raw:
                raise ValueError("NUL inside a line")
            out += raw + b"\0"
    return bytes(out)


def build_text(job):
    text = bytearray(encode_sections(job.get("filler", [])))
    starts = []
    for v in job.get("variants", []):
        starts.append(len(text))
        text += encode_sections(v.get("sections", []))
    if not starts:
        starts = [0]
    text += encode_sections(job.get("sections", []))
    if not 1 <= len(text) <= 32767:
        raise ValueError("text block is %d bytes, not 1 to 32767" % len(text))
    return bytes(text), starts


# ---------------------------------------------------------------- payload and insertion


def build_payload(job, base):
    def src(p):
        with open(os.path.join(base, p), "rb") as f:
            return f.read()

    text, starts = build_text(job)
    variants = job.get("variants", [])
    if len(variants) > 4:
        raise ValueError("at most 4 variants")

    rev = bytearray()
    rev_count = 0
    for group in job.get("revisions", []):
        if len(group["name"].encode("cp437")) > 12:
            raise ValueError("version name longer than 12 characters")
        rev += revision_entry(0, 0, group["name"], 1)
        rev_count += 1
        for f in group["files"]:
            check_name(f["name"])
            if "source" in f:
                data = src(f["source"])
                size, crc = len(data), crc32(data)
            else:
                size, crc = f["size"], f["crc"]
            rev += revision_entry(size, crc, f["name"], 0)
            rev_count += 1
    if rev_count > 2978:
        raise ValueError("more than 2978 revision entries")

    payload = bytearray()
    payload += install_header(job.get("required_kb", 0), len(text), rev_count,
                              job.get("default_dir", "C:\\"), len(variants), starts,
                              [v["name"] for v in variants])
    payload += lzw_encode(text, label="text")
    if rev_count:
        payload += lzw_encode(bytes(rev), label="revisions")
    for f in job.get("files", []):
        check_name(f["name"])
        data = src(f["source"])
        if not 1 <= len(data) <= 2**31 - 1:
            raise ValueError("%s: a file must hold 1 to 2^31-1 bytes" % f["name"])
        packed = 1 if f.get("packed", False) else 0
        stored = pack_file_data(data, packed, f["name"])
        ftime, fdate = dos_time(f.get("time", [1980, 1, 1, 0, 0, 0]))
        payload += file_record(len(data), len(stored), f["name"], packed,
                               f.get("variant", 0), ftime, fdate)
        payload += stored
    payload += file_record(0, 0, "", 0, 0, 0, 0)  # end record
    return bytes(payload)


def set_title(image, title):
    marker = b"INSTUBT:"
    at = image.find(marker)
    if at < 0 or image.find(marker, at + 1) >= 0:
        raise ValueError("title marker not found exactly once")
    raw = title.encode("cp437")
    if len(raw) > 40:
        raise ValueError("title longer than 40 characters")
    left = (40 - len(raw)) // 2
    field = b" " * left + raw + b" " * (40 - len(raw) - left)
    at += len(marker)
    return image[:at] + field + image[at + 40:]


def insert_payload(stub, payload, title=None):
    reloc_count, = struct.unpack_from("<H", stub, 6)
    header_paras, = struct.unpack_from("<H", stub, 8)
    reloc_off, = struct.unpack_from("<H", stub, 24)
    payload_off = (reloc_off + 4 * reloc_count) & 0xFFFFFFFF
    image = stub[16 * header_paras:]
    if title is not None:
        image = set_title(image, title)
    head = bytearray(stub[:payload_off])           # 1. up to the end of the relocations
    head += payload                                # 2. the payload
    head += b"\0" * (-len(head) % 16)              # 3. pad to a paragraph
    if len(head) // 16 > 65535:
        raise ValueError("header and payload exceed 65535 paragraphs")
    out = head + image                             # 4. the load image unchanged
    struct.pack_into("<H", out, 8, len(head) // 16)  # 5. header size
    total = len(out)                               # 6. length words
    struct.pack_into("<HH", out, 2, total % 512, (total + 511) // 512)
    return bytes(out)


# ---------------------------------------------------------------- self test


def selftest():
    assert crc32(b"123456789") == 0xCBF43926
    trace = []
    block = lzw_encode(b"ABABABA", trace)
    assert trace == [(256, 9, 65), (257, 9, 66), (258, 9, 256), (259, 9, 258)], trace
    assert block == bytes.fromhex("4184001408"), block.hex()
    assert lzw_decode(block + b"\x99", 0, 7) == (b"ABABABA", 5)
    # widths and resets: a long random block goes through several generations
    import random
    rnd = random.Random(5)
    for data in (bytes(rnd.randrange(256) for _ in range(20000)), b"\0" * 100000,
                 b"a", b"ab" * 5000, bytes(rnd.randrange(3) for _ in range(50000))):
        trace = []
        block = lzw_encode(data, trace)
        assert lzw_decode(block, 0, len(data)) == (data, len(block))
        assert all(w == _width(n) for n, w, _ in trace)
    print("selftest OK")


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("job", nargs="?")
    ap.add_argument("--stub")
    ap.add_argument("-o", "--output")
    ap.add_argument("--title")
    ap.add_argument("--stats", action="store_true",
                    help="print one line per LZW block: label, decoded and block bytes, "
                         "codes, dictionary generations")
    ap.add_argument("--selftest", action="store_true")
    args = ap.parse_args(argv)
    if args.selftest:
        selftest()
        return 0
    if not (args.job and args.stub and args.output):
        ap.error("JOB, --stub and -o are required")
    with open(args.job) as f:
        job = json.load(f)
    with open(args.stub, "rb") as f:
        stub = f.read()
    payload = build_payload(job, os.path.dirname(os.path.abspath(args.job)))
    out = insert_payload(stub, payload, args.title)
    with open(args.output, "wb") as f:
        f.write(out)
    if args.stats:
        for row in STATS:
            print("%s %d %d %d %d" % row)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
