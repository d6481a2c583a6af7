#!/usr/bin/env python3
"""Writes the source files, minipack job files and expected file lists that run.sh uses.

Usage: makejobs.py WORKDIR

Everything is deterministic (fixed random seeds). For each installer JOB it writes
WORKDIR/JOB.json and, per variant V that extraction is checked for,
WORKDIR/expect/JOB.V with one line "DOSNAME source-path" per file that variant installs.
"""

import json
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import minipack  # noqa: E402

work = sys.argv[1]
os.makedirs(os.path.join(work, "src"), exist_ok=True)
os.makedirs(os.path.join(work, "old"), exist_ok=True)
os.makedirs(os.path.join(work, "expect"), exist_ok=True)
rnd = random.Random(20240517)


def write(rel, data):
    with open(os.path.join(work, rel), "wb") as f:
        f.write(data)
    return rel


def rand_bytes(n, alphabet=256):
    return bytes(rnd.randrange(alphabet) for _ in range(n))


def prefix_with_codes(stream, count):
    """The prefix of stream whose LZW block has exactly `count` codes."""
    ends = []
    minipack.lzw_encode(stream, ends=ends)
    assert len(ends) > count
    return stream[:ends[count - 1]]


WORDS = ("disk drive file copy screen menu folder update version archive printer "
         "memory mouse keyboard sound card modem network setup driver manual").split()


def prose(n_lines, seed_words=WORDS, width=48):
    lines = []
    for _ in range(n_lines):
        line = ""
        while True:
            w = rnd.choice(seed_words)
            if len(line) + len(w) + 1 > width:
                break
            line = (line + " " + w).strip()
        lines.append(line)
    return lines


# ---- source files
readme = b"".join(b"Line %d of the read-me file: %s\r\n" % (i, " ".join(
    rnd.choice(WORDS) for _ in range(6)).encode()) for i in range(250))
src = {
    "README.TXT": write("src/readme.txt", readme),                  # text, 2 pieces
    "BIG.BIN": write("src/big.bin", rand_bytes(40000)),             # 3 pieces, resets
    "EXACT.BIN": write("src/exact.bin", rand_bytes(32768, 4)),      # 2 full pieces
    "EDGE.BIN": write("src/edge.bin", rand_bytes(16385, 16)),       # last piece 1 byte
    "ZEROS.BIN": write("src/zeros.bin", bytes(100000)),             # long strings
    "ABAB.TXT": write("src/abab.txt", b"ABABABA"),                  # the worked example
    "SMALL.DAT": write("src/small.dat", b"x"),                      # stored, 1 byte
    "STORED.BIN": write("src/stored.bin", rand_bytes(20000)),       # stored, large
    "FULL.DAT": write("src/full.dat", b"only the full installation\r\n" * 40),
    "MINI.DAT": write("src/mini.dat", b"only the minimal installation\r\n" * 30),
    "BOTH.DAT": write("src/both.dat", b"variant -1: every variant\r\n" * 20),
    "OLD.DAT": write("src/old.dat", b"version 2.0 of OLD.DAT\r\n" * 50),
}
stream = rand_bytes(16000, 16)
for count, name in ((3839, "GEN0.BIN"), (3840, "GEN1.BIN"), (3841, "GEN2.BIN"),
                    (3842, "GEN3.BIN")):
    # 3840: the last code is the 12-bit one written at n = 4095;
    # 3841/3842: one/two codes of the next dictionary generation
    src[name] = write("src/" + name.lower(), prefix_with_codes(stream, count))
old_files = {
    "OLD.DAT": write("old/old.dat", b"version 1.0 of OLD.DAT\r\n" * 40),
    "OLDLIB.BIN": write("old/oldlib.bin", rand_bytes(3000)),
}

SHARED = [
    ["welcome", ["%!Welcome to Mini Product", "", "This installs Mini Product.",
                 "Press Enter to go on, Esc to stop."]],
    ["dir", ["Install Mini Product into:", "", "%d"]],
    ["nodir", ["That directory cannot be used."]],
    ["nospace", ["%f KB free, %k KB needed (100%% sure)."]],
    ["norev", ["No earlier version of Mini Product was found."]],
    ["rev", ["Found earlier version %v."]],
    ["copyinfo", ["Ready to copy the files."]],
    ["installing", ["Installing:"]],
    ["done", ["Mini Product is installed."]],
    # Mini Product carries no configuration program: the offer offers none.
    ["config", ["Mini Product is ready. Press Esc to end."]],
]
T = [2024, 5, 17, 13, 45, 31]   # odd second: stored as 30


def entry(name, packed, variant=0, time=None):
    e = {"name": name, "source": src[name], "packed": packed, "variant": variant}
    if time:
        e["time"] = time
    return e


def job(name, body, expect):
    body.setdefault("sections", SHARED)
    body.setdefault("default_dir", "C:\\MINIPROD")
    with open(os.path.join(work, name + ".json"), "w") as f:
        json.dump(body, f, indent=1)
    for variant, names in expect.items():
        with open(os.path.join(work, "expect", "%s.%d" % (name, variant)), "w") as f:
            for n in names:
                f.write("%s %s\n" % (n, src[n]))


# 1. plain: every kind of file, no variants
plain_files = [entry("README.TXT", True, time=T), entry("BIG.BIN", True),
               entry("EXACT.BIN", True), entry("EDGE.BIN", True),
               entry("ZEROS.BIN", True), entry("ABAB.TXT", True),
               entry("SMALL.DAT", False), entry("STORED.BIN", False)]
job("plain", {"required_kb": 300, "files": plain_files},
    {1: [e["name"] for e in plain_files]})

# 2. two variants with their own welcome and done sections
job("variants", {
    "required_kb": 100,
    "variants": [
        {"name": "Full installation",
         "sections": [["welcome", ["Welcome to the %!full installation"]]]},
        {"name": "Minimal installation",
         "sections": [["welcome", ["Welcome to the %!minimal installation"]],
                      ["done", ["The minimal installation is done."]]]},
    ],
    "files": [entry("README.TXT", True), entry("FULL.DAT", True, 1),
              entry("MINI.DAT", False, 2), entry("BOTH.DAT", True, -1),
              entry("BIG.BIN", True, 2)],
}, {1: ["README.TXT", "FULL.DAT", "BOTH.DAT"],
    2: ["README.TXT", "MINI.DAT", "BOTH.DAT", "BIG.BIN"]})

# 3. update installation with a revision table
old_crc = minipack.crc32(open(os.path.join(work, old_files["OLD.DAT"]), "rb").read())
job("update", {
    "required_kb": 50,
    "revisions": [
        # right length, wrong CRC: not recognised
        {"name": "V0.9", "files": [{"name": "OLD.DAT", "size": 960,
                                    "crc": old_crc ^ 1}]},
        # matches the files run.sh puts in the target directory: wins
        {"name": "V1.0", "files": [{"name": "OLD.DAT", "source": old_files["OLD.DAT"]},
                                   {"name": "OLDLIB.BIN",
                                    "source": old_files["OLDLIB.BIN"]}]},
        # would match too, but comes later
        {"name": "V0.5", "files": [{"name": "OLD.DAT", "source": old_files["OLD.DAT"]}]},
    ],
    "files": [entry("OLD.DAT", True), entry("README.TXT", False)],
}, {1: ["OLD.DAT", "README.TXT"]})

# 4. a text block (and files) long enough to need dictionary resets
# a section the stub never asks for, of made-up words: too varied for one dictionary
letters = "abcdefghijklmnopqrstuvwxyz"
made_up = ["".join(rnd.choice(letters) for _ in range(rnd.randrange(2, 9)))
           for _ in range(3000)]
filler = [["notes", prose(560, made_up)]]
job("reset", {"required_kb": 80, "filler": filler,
              "files": [entry("GEN0.BIN", True), entry("GEN1.BIN", True),
                        entry("GEN2.BIN", True), entry("GEN3.BIN", True),
                        entry("BIG.BIN", True), entry("ABAB.TXT", True)]},
    {1: ["GEN0.BIN", "GEN1.BIN", "GEN2.BIN", "GEN3.BIN", "BIG.BIN", "ABAB.TXT"]})

# 5. the same with a group that has no file entries, which the document says is
# never recognised (instub verify rejects it, so run.sh only runs this one)
with open(os.path.join(work, "update.json")) as f:
    body = json.load(f)
body["revisions"].insert(1, {"name": "V0.95", "files": []})
job("emptygroup", body, {})

# 6. texts that the installer shows wrongly, for instub lint: a misspelt section (so no
# welcome), a dir without its field, a line wider than the window, %v without revisions,
# a second done that no variant reaches, and a required_kb below the files' size.
lint_sections = [
    ["welcom", ["Hello"]],
    ["dir", ["Folder:"]],
    ["nodir", ["x" * 70]],
    ["nospace", ["Only %f KB free."]],
    ["copyinfo", ["%v ready"]],
    ["installing", ["Installing:"]],
    ["done", ["ok"]],
    ["done", ["again"]],
    ["config", ["Start CONFIG?"]],
]
job("lint", {"required_kb": 0, "sections": lint_sections, "files": [entry("README.TXT", True)]},
    {1: ["README.TXT"]})
readme_kb = (os.path.getsize(os.path.join(work, src["README.TXT"])) + 1023) // 1024
with open(os.path.join(work, "lint.warnings"), "w") as f:
    for line in [
        "section [welcom] is shown by no screen: did you mean welcome?",
        "section [done] is found by no variant: an earlier section of that name comes first "
        "for each of them",
        "no section [welcome]: the welcome screen will be blank",
        "section [dir] has no %d: the directory field is drawn at window column 3, row 8, "
        "over whatever text is there",
        "line is 70 columns wide, over the window's 50: it wraps over its own start",
        "%v prints \"UNKNOWN\": this installer has no revisions to find",
        "required_kb 0 is below the %d KB that the installer installs: the free-space check "
        "can pass a disk the files do not fit on" % readme_kb,
        "section [config] offers to start CONFIG.EXE, but the installer installs none: Enter "
        "there fails to start it (carry a CONFIG.EXE, or let [config] offer nothing to start)",
    ]:
        f.write(line + "\n")

with open(os.path.join(work, "old", "files.txt"), "w") as f:
    for n, p in old_files.items():
        f.write("%s %s\n" % (n, p))
