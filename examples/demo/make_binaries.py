#!/usr/bin/env python3
"""Writes the demo's program-like files: fake DOS executables, a font and a picture.

CONFIG.EXE is not one of them: it is a real DOS program (config/config.cpp), which the
installer starts in its place, built by the dos preset.

They only have to look and pack like the real thing, so they are made of a small
pseudo-random generator with a fixed seed: every run writes the same bytes. The files are
checked in; run this again only to change them.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


class Xorshift:
    """xorshift32: the same numbers on every Python, unlike the random module."""

    def __init__(self, seed):
        self.state = seed or 1

    def next(self):
        x = self.state
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        self.state = x
        return x

    def byte(self):
        return self.next() & 0xFF

    def below(self, limit):
        return self.next() % limit


# Instruction-shaped byte patterns: fixed opcodes with immediates ("i") drawn at random,
# so that the code packs about as well as real 16-bit code does.
PATTERNS = [
    "b8ii", "bbii", "b9ii", "baii", "cd21", "cd10", "cd16", "e8ii", "e9ii", "8b46i", "8946i",
    "50", "53", "51", "52", "58", "5b", "59", "5a", "c3", "74i", "75i", "eb i", "33c0", "a1ii",
    "a3ii", "3c i", "80fei", "8bec", "55", "5d", "f3a4", "fc", "1e", "1f", "06", "07",
]


def code(rng, length):
    # Most immediates are a few favourite offsets and constants, as in compiled code;
    # one in eight is any byte.
    favourites = [rng.byte() for _ in range(12)] + [0, 1, 2, 0xFF]
    out = bytearray()
    while len(out) < length:
        for part in PATTERNS[rng.below(len(PATTERNS))].split():
            pairs = [part[i:i + 2] for i in range(0, len(part), 2)] if part != "i" else ["i"]
            for pair in pairs:
                for symbol in ([pair] if pair != "ii" else ["i", "i"]):
                    if symbol != "i":
                        out.append(int(symbol, 16))
                    elif rng.below(8) == 0:
                        out.append(rng.byte())
                    else:
                        out.append(favourites[rng.below(len(favourites))])
    return bytes(out[:length])


def executable(seed, code_bytes, strings, relocations=8):
    rng = Xorshift(seed)
    body = bytearray(code(rng, code_bytes))
    for text in strings:
        body += text.encode("ascii") + b"$\0"
    body += bytes(256)  # a zeroed data area, as linkers leave for uninitialised tables
    header_paragraphs = 2 + (relocations * 4 + 15) // 16
    header = bytearray(header_paragraphs * 16)
    total = len(header) + len(body)
    struct.pack_into("<2sHHHHHHHHHHHHH", header, 0, b"MZ", total % 512, (total + 511) // 512,
                     relocations, header_paragraphs, 0x10, 0xFFFF, 0, 0x400, 0, 0, 0, 28, 0)
    for index in range(relocations):
        struct.pack_into("<HH", header, 28 + index * 4, rng.below(code_bytes), 0)
    return bytes(header + body)


def font(seed):
    rng = Xorshift(seed)
    glyphs = bytearray()
    for _ in range(256):
        rows = [rng.byte() & 0x7E for _ in range(12)]
        glyphs += bytes(2) + bytes(rows) + bytes(2)
    return bytes(glyphs)


def picture(seed, length):
    rng = Xorshift(seed)
    header = bytearray(128)
    struct.pack_into("<BBBBHHHH", header, 0, 10, 5, 1, 8, 0, 0, 159, 99)
    return bytes(header) + bytes(rng.byte() for _ in range(length - 128))


def write(relative, data):
    path = os.path.join(HERE, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def main():
    copyright = "(c) 1994 Quayside Software, Harbour Lane, Port Elspeth"
    write("files/common/lantern.exe", executable(0x4C414E54, 21000, [
        "LANTERN 2.0 " + copyright, "Out of memory", "Press F1 for help", "Cannot open file",
        "Registered to: ", "Unregistered - day %d of 30", "LANTERN.INI", "LANTERN.HLP",
    ] * 3))
    write("files/full/ltview.exe", executable(0x56494557, 8300, [
        "LTVIEW 2.0 " + copyright, "Hex", "Text", "Wrap", "Search: ",
    ]))
    write("files/full/ltfind.exe", executable(0x46494E44, 5800, [
        "LTFIND 2.0 " + copyright, "No match", "%d matches in %d files",
    ]))
    write("files/full/lantern.fnt", font(0x464F4E54))
    write("files/full/logo.pcx", picture(0x4C4F474F, 3100))
    write("update/files/lantern.exe", executable(0x4C414E55, 21400, [
        "LANTERN 2.1 " + copyright.replace("1994", "1995"), "Out of memory", "Press F1 for help",
        "Cannot open file", "Registered to: ", "Unregistered - day %d of 30", "LANTERN.INI",
        "LANTERN.HLP",
    ] * 3))


if __name__ == "__main__":
    main()
