#!/usr/bin/env python3
"""bench_install.py: installs by `instub run` and `instub extract` against `tar -xf` of the
same files, and `instub pack` against `tar | compress -b12`, on this machine's own files.

Every contender is a whole program, timed by the CPU time (user + system) the kernel
reports for it and its children (wait4), with the contenders taking turns within each
round; figures are medians over the rounds, with the lowest and highest ratio seen. Peak
RSS is the kernel's maxrss of the one process.

    bench_install.py INSTUB WORK [ROUNDS [FLOOR]]

FLOOR: bench/install_floor.cpp built, the least a program can do to install the same files
(openat, write, futimens and close each): the floor that no installer goes below on this
machine's file system, timed beside tar for the packed, stored and 4,000-file products.

The corpus: text from /usr/share/doc (compressed files left out) and shared libraries from
/usr/lib/x86_64-linux-gnu, in name order, so that the same machine gives the same files.
"""

import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import time

# The installer's limit: 2047 pages of 512 bytes.
MAX_INSTALLER = 2047 * 512
# Runs per round of the start-up contenders (Contender).
TINY_REPEAT = 7


def corpus_files(limit_bytes, largest=256 * 1024):
    """Regular files of the corpus, text first then libraries, until limit_bytes."""
    picked, total = [], 0
    sources = [
        ("/usr/share/doc", lambda n: not n.endswith((".gz", ".bz2", ".xz", ".zip"))),
        ("/usr/lib/x86_64-linux-gnu", lambda n: ".so" in n),
    ]
    for root, wanted in sources:
        part = limit_bytes // len(sources)
        part_total = 0
        for folder, dirs, names in sorted(os.walk(root)):
            dirs.sort()
            for name in sorted(names):
                path = os.path.join(folder, name)
                if not wanted(name) or os.path.islink(path) or not os.path.isfile(path):
                    continue
                size = os.path.getsize(path)
                if size == 0 or size > largest:
                    continue
                picked.append(path)
                part_total += size
                if part_total >= part:
                    break
            if part_total >= part:
                break
            if root == "/usr/lib/x86_64-linux-gnu":
                break  # top level only
        total += part_total
    return picked


def write_product(folder, files, storage):
    """A product folder: files copied under 8.3 names, texts, a manifest. Returns it."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "files"))
    with open(os.path.join(folder, "texts.txt"), "w") as texts:
        texts.write("[welcome]\nThe benchmark product.\n[dir]\nInto %d\n")
    lines = ['default_dir = "C:\\\\APP"', 'texts = "texts.txt"']
    for index, data in enumerate(files):
        name = "F%05d.DAT" % index
        with open(os.path.join(folder, "files", name), "wb") as out:
            out.write(data)
        lines += ["[[file]]", 'source = "files/%s"' % name, 'storage = "%s"' % storage,
                  "time = 1995-06-15T10:20:30"]
    with open(os.path.join(folder, "product.toml"), "w") as manifest:
        manifest.write("\n".join(lines) + "\n")
    subprocess.run(["tar", "-cf", os.path.join(folder, "files.tar"), "-C",
                    os.path.join(folder, "files"), "."], check=True)
    return folder


def pack(instub, folder):
    """Packs folder's product into folder/INSTALL.EXE; the size, or None when too large."""
    result = subprocess.run([instub, "pack", "-q", os.path.join(folder, "product.toml"),
                             "-o", os.path.join(folder, "INSTALL.EXE")],
                            capture_output=True, text=True)
    if result.returncode != 0:
        return None
    return os.path.getsize(os.path.join(folder, "INSTALL.EXE"))


def largest_product(instub, folder, contents, storage):
    """The most of contents (in order) whose installer fits, as a packed product."""
    low, high = 1, len(contents)
    best = None
    while low <= high:
        middle = (low + high) // 2
        write_product(folder, contents[:middle], storage)
        size = pack(instub, folder)
        if size is not None and size <= MAX_INSTALLER:
            best, low = middle, middle + 1
        else:
            high = middle - 1
    write_product(folder, contents[:best], storage)
    pack(instub, folder)
    return best


def run_measured(arguments):
    """CPU seconds (user + system, children included) of one run."""
    process = subprocess.Popen(arguments, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise SystemExit("%s ended with status %d" % (" ".join(arguments), code))
    return usage.ru_utime + usage.ru_stime


def peak_rss_kb(arguments, work):
    """The peak RSS of one run, as GNU time reports it. (A child of this process would
    report this process's own RSS: the kernel keeps the high-water mark across exec.)"""
    report = os.path.join(work, "rss.txt")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + arguments, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(report) as text:
        return int(text.read().split()[-1])


class Contender:
    """repeat: runs per round, the round's figure their median (for runs of a millisecond
    or less, which the machine's own noise moves by a good part of their time)."""

    def __init__(self, name, prepare, arguments, rss_work=None, repeat=1):
        self.name, self.prepare, self.arguments = name, prepare, arguments
        self.rss_work = rss_work
        self.repeat = repeat
        self.cpu, self.rss = [], []

    def run(self):
        runs = []
        for _ in range(self.repeat):
            self.prepare()
            runs.append(run_measured(self.arguments()))
        self.cpu.append(statistics.median(runs))
        if self.rss_work is not None:  # a separate, untimed run
            self.prepare()
            self.rss.append(peak_rss_kb(self.arguments(), self.rss_work))


def fresh(path):
    def make():
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
    return make


def main():
    instub, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    floor = sys.argv[4] if len(sys.argv) > 4 else None
    os.makedirs(work, exist_ok=True)
    keys = os.path.join(work, "keys")
    with open(keys, "w") as out:
        out.write("enter enter enter esc\n")  # welcome, folder, copy notice; no CONFIG

    # The products.
    real = [open(path, "rb").read() for path in corpus_files(4 << 20)]
    packed = os.path.join(work, "packed")
    packed_count = largest_product(instub, packed, real, "auto")
    stored = os.path.join(work, "stored")
    stored_count = largest_product(instub, stored, real, "stored")
    text = b"".join(data for data in real if b"\0" not in data[:4096])
    pieces = [text[(index * 997) % (len(text) - 400):][: 150 + index % 200] for index in range(4000)]
    small = {}
    for count in (1000, 4000):
        small[count] = write_product(os.path.join(work, "small%d" % count), pieces[:count], "auto")
        if pack(instub, small[count]) is None:
            raise SystemExit("the %d small files do not fit in one installer" % count)
    tiny = write_product(os.path.join(work, "tiny"), [b"hello\r\n"], "auto")
    pack(instub, tiny)

    # The large tree for packing: the corpus once more, larger, in installer-sized parts.
    tree_files = [open(p, "rb").read() for p in corpus_files(24 << 20)]
    parts, part, part_bytes = [], [], 0
    for data in tree_files:
        if part and part_bytes + len(data) > 1_600_000:
            parts.append(part)
            part, part_bytes = [], 0
        part.append(data)
        part_bytes += len(data)
    parts.append(part)
    tree = os.path.join(work, "tree")
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(tree)
    manifests = []
    for index, contents in enumerate(parts):
        folder = write_product(os.path.join(tree, "part%03d" % index), contents, "auto")
        if pack(instub, folder) is None:
            raise SystemExit("tree part %d does not fit one installer" % index)
        manifests.append(os.path.join(folder, "product.toml"))
    tree_bytes = sum(len(data) for data in tree_files)
    pack_script = os.path.join(work, "pack-tree.sh")
    with open(pack_script, "w") as out:
        for manifest in manifests:
            out.write('"%s" pack -q "%s" -o "%s/OUT.EXE"\n' % (instub, manifest, work))
    # compress gets the very files pack reads (each part's manifest, texts and files), not
    # the parts' folders whole: those also hold files.tar and INSTALL.EXE.
    tree_inputs = os.path.join(work, "tree-inputs.txt")
    with open(tree_inputs, "w") as out:
        for manifest in manifests:
            part_folder = os.path.relpath(os.path.dirname(manifest), tree)
            for name in ("product.toml", "texts.txt", "files"):
                out.write(os.path.join(part_folder, name) + "\n")
    compress_script = os.path.join(work, "compress-tree.sh")
    with open(compress_script, "w") as out:
        out.write('tar -cf - -C "%s" --files-from="%s" | compress -b12 -c > "%s/tree.Z"\n'
                  % (tree, tree_inputs, work))
    packed_tree_bytes = sum(os.path.getsize(os.path.join(os.path.dirname(manifest), "INSTALL.EXE"))
                            for manifest in manifests)

    target = os.path.join(work, "target")
    app = os.path.join(target, "APP")
    # The one-file install has a target of its own. In the shared one, its preparation
    # would remove the thousands of files the contender before it left there, and the
    # kernel goes on freeing them for a while afterwards, in whichever process is current
    # then: that charged a good part of a millisecond to a run of less than one.
    tiny_target = os.path.join(work, "tiny-target")

    def install(folder, into=target):
        return lambda: [instub, "run", "--drive", "C=" + into, "--keys", keys,
                        os.path.join(folder, "INSTALL.EXE")]

    def untar(folder):
        return lambda: ["tar", "-xf", os.path.join(folder, "files.tar"), "-C", app]

    def extract(folder):
        return lambda: [instub, "extract", "-q", os.path.join(folder, "INSTALL.EXE"), app]

    def in_target():
        fresh(target)()
        os.makedirs(app)

    contenders = {
        "install packed": Contender("install packed", fresh(target), install(packed), work),
        "tar packed": Contender("tar packed", in_target, untar(packed)),
        "extract packed": Contender("extract packed", in_target, extract(packed)),
        "install stored": Contender("install stored", fresh(target), install(stored)),
        "tar stored": Contender("tar stored", in_target, untar(stored)),
        "extract stored": Contender("extract stored", in_target, extract(stored)),
        "install 1000": Contender("install 1000", fresh(target), install(small[1000])),
        "tar 1000": Contender("tar 1000", in_target, untar(small[1000])),
        "install 4000": Contender("install 4000", fresh(target), install(small[4000]), work),
        "tar 4000": Contender("tar 4000", in_target, untar(small[4000])),
        "install tiny": Contender("install tiny", fresh(tiny_target), install(tiny, tiny_target),
                                  work, repeat=TINY_REPEAT),
        "version": Contender("version", lambda: None, lambda: [instub, "--version"],
                             repeat=TINY_REPEAT),
        **({} if floor is None else {
            "floor " + name: Contender(
                "floor " + name, in_target,
                lambda folder=folder: [floor, os.path.join(folder, "files.tar"), app])
            for name, folder in (("packed", packed), ("stored", stored), ("4000", small[4000]))}),
        "pack tree": Contender("pack tree", lambda: None, lambda: ["sh", pack_script]),
        "tar|compress tree": Contender("tar|compress tree", lambda: None,
                                       lambda: ["sh", compress_script]),
    }
    # Once before the timing: what each way of installing leaves is the product's files.
    for folder in (packed, stored, small[4000]):
        for way in (install, untar, extract):
            in_target() if way is not install else fresh(target)()
            run_measured(way(folder)())
            expected = sorted(os.listdir(os.path.join(folder, "files")))
            if sorted(os.listdir(app)) != expected or any(
                    not filecmp.cmp(os.path.join(app, name),
                                    os.path.join(folder, "files", name), shallow=False)
                    for name in expected):
                raise SystemExit("%s of %s did not give the product's files" % (way.__name__,
                                                                                  folder))
    order = list(contenders.values())
    for round_index in range(rounds):
        # Each round starts with a different contender, so that none always runs first.
        shift = round_index % len(order)
        for contender in order[shift:] + order[:shift]:
            contender.run()

    def ratio(name, against):
        values = [a / b for a, b in zip(contenders[name].cpu, contenders[against].cpu)]
        return statistics.median(values), min(values), max(values)

    def median(name):
        return statistics.median(contenders[name].cpu)

    def size_of(folder):
        return os.path.getsize(os.path.join(folder, "INSTALL.EXE"))

    stamp = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    print("instub install benchmark, %s, %d rounds, CPU time (user + system), medians"
          % (stamp, rounds))
    print("products: packed %d files (%d bytes installer), stored %d files (%d bytes), "
          "small files 1000 and 4000 (%d and %d bytes), pack tree %d parts, %d bytes"
          % (packed_count, size_of(packed), stored_count, size_of(stored), size_of(small[1000]),
             size_of(small[4000]), len(parts), tree_bytes))
    print()
    print("| measure | instub CPU s | against CPU s | ratio (median) | spread |")
    print("|---|---:|---:|---:|---|")
    rows = [
        ("install, packed largest installer, vs tar -xf", "install packed", "tar packed"),
        ("install, stored largest installer, vs tar -xf", "install stored", "tar stored"),
        ("install, 4000 small files, vs tar -xf", "install 4000", "tar 4000"),
        ("install, 1000 small files, vs tar -xf", "install 1000", "tar 1000"),
        ("extract vs install, packed", "extract packed", "install packed"),
        ("extract vs install, stored", "extract stored", "install stored"),
        ("pack of the tree vs tar \\| compress -b12", "pack tree", "tar|compress tree"),
    ]
    if floor is not None:
        floors = (("packed", "packed"), ("stored", "stored"), ("4000 small files", "4000"))
        rows[3:3] = ([("floor (install_floor), %s, vs tar -xf" % label, "floor " + name,
                       "tar " + name) for label, name in floors] +
                     [("install, %s, vs the floor" % label, "install " + name, "floor " + name)
                      for label, name in floors])
    for label, name, against in rows:
        middle, low, high = ratio(name, against)
        print("| %s | %.4f | %.4f | %.2f | %.2f-%.2f |"
              % (label, median(name), median(against), middle, low, high))
    middle, low, high = ratio("install 4000", "install 1000")
    tar_middle, tar_low, tar_high = ratio("tar 4000", "tar 1000")
    print("| 1000 -> 4000 small files: install | | | %.2f | %.2f-%.2f |" % (middle, low, high))
    print("| 1000 -> 4000 small files: tar -xf | | | %.2f | %.2f-%.2f |"
          % (tar_middle, tar_low, tar_high))
    print()
    print("start-up: instub --version %.2f ms, install of a one-file installer %.2f ms "
          "(each round the median of %d runs in a row)"
          % (1000 * median("version"), 1000 * median("install tiny"), TINY_REPEAT))
    tree_z = os.path.getsize(os.path.join(work, "tree.Z"))
    print("pack output: instub %d bytes in %d installers, compress -b12 %d bytes (%.2f)"
          % (packed_tree_bytes, len(parts), tree_z, packed_tree_bytes / tree_z))
    print()
    print("peak RSS of instub run: tiny installer %d KB, largest packed installer %d KB, "
          "4000 small files %d KB"
          % (statistics.median(contenders["install tiny"].rss),
             statistics.median(contenders["install packed"].rss),
             statistics.median(contenders["install 4000"].rss)))


if __name__ == "__main__":
    main()
