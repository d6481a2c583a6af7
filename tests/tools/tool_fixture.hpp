// tool_fixture.hpp: a small product to pack (manifest, texts, files with known time stamps)
// and helpers over the instub commands.
#pragma once

#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace tool_test {

// Seconds since the epoch for a local time, as the packer reads modification times.
inline time_t local_seconds(int year, int month, int day, int hour, int minute, int second) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    parts.tm_isdst = -1;
    return std::mktime(&parts);
}

inline void set_mtime(const std::string& path, time_t seconds) {
    struct utimbuf times {
        seconds, seconds
    };
    utime(path.c_str(), &times);
}

inline time_t mtime_of(const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mtime;
}

// Bytes that LZW packs well, and bytes that it cannot pack.
inline std::string text_bytes(size_t size) {
    std::string text;
    for (size_t line = 0; text.size() < size; ++line)
        text += "line " + std::to_string(line) + " of the demo read-me text\r\n";
    text.resize(size);
    return text;
}
inline std::string noise_bytes(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    for (char& each : bytes) {
        seed = seed * 1103515245u + 12345u;
        each = static_cast<char>(seed >> 23);
    }
    return bytes;
}

// A demo product in dir: two variants, a packed text, a stored program, a variant-only
// file, a 16385-byte file across two pieces, and an update table from a folder and a list.
struct Demo {
    std::string manifest;
    std::vector<std::string> sources;  // relative to dir, in [[file]] order
};

inline const char* kDemoTexts =
    "## texts of the demo\n"
    "@variant 1\n"
    "[dir]\n"
    "Dir %d\n"
    "@variant 2\n"
    "[dir]\n"
    "Min %d\n"
    "[welcome]\n"
    "Welcome to %!Demo\n"
    "\n"
    "It needs %k KB.\n"
    "\n"
    "[done]\n"
    "Done: 100%% ok\n"
    "[nodir]\n"
    "Not that folder.\n"
    "[rev]\n"
    "%v found.\n"
    "[norev]\n"
    "No earlier version.\n"
    "[nospace]\n"
    "Only %f KB free.\n"
    "[copyinfo]\n"
    "Copying now.\n"
    "[installing]\n"
    "Copying:\n"
    "[config]\n"
    "Start CONFIG?\n";

// Every section an installer without variants shows, each fitting its screen: packs
// without a warning.
inline const char* kPlainTexts =
    "[welcome]\nWelcome.\n[dir]\nDir %d\n[nodir]\nNot that folder.\n[nospace]\n"
    "Only %f KB free.\n[copyinfo]\nCopying now.\n[installing]\nCopying:\n[done]\nDone.\n"
    "[config]\nStart CONFIG?\n";

inline Demo write_demo(const test::TempDir& dir) {
    mkdir((dir / "files").c_str(), 0755);
    mkdir((dir / "old").c_str(), 0755);
    test::write_file(dir / "files/readme.txt", text_bytes(40000));
    test::write_file(dir / "files/demo.exe", noise_bytes(20000, 7));
    test::write_file(dir / "files/extra.dat", text_bytes(300));
    test::write_file(dir / "files/pieces.bin", text_bytes(16385));
    test::write_file(dir / "old/demo.exe", "version one");
    test::write_file(dir / "texts.txt", kDemoTexts);
    set_mtime(dir / "files/readme.txt", local_seconds(1995, 6, 15, 10, 20, 30));
    set_mtime(dir / "files/demo.exe", local_seconds(2001, 1, 2, 3, 4, 6));
    set_mtime(dir / "files/extra.dat", local_seconds(1990, 12, 31, 23, 59, 58));
    set_mtime(dir / "files/pieces.bin", local_seconds(2020, 2, 29, 12, 0, 0));
    Demo demo;
    demo.manifest =
        "title = \"Demo 2.0 Setup\"\n"
        "default_dir = 'C:\\DEMO'\n"
        "required_kb = \"auto\"\n"
        "texts = \"texts.txt\"\n"
        "[[variant]]\n"
        "name = \"Full installation\"\n"
        "[[variant]]\n"
        "name = \"Minimal installation\"\n"
        "[[file]]\n"
        "source = \"files/readme.txt\"\n"
        "[[file]]\n"
        "source = \"files/demo.exe\"\n"
        "[[file]]\n"
        "source = \"files/extra.dat\"\n"
        "variant = 1\n"
        "storage = \"stored\"\n"
        "[[file]]\n"
        "source = \"files/pieces.bin\"\n"
        "name = \"PIECES.BIN\"\n"
        "storage = \"packed\"\n"
        "[[revision]]\n"
        "name = \"DEMO 1.0\"\n"
        "folder = \"old\"\n"
        "[[revision]]\n"
        "name = \"DEMO 1.1\"\n"
        "files = [ { name = \"DEMO.EXE\", size = 12345, crc = 0x1A2B3C4D } ]\n";
    demo.sources = {"files/readme.txt", "files/demo.exe", "files/extra.dat", "files/pieces.bin"};
    test::write_file(dir / "demo.toml", demo.manifest);
    return demo;
}

}  // namespace tool_test
