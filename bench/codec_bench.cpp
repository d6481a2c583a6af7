// codec_bench.cpp: the LZW codec's speed and compression beside compress -b12 and gzip -6,
// every contender run as its own process over the same files and timed the same way.
//
//   bench_codec compare CORPUS WORK_DIR [RUNS]   the table (bench/README.md)
//   bench_codec encode INPUT OUTPUT              packs INPUT as a file's packed data
//   bench_codec decode positioned|chained PACKED SIZE OUTPUT
//                                                unpacks it as the installer does
//
// "decode" is the installer's own path: the payload opened through the DOS services, one
// block per 16384-byte piece decoded into the transfer buffer and written to a file made
// with dos_create (copy_packed for the positioned decoder, the same loop around the
// chained one). "encode" is the packer's encoder, LzwBlockEncoder, in the same 16384-byte
// pieces, each one block, as a streaming program: the file mapped and the blocks written
// sixteen pieces at a time. Both are programs in their own right, so that they are
// compared with uncompress and compress as whole programs: process start, reading, coding
// and writing, all counted.
//
// Each measurement is the best of RUNS runs (3 by default) of wall time and of CPU time
// (user + system of the child), the contenders taking turns run by run; the ratios use CPU
// time, which other work on the machine disturbs least. Every output is checked against the
// corpus before a figure is printed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host.hpp"
#include "lib/lzw_encode.hpp"
#include "payload/file_data.hpp"
#include "payload/lzw.hpp"

extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_codec: %s\n", what.c_str());
    std::exit(1);
}

Bytes read_all(const std::string& path) {
    std::ifstream stream(path, std::ios::binary | std::ios::ate);
    if (!stream) die(path + ": cannot be read");
    Bytes bytes(static_cast<size_t>(stream.tellg()));
    stream.seekg(0);
    stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!stream) die(path + ": cannot be read");
    return bytes;
}

// ---- the two programs of our own ----

// The input is mapped, and the blocks go out through one buffer of sixteen pieces' worth:
// nothing is copied in, and nothing grows with the file.
int encode_command(const std::string& input, const std::string& output) {
    constexpr size_t kPieces = 16;
    static uint8_t out_buffer[kPieces * LzwBlockEncoder::room(kLzwPieceBytes)];
    int in = open(input.c_str(), O_RDONLY);
    struct stat status;
    if (in < 0 || fstat(in, &status) != 0) die(input + ": cannot be read");
    auto size = static_cast<size_t>(status.st_size);
    const uint8_t* data = nullptr;
    if (size > 0) {
        void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, in, 0);
        if (mapped == MAP_FAILED) die(input + ": cannot be mapped");
        data = static_cast<const uint8_t*>(mapped);
    }
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) die(output + ": cannot be written");
    LzwBlockEncoder encoder;
    for (size_t start = 0; start < size;) {
        uint8_t* end = out_buffer;
        for (size_t piece = 0; piece < kPieces && start < size; ++piece) {
            size_t length = std::min(size - start, kLzwPieceBytes);
            end = encoder.encode(data + start, length, end);
            start += length;
        }
        auto length = static_cast<size_t>(end - out_buffer);
        if (write(out, out_buffer, length) != static_cast<ssize_t>(length))
            die(output + ": cannot be written");
    }
    if (close(out) != 0) die(output + ": cannot be written");
    return 0;
}

// The loop of copy_packed around the chained decoder.
int16_t copy_packed_chained(FileHandle payload, FileHandle output, int32_t size) {
    FarBlock buffer = far_from_near(g_transfer_buffer, kTransferBufferBytes);
    while (size > 0) {
        auto piece =
            static_cast<uint16_t>(size > kTransferBufferBytes ? kTransferBufferBytes : size);
        if (!lzw_block_complete(lzw_unpack_block_chained(payload, buffer, piece), piece))
            return kCopyDamaged;
        if (dos_write(output, g_transfer_buffer, piece) != piece) return kCopyWriteFailed;
        size -= piece;
    }
    return kCopyOk;
}

int decode_command(const std::string& decoder, const std::string& packed, long size,
                   const std::string& output) {
    // Built in one go: assigning "." over an empty substring afterwards made GCC 12's
    // release build see an overlapping copy that is not there (-Wrestrict).
    size_t slash = output.find_last_of('/');
    std::string folder =
        slash == std::string::npos ? std::string(".") : output.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? output : output.substr(slash + 1);
    host::RunSettings settings;
    host::begin_run(settings);
    host::clear_drives();
    std::string error;
    if (!host::map_drive('C', folder, &error)) die(error);
    host::set_program("PAYLOAD", packed);
    FileHandle input = dos_open_read("PAYLOAD");
    FileHandle out = dos_create(("C:\\" + name).c_str(), kArchiveAttribute);
    if (input < 0 || out < 0) die("cannot open " + packed + " or create " + output);
    auto count = static_cast<int32_t>(size);
    int16_t result = decoder == "chained" ? copy_packed_chained(input, out, count)
                                          : copy_packed(input, out, count);
    dos_close(input);
    dos_close(out);
    host::end_run();
    return result == kCopyOk ? 0 : 1;
}

// ---- running and timing a contender ----

struct Timing {
    double wall_s = 0;
    double cpu_s = 0;
};

double now_s() {
    timespec time;
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

// Runs arguments with standard input and output redirected (empty: left alone); the
// process's wall and CPU time. Stops the benchmark when it fails.
Timing run_once(const std::vector<std::string>& arguments, const std::string& input,
                const std::string& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!input.empty()) posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    if (!output.empty())
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    std::vector<char*> argv;
    for (const std::string& each : arguments)
        argv.push_back(const_cast<char*>(each.c_str()));
    argv.push_back(nullptr);
    double start = now_s();
    pid_t child;
    if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        die("cannot start " + arguments[0]);
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) die("lost " + arguments[0]);
    Timing timing;
    timing.wall_s = now_s() - start;
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(arguments[0] + " failed");
    auto seconds = [](const timeval& value) {
        return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_usec) * 1e-6;
    };
    timing.cpu_s = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return timing;
}

struct Contender {
    std::vector<std::string> arguments;
    std::string input;  // standard input and output, empty: left alone
    std::string output;
};

// runs runs of each contender, [contender][run]. The contenders take turns, one run each
// per round, so that a spell of load on the shared machine falls on all of them alike
// instead of on whichever happened to be running, which would skew the ratios between them.
std::vector<std::vector<Timing>> run_rounds(int runs, const std::vector<Contender>& contenders) {
    std::vector<std::vector<Timing>> timings(contenders.size());
    for (int run = 0; run < runs; ++run) {
        for (size_t index = 0; index < contenders.size(); ++index) {
            const Contender& contender = contenders[index];
            timings[index].push_back(
                run_once(contender.arguments, contender.input, contender.output));
        }
    }
    return timings;
}

// The best wall time and the best CPU time, each on its own.
Timing best_of(const std::vector<Timing>& runs) {
    Timing best{1e30, 1e30};
    for (const Timing& each : runs) {
        best.wall_s = std::min(best.wall_s, each.wall_s);
        best.cpu_s = std::min(best.cpu_s, each.cpu_s);
    }
    return best;
}

// The median over the rounds of the CPU time of one contender over another's in the same
// round: a figure that a spell of load in some of the rounds moves less than the best.
double median_ratio(const std::vector<Timing>& ours, const std::vector<Timing>& theirs) {
    std::vector<double> ratios;
    for (size_t run = 0; run < ours.size(); ++run)
        ratios.push_back(ours[run].cpu_s / theirs[run].cpu_s);
    std::sort(ratios.begin(), ratios.end());
    size_t middle = ratios.size() / 2;
    return ratios.size() % 2 == 1 ? ratios[middle] : (ratios[middle - 1] + ratios[middle]) / 2;
}

// This program's own path, to start its encode and decode modes.
std::string read_link_self() {
    char path[4096];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) die("cannot find this program's path");
    return std::string(path, static_cast<size_t>(length));
}

size_t file_size(const std::string& path) {
    return read_all(path).size();
}

void expect_same(const std::string& path, const Bytes& expected, const char* who) {
    if (read_all(path) != expected) die(std::string(who) + " did not give back the corpus");
}

struct Row {
    std::string what;
    Timing timing;
    size_t packed_bytes;  // 0: a decoder
};

int compare_command(const std::string& corpus, const std::string& work, int runs) {
    Bytes original = read_all(corpus);
    if (original.empty() || original.size() > 0x7FFFFFFF) die(corpus + ": empty or too large");
    std::string lzw = work + "/corpus.lzw", z = work + "/corpus.Z", gz = work + "/corpus.gz";
    std::string size = std::to_string(original.size());
    std::vector<Row> rows;

    // Our own programs are this file, started anew like the others.
    std::string me = read_link_self();
    // The encoders first (the decoders read what they wrote), then the decoders, each
    // output checked once all its runs are done.
    std::vector<std::vector<Timing>> encoders =
        run_rounds(runs, {{{me, "encode", corpus, lzw}, "", ""},
                          {{"compress", "-b12", "-c"}, corpus, z},
                          {{"gzip", "-6", "-n", "-c"}, corpus, gz}});
    rows.push_back({"encode: instub LZW", best_of(encoders[0]), file_size(lzw)});
    rows.push_back({"encode: compress -b12", best_of(encoders[1]), file_size(z)});
    rows.push_back({"encode: gzip -6", best_of(encoders[2]), file_size(gz)});
    // Each decoder writes its own file (8.3 names: ours go through the DOS services), so
    // that every output can be checked afterwards.
    // The decoders write through dos_create, and the host's DOS services give new files
    // upper-case names, as DOS does.
    std::string positioned = work + "/CORPUS.POS", chained = work + "/CORPUS.CHN";
    std::string unz = work + "/corpus.unz", ungz = work + "/corpus.ugz";
    std::vector<std::vector<Timing>> decoders =
        run_rounds(runs, {{{me, "decode", "positioned", lzw, size, positioned}, "", ""},
                          {{me, "decode", "chained", lzw, size, chained}, "", ""},
                          {{"uncompress", "-c"}, z, unz},
                          {{"gzip", "-d", "-c"}, gz, ungz}});
    expect_same(positioned, original, "the positioned decoder");
    expect_same(chained, original, "the chained decoder");
    expect_same(unz, original, "uncompress");
    expect_same(ungz, original, "gzip -d");
    rows.push_back({"decode: instub positioned", best_of(decoders[0]), 0});
    rows.push_back({"decode: instub chained", best_of(decoders[1]), 0});
    rows.push_back({"decode: uncompress", best_of(decoders[2]), 0});
    rows.push_back({"decode: gzip -d", best_of(decoders[3]), 0});

    double megabytes = static_cast<double>(original.size()) / 1e6;
    std::printf("corpus: %s, %zu bytes; best of %d runs\n\n", corpus.c_str(), original.size(),
                runs);
    std::printf("| program | wall s | CPU s | MB/s (CPU) | packed / input |\n");
    std::printf("|---|---:|---:|---:|---:|\n");
    for (const Row& row : rows) {
        std::printf("| %s | %.3f | %.3f | %.1f |", row.what.c_str(), row.timing.wall_s,
                    row.timing.cpu_s, megabytes / row.timing.cpu_s);
        if (row.packed_bytes != 0)
            std::printf(" %.3f |\n", static_cast<double>(row.packed_bytes) /
                                         static_cast<double>(original.size()));
        else
            std::printf(" |\n");
    }
    auto cpu = [&](size_t index) { return rows[index].timing.cpu_s; };
    std::printf("\n| ratio (CPU time) | value | aim |\n|---|---:|---:|\n");
    std::printf("| encode instub / compress -b12 | %.2f | <= 0.85 |\n", cpu(0) / cpu(1));
    std::printf("| the same, median of the rounds' ratios | %.2f | |\n",
                median_ratio(encoders[0], encoders[1]));
    std::printf("| encode instub / gzip -6 | %.2f | |\n", cpu(0) / cpu(2));
    std::printf("| decode positioned / uncompress | %.2f | <= 0.6 |\n", cpu(3) / cpu(5));
    std::printf("| the same, median of the rounds' ratios | %.2f | |\n",
                median_ratio(decoders[0], decoders[2]));
    std::printf("| decode positioned / gzip -d | %.2f | |\n", cpu(3) / cpu(6));
    std::printf("| decode chained / uncompress | %.2f | |\n", cpu(4) / cpu(5));
    std::printf("| decode chained / gzip -d | %.2f | |\n", cpu(4) / cpu(6));
    std::printf("| decode positioned / chained | %.2f | |\n", cpu(3) / cpu(4));
    std::printf(
        "| packed size instub / compress -b12 | %.3f | |\n",
        static_cast<double>(rows[0].packed_bytes) / static_cast<double>(rows[1].packed_bytes));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 3 && arguments[0] == "encode")
        return encode_command(arguments[1], arguments[2]);
    if (arguments.size() == 5 && arguments[0] == "decode")
        return decode_command(arguments[1], arguments[2], std::atol(arguments[3].c_str()),
                              arguments[4]);
    if ((arguments.size() == 3 || arguments.size() == 4) && arguments[0] == "compare")
        return compare_command(arguments[1], arguments[2],
                               arguments.size() == 4 ? std::atoi(arguments[3].c_str()) : 3);
    std::fprintf(stderr,
                 "usage: bench_codec compare CORPUS WORK_DIR [RUNS]\n"
                 "       bench_codec encode INPUT OUTPUT\n"
                 "       bench_codec decode positioned|chained PACKED SIZE OUTPUT\n");
    return 2;
}
