#!/usr/bin/env python3
"""size_compare.py: installer sizes of `instub pack` and `instub pack --smaller` against
`zip -9` and `gzip -9` of the same files, with the packing time of the two.

    size_compare.py INSTUB WORK [ROUNDS] [DOS_WORK]

WORK is scripts/bench-install.sh's work folder (build/release/bench-install-work): its
largest packed product (packed/) and its tree of installer-sized parts (tree/part*/) are
the products. DOS_WORK, when given, is bench/dos_install.sh's work folder
(build/bench/dos-bench; `bench/dos_install.sh 0`, no rounds, makes it), whose
ALL.toml is one more.

For each product both installers are built, checked by `instub verify`, and extracted;
the two extractions must match byte for byte (the default one is the sources: the tests
say so). The same extracted files are then given to `zip -9 -r -q -X -D` and to
`tar -cf - | gzip -9` (one stream, like the installer's one payload), and to
`tar -cf - | compress -b12` for reference. Sizes are whole outputs: the installer with its
stub and texts, the zip with its directory. Packing time is the CPU time (user + system)
of the products' packs, the two packers taking turns within each round; medians.
"""

import os
import resource
import shutil
import statistics
import subprocess
import sys


def run(arguments, **options):
    return subprocess.run(arguments, check=True, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, **options)


def cpu_time(arguments):
    """The CPU time (user + system) of one program and its children."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    run(arguments)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime


def piped_size(producer, consumer):
    """Bytes written by consumer reading producer's standard output."""
    first = subprocess.Popen(producer, stdout=subprocess.PIPE)
    second = subprocess.run(consumer, stdin=first.stdout, stdout=subprocess.PIPE, check=True)
    first.stdout.close()
    if first.wait() != 0:
        raise SystemExit("%s failed" % producer[0])
    return len(second.stdout)


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    instub, work = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    dos_work = sys.argv[4] if len(sys.argv) > 4 else None
    scratch = os.path.join(work, "size-compare")
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)

    tree = os.path.join(work, "tree")
    groups = [("largest packed installer", [os.path.join(work, "packed", "product.toml")]),
              ("tree, %d parts" % len(os.listdir(tree)),
               [os.path.join(tree, part, "product.toml") for part in sorted(os.listdir(tree))])]
    if dos_work:
        if not os.path.isfile(os.path.join(dos_work, "ALL.toml")):
            raise SystemExit("%s: no ALL.toml (bench/dos_install.sh 0, no rounds, makes it)" % dos_work)
        groups.append(("DOS benchmark's ALL", [os.path.join(dos_work, "ALL.toml")]))
    modes = [("instub pack", []), ("instub pack --smaller", ["--smaller"])]

    rows = []
    for label, manifests in groups:
        sizes = {name: 0 for name, _ in modes}
        sizes.update({"zip -9": 0, "tar | gzip -9": 0, "tar | compress -b12": 0})
        times = {name: [] for name, _ in modes}
        input_bytes = 0
        for index, manifest in enumerate(manifests):
            extracted = []
            for name, flags in modes:
                out = os.path.join(scratch, "%d%s.EXE" % (index, "S" if flags else "G"))
                run([instub, "pack", "-q", manifest, "-o", out] + flags)
                run([instub, "verify", out])
                sizes[name] += os.path.getsize(out)
                folder = out[:-4]
                run([instub, "extract", out, folder])
                extracted.append(folder)
            if subprocess.run(["diff", "-r", "-q"] + extracted).returncode != 0:
                raise SystemExit("%s: the two installers give different files" % manifest)
            files = extracted[0]
            names = sorted(os.listdir(files))
            input_bytes += sum(os.path.getsize(os.path.join(files, n)) for n in names)
            sizes["zip -9"] += len(run(["zip", "-9", "-r", "-q", "-X", "-D", "-", "."],
                                       cwd=files).stdout)
            tar = ["tar", "-cf", "-", "-C", files] + names
            sizes["tar | gzip -9"] += piped_size(tar, ["gzip", "-9", "-c"])
            sizes["tar | compress -b12"] += piped_size(tar, ["compress", "-b12", "-c"])
            for folder in extracted:
                shutil.rmtree(folder)
        for _ in range(rounds):
            for name, flags in modes:
                total = 0.0
                for manifest in manifests:
                    total += cpu_time([instub, "pack", "-q", manifest, "-o",
                                       os.path.join(scratch, "TIMED.EXE")] + flags)
                times[name].append(total)
        rows.append((label, len(manifests), input_bytes, sizes, times))

    print("uptime:", run(["uptime"]).stdout.decode().strip())
    print("%d rounds; sizes in bytes (ratio to instub pack); pack CPU seconds, medians\n" % rounds)
    for label, count, input_bytes, sizes, times in rows:
        base = sizes["instub pack"]
        print("%s: %d installer(s), %d bytes of files" % (label, count, input_bytes))
        print("| output | bytes | / instub pack | / zip -9 | / gzip -9 |")
        print("|---|---:|---:|---:|---:|")
        for name, size in sizes.items():
            print("| %s | %d | %.4f | %.3f | %.3f |" % (name, size, size / base,
                                                       size / sizes["zip -9"],
                                                       size / sizes["tar | gzip -9"]))
        greedy = statistics.median(times["instub pack"])
        smaller = statistics.median(times["instub pack --smaller"])
        ratios = [s / g for g, s in zip(times["instub pack"], times["instub pack --smaller"])]
        print("pack CPU: %.4f s, --smaller %.4f s (%.2f, rounds %.2f-%.2f)\n"
              % (greedy, smaller, smaller / greedy, min(ratios), max(ratios)))


if __name__ == "__main__":
    main()
