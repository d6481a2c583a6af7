#!/usr/bin/env bash
# The DOS-side benchmark (bench/README.md): the installer on FreeDOS under QEMU against
# FreeCOM's COPY of the same files and against DCOPY.EXE, a program that copies them with the
# DOS calls the installer makes, on the same disk, in the same guest, timed by the guest's
# own BIOS tick count.
#
#   bench/dos_install.sh [ROUNDS]     ROUNDS boots of the guest, 5 by default
# Environment: BENCH_BUILD (build/bench), BENCH_STUB (an INSTALL.EXE to pack into instead of
# the built-in stub, to compare two stubs on the same corpus), INSTUB_DOS (places to look
# for the FreeDOS kernel before ~/.local/share/instub/dos, as instub itself looks),
# PROFILE=1 (FEED times every INT 21h and INT 10h call of the installers and the run's
# phases, printed per set from the first round; the hooks' own work then counts in the
# installers' times, so take the table's figures from a run without it).
#
# The corpus is taken from this machine's own files in name order, one at a time from each of
# three pools in turn (text from /usr/share/doc, shared libraries, files that are already
# compressed), each under 48 KB, until the installer (storage "auto") reaches about 0.98 MB:
# the format's largest, as DOSBox takes at most 2,047 pages. Three installers are built from
# it: ALL (every file), STO (the files "auto" left stored, all stored) and PAK (the files it
# packed, all packed), so that the time per installed KB is known for each kind of data.
#
# Every round boots a fresh copy of one disk image and runs, in one guest, FREE.EXE once (it
# asks for C:'s free space, which FreeDOS answers the first time by scanning the whole FAT:
# timed and reported on its own line, as no contender should pay it), then each installer
# (through FEED.EXE, which types Enter at each screen and Esc at the last and hooks nothing
# else), COPY of the same files from a folder of that disk into a new folder, and DCOPY of
# them into another, the three in turn (which goes first rotates by round). TICKS.EXE reads
# 0040:006C before and after each. QEMU runs with
# -icount shift=7,sleep=off: the guest's clock advances by instructions (128 ns each, about
# 7.8 million a second), so the figures are guest time and repeat from run to run. The first
# round's installed files are read back and compared with their sources.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
rounds="${1:-5}"
build="${BENCH_BUILD:-build/bench}"

# The FreeDOS kernel, where instub looks for one: each place in INSTUB_DOS (a kernel's
# folder, or a folder of them), then ~/.local/share/instub/dos (XDG_DATA_HOME if set).
freedos=""
is_freedos() { [ -f "$1/KERNEL.SYS" ] && [ -f "$1/COMMAND.COM" ] && [ -f "$1/BOOTSECT.BIN" ]; }
data_home="${XDG_DATA_HOME:-$HOME/.local/share}"
IFS=: read -r -a places <<<"${INSTUB_DOS:-}"
for place in "${places[@]}" "$data_home/instub/dos"; do
  [ -n "$place" ] || continue
  for candidate in "$place" "$place"/*/; do
    candidate="${candidate%/}"
    if is_freedos "$candidate"; then
      freedos="$candidate"
      break 2
    fi
  done
done
[ -n "$freedos" ] || {
  echo "dos_install.sh: no FreeDOS kernel (KERNEL.SYS, COMMAND.COM, BOOTSECT.BIN) in INSTUB_DOS" \
    "or $data_home/instub/dos/NAME/" >&2
  exit 1
}

for tool in qemu-system-i386 mformat mcopy mtype mmd; do
  command -v "$tool" >/dev/null || {
    echo "dos_install.sh: $tool is missing (bash scripts/deps.sh installs it)" >&2
    exit 1
  }
done

cmake --preset release -B "$build" -DINSTUB_BENCH=ON >/dev/null
cmake --build "$build" -j4 --target instub instub_ticks instub_feed instub_free instub_dcopy \
  >/dev/null
instub="$build/tools/instub"
bench_programs=("$build/bench/TICKS.EXE" "$build/bench/FEED.EXE" "$build/bench/FREE.EXE"
  "$build/bench/DCOPY.EXE")
stub_option=()
[ -n "${BENCH_STUB:-}" ] && stub_option=(--stub "$BENCH_STUB")

work="$build/dos-bench"
rm -rf "$work"
mkdir -p "$work/src"

# ---- the corpus ----
# The pools are reached by name below.
# shellcheck disable=SC2034
mapfile -t -d '' texts < <(find /usr/share/doc -type f -size -48k ! -empty ! -name '*.gz' \
  ! -name '*.bz2' ! -name '*.xz' ! -name '*.zip' -print0 | LC_ALL=C sort -z)
# shellcheck disable=SC2034
mapfile -t -d '' libraries < <(find /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -size -48k \
  ! -empty -name '*.so*' -print0 | LC_ALL=C sort -z)
# shellcheck disable=SC2034
mapfile -t -d '' compressed < <(find /usr/share/doc -type f -size -48k -size +1k \
  -name '*.gz' -print0 | LC_ALL=C sort -z)

texts_file="$work/texts.txt"
cat >"$texts_file" <<'EOF'
[welcome]
The DOS benchmark's installer.
[dir]
Install into:

%d
[nodir]
That directory cannot be used.
[nospace]
Not enough space.
[copyinfo]
Files follow.
[installing]
Copying:
[done]
Done.
[config]
Start CONFIG.EXE?
EOF

# manifest NAME DIR STORAGE FILE... (each FILE a name in $work/src)
manifest() {
  local name=$1 dir=$2 storage=$3
  shift 3
  {
    printf 'title = "DOS benchmark %s"\n' "$name"
    printf "default_dir = 'C:\\\\%s'\n" "$dir"
    printf 'texts = "texts.txt"\n'
    for file in "$@"; do
      printf '[[file]]\nsource = "src/%s"\nstorage = "%s"\ntime = 1996-06-01T12:00:00\n' \
        "$file" "$storage"
    done
  } >"$work/$name.toml"
}

# Candidates, more than will fit; copied under DOS names.
names=()
for ((index = 0; index < 47; ++index)); do
  for pool in texts libraries compressed; do
    declare -n list=$pool
    [ "$index" -lt "${#list[@]}" ] || continue
    name=$(printf 'F%03d.%s' "${#names[@]}" "${pool:0:3}")
    name=${name^^}
    cp "${list[$index]}" "$work/src/$name"
    names+=("$name")
  done
done
# Pack them all once, then keep the files up to the last whose data ends within the target.
target_bytes=975000
manifest ALL I_ALL auto "${names[@]}"
"$instub" pack "$work/ALL.toml" -o "$work/ALL.EXE" -q "${stub_option[@]}"
keep=()
stored=()
packed=()
total=0
while read -r file _ stored_size storage _; do
  total=$((total + stored_size + 28))
  [ "$total" -le "$target_bytes" ] || break
  keep+=("$file")
  if [ "$storage" = stored ]; then stored+=("$file"); else packed+=("$file"); fi
done < <("$instub" list "$work/ALL.EXE" | sed -n '/^files/,$p' | tail -n +2)
manifest ALL I_ALL auto "${keep[@]}"
manifest STO I_STO stored "${stored[@]}"
manifest PAK I_PAK packed "${packed[@]}"
for set in ALL STO PAK; do
  "$instub" pack "$work/$set.toml" -o "$work/$set.EXE" -q "${stub_option[@]}"
  "$instub" verify "$work/$set.EXE" >/dev/null
done
# Every packed file must still be packed when packed alone, and the same for stored ones.
"$instub" list "$work/STO.EXE" | grep -q ' packed ' && { echo "STO holds packed data" >&2; exit 1; }

# Installed bytes of a set, from its list.
installed_bytes() {
  "$instub" list "$work/$1.EXE" | sed -n '/^files/,$p' | tail -n +2 | awk '{ s += $2 } END { print s }'
}

# ---- the disk (C:) and the boot floppy (A:) ----
disk="$work/disk.img"
dd if=/dev/zero of="$disk" bs=1M count=32 status=none
mformat -i "$disk" -T 65536 -h 16 -s 63 ::
mmd -i "$disk" ::BENCH ::S_ALL ::S_STO ::S_PAK
mcopy -i "$disk" "${bench_programs[@]}" ::BENCH/
declare -A set_files=([ALL]="${keep[*]}" [STO]="${stored[*]}" [PAK]="${packed[*]}")
for set in ALL STO PAK; do
  mcopy -i "$disk" "$work/$set.EXE" ::BENCH/
  for file in ${set_files[$set]}; do
    mcopy -i "$disk" "$work/src/$file" "::S_$set/"
  done
done

floppy="$work/floppy.img"
mformat -C -f 1440 -B "$freedos/BOOTSECT.BIN" -v FREEDOS -i "$floppy" ::
printf 'SHELL=A:\\COMMAND.COM /E:512 /P\r\n' >"$work/CONFIG.SYS"
# isa-debug-exit at port 0xF4: mov dx,0F4h; mov al,0; out dx,al; int 20h.
printf '\xba\xf4\x00\xb0\x00\xee\xcd\x20' >"$work/QUIT.COM"
mcopy -i "$floppy" "$freedos/KERNEL.SYS" "$freedos/COMMAND.COM" "$work/CONFIG.SYS" \
  "$work/QUIT.COM" ::

# The batch file of one round: the free-space scan, then each contender between two tick
# readings, the contenders' order rotated by $1.
line() { printf '%s\r\n' "$@"; }
batch() {
  # shellcheck disable=SC1003
  local b='\' set
  local bench="C:${b}BENCH${b}"
  local tick="${bench}TICKS"
  line '@ECHO OFF' 'C:' "CD $b"
  line "$tick FAT >> C:${b}TIMES.TXT" "${bench}FREE C" "$tick FAT >> C:${b}TIMES.TXT"
  for set in ALL STO PAK; do
    local install=("$tick I_$set >> C:${b}TIMES.TXT"
      "${bench}FEED $profile_option EEEX ${bench}$set.EXE >> C:${b}R_$set.TXT"
      "$tick I_$set >> C:${b}TIMES.TXT")
    local copy=("MD C:${b}C_$set" "$tick C_$set >> C:${b}TIMES.TXT"
      "COPY C:${b}S_$set$b*.* C:${b}C_$set" "$tick C_$set >> C:${b}TIMES.TXT")
    local dcopy=("MD C:${b}D_$set" "$tick D_$set >> C:${b}TIMES.TXT"
      "${bench}DCOPY C:${b}S_$set$b C:${b}D_$set$b" "$tick D_$set >> C:${b}TIMES.TXT")
    case "$1" in
      0) line "${install[@]}" "${copy[@]}" "${dcopy[@]}" ;;
      1) line "${copy[@]}" "${dcopy[@]}" "${install[@]}" ;;
      *) line "${dcopy[@]}" "${install[@]}" "${copy[@]}" ;;
    esac
  done
  line "A:${b}QUIT"
}

profile_option=""
[ "${PROFILE:-0}" = 1 ] && profile_option=/P

# ---- the rounds ----
results="$work/times.txt"
: >"$results"
: >"$work/profile.txt"
for ((round = 1; round <= rounds; ++round)); do
  order=$(((round - 1) % 3))
  batch "$order" >"$work/AUTOEXEC.BAT"
  mcopy -o -i "$floppy" "$work/AUTOEXEC.BAT" ::
  cp "$disk" "$work/round.img"
  status=0
  timeout 300 qemu-system-i386 -display none -m 4 -icount shift=7,sleep=off \
    -drive file="$floppy",format=raw,if=floppy -drive file="$work/round.img",format=raw,if=ide \
    -boot a -device isa-debug-exit,iobase=0xf4,iosize=4 -no-reboot \
    >/dev/null 2>&1 || status=$?
  [ "$status" -eq 1 ] || { echo "round $round: QEMU ended with status $status" >&2; exit 1; }
  for set in ALL STO PAK; do
    mtype -i "$work/round.img" "::R_$set.TXT" | tr -d '\r' | grep -qx 'feed exit 0 0' || {
      echo "round $round: the $set installer did not end with status 0" >&2
      exit 1
    }
  done
  if [ "$round" = 1 ] && [ -n "$profile_option" ]; then
    for set in ALL STO PAK; do
      mtype -i "$work/round.img" "::R_$set.TXT" | tr -d '\r' | grep -E '^(prof|phase) ' |
        sed "s/^/$set /" >>"$work/profile.txt"
    done
  fi
  if [ "$round" = 1 ]; then
    for set in ALL STO PAK; do
      rm -rf "$work/check"
      mkdir -p "$work/check"
      mkdir -p "$work/check/I" "$work/check/D"
      mcopy -n -i "$work/round.img" "::I_$set/*" "$work/check/I/"
      mcopy -n -i "$work/round.img" "::D_$set/*" "$work/check/D/"
      for file in ${set_files[$set]}; do
        for way in I D; do
          cmp -s "$work/src/$file" "$work/check/$way/$file" || {
            echo "round 1: $set: ${way}_$set holds $file wrongly" >&2
            exit 1
          }
        done
      done
    done
  fi
  mtype -i "$work/round.img" ::TIMES.TXT | tr -d '\r' | sed "s/^/$round /" >>"$results"
done

# ---- the figures ----
if [ -n "$profile_option" ]; then
  echo "profile of round 1 (set, INT 21h function or INT 10h, calls, microseconds; phases):"
  cat "$work/profile.txt"
fi
declare -A kb
for set in ALL STO PAK; do kb[$set]=$(installed_bytes "$set"); done
printf 'corpus: %d files, %d installed bytes (%d stored, %d packed); ALL.EXE %d bytes\n' \
  "${#keep[@]}" "${kb[ALL]}" "${kb[STO]}" "${kb[PAK]}" "$(stat -c %s "$work/ALL.EXE")"
printf 'guest time (s) from %d rounds: median [min-max]\n' "$rounds"
# Each pair of lines of a contender in a round is its start and end tick.
awk -v all="${kb[ALL]}" -v sto="${kb[STO]}" -v pak="${kb[PAK]}" '
  function median(list, n,   i, j, t, sorted) {
    for (i = 1; i <= n; ++i) sorted[i] = list[i]
    for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j)
      if (sorted[j] < sorted[i]) { t = sorted[i]; sorted[i] = sorted[j]; sorted[j] = t }
    lo = sorted[1]; hi = sorted[n]
    return n % 2 ? sorted[(n + 1) / 2] : (sorted[n / 2] + sorted[n / 2 + 1]) / 2
  }
  {
    key = $1 " " $2
    if (key in start) {
      ticks = $3 - start[key]
      if (ticks < 0) ticks += 1573040  # past midnight
      seconds[$2, $1] = ticks / 18.2065
      delete start[key]
    } else start[key] = $3
    rounds = $1 > rounds ? $1 : rounds
  }
  END {
    for (r = 1; r <= rounds; ++r) f[r] = seconds["FAT", r]
    m = median(f, rounds)
    printf "first free-space call (FreeDOS scans the FAT), before every contender: %.2f s [%.2f-%.2f]\n", \
      m, lo, hi
    bytes["ALL"] = all; bytes["STO"] = sto; bytes["PAK"] = pak
    split("ALL STO PAK", sets, " ")
    printf "%-4s %-20s %-20s %-20s %-20s %-20s %-19s %-19s %s\n", "set", "install s", "COPY s", \
      "DCOPY s", "install / COPY", "install / DCOPY", "install ms/KB", "COPY ms/KB", "DCOPY ms/KB"
    for (s = 1; s <= 3; ++s) {
      set = sets[s]
      for (r = 1; r <= rounds; ++r) {
        a[r] = seconds["I_" set, r]; b[r] = seconds["C_" set, r]; d[r] = seconds["D_" set, r]
        q[r] = a[r] / b[r]; qd[r] = a[r] / d[r]
        pa[r] = 1000 * a[r] / (bytes[set] / 1024); pb[r] = 1000 * b[r] / (bytes[set] / 1024)
        pd[r] = 1000 * d[r] / (bytes[set] / 1024)
      }
      m = median(a, rounds); ia = sprintf("%.2f [%.2f-%.2f]", m, lo, hi)
      m = median(b, rounds); cb = sprintf("%.2f [%.2f-%.2f]", m, lo, hi)
      m = median(d, rounds); cd = sprintf("%.2f [%.2f-%.2f]", m, lo, hi)
      m = median(q, rounds); rq = sprintf("%.3f [%.3f-%.3f]", m, lo, hi)
      m = median(qd, rounds); rd = sprintf("%.3f [%.3f-%.3f]", m, lo, hi)
      m = median(pa, rounds); ka = sprintf("%.2f [%.2f-%.2f]", m, lo, hi)
      m = median(pb, rounds); kc = sprintf("%.2f [%.2f-%.2f]", m, lo, hi)
      m = median(pd, rounds); kd = sprintf("%.2f [%.2f-%.2f]", m, lo, hi)
      printf "%-4s %-20s %-20s %-20s %-20s %-20s %-19s %-19s %s\n", set, ia, cb, cd, rq, rd, ka, kc, kd
    }
  }' "$results"
