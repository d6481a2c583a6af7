// codec_fixture.hpp: a drive C: over a temporary folder, files written into it, and
// decoding a block from such a file into a guarded destination.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "host.hpp"
#include "payload/lzw.hpp"
#include "platform/dos_services.hpp"
#include "support/test_support.hpp"

namespace codec_test {

using Bytes = std::vector<uint8_t>;

inline std::string as_string(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}
inline Bytes as_bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Deterministic pseudo-random bytes.
inline Bytes random_bytes(size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (auto& each : bytes)
        each = static_cast<uint8_t>(generator());
    return bytes;
}

// English-like text that compresses the way message texts do.
inline Bytes sample_text(size_t size) {
    static const char* const kWords[] = {"install", "the ",   "directory", "files ",  "of ",
                                         "disk",    "space ", "program",   "\r\n",    "a ",
                                         "setup ",  "to ",    "copy",      "version "};
    std::mt19937 generator(7);
    Bytes text;
    while (text.size() < size) {
        const char* word = kWords[generator() % (sizeof kWords / sizeof kWords[0])];
        for (const char* each = word; *each != 0 && text.size() < size; ++each)
            text.push_back(static_cast<uint8_t>(*each));
    }
    return text;
}

// The outcome of decoding one block.
struct Decoded {
    int16_t result = 0;
    LzwFaultReport fault = {};  // which check failed, and where
    Bytes output;               // the destination's count bytes after the call
    int32_t position = -1;      // the file position after the call
    bool guards_intact = true;
};

enum class Decoder { positioned, chained };

// A run on a fresh drive C: mapped to a temporary folder; the run starts in C:\.
class CodecTest : public ::testing::Test {
  protected:
    void SetUp() override { start_run(0); }
    void TearDown() override { host::end_run(); }

    void start_run(size_t heap_limit_bytes) {
        host::end_run();
        host::clear_drives();
        std::string error;
        ASSERT_TRUE(host::map_drive('C', dir_.path(), &error)) << error;
        host::RunSettings settings;
        settings.heap_limit_bytes = heap_limit_bytes;
        host::begin_run(settings);
    }

    // Writes a file into C:\ and returns its DOS path.
    std::string put_file(const std::string& name, const Bytes& bytes) {
        test::write_file(dir_ / name, as_string(bytes));
        return "C:\\" + name;
    }
    Bytes host_file(const std::string& name) { return as_bytes(test::read_file(dir_ / name)); }

    // Decodes the block at offset of the file's bytes into a destination of exactly count
    // bytes, with guard bytes on both sides that the decoder must leave alone.
    Decoded decode_at(const Bytes& file, uint32_t offset, uint16_t count,
                      Decoder decoder = Decoder::positioned) {
        return decode_file(put_file("BLOCK.BIN", file), offset, count, decoder);
    }
    // The same for a file already in place (to decode one file with both decoders).
    Decoded decode_file(const std::string& path, uint32_t offset, uint16_t count, Decoder decoder) {
        Decoded decoded;
        FileHandle handle = dos_open_read(path.c_str());
        EXPECT_GE(handle, 0);
        EXPECT_EQ(dos_seek_start(handle, static_cast<int32_t>(offset)),
                  static_cast<int32_t>(offset));
        decoded.result = decode_open(handle, count, decoder, &decoded);
        decoded.position = dos_tell(handle);
        dos_close(handle);
        return decoded;
    }
    Decoded decode(const Bytes& block, uint16_t count, Decoder decoder = Decoder::positioned) {
        return decode_at(block, 0, count, decoder);
    }

    // Decodes from an open handle into a guarded destination of count bytes.
    static int16_t decode_open(FileHandle handle, uint16_t count, Decoder decoder,
                               Decoded* decoded) {
        constexpr size_t kGuard = 64;
        constexpr uint8_t kGuardByte = 0xA5;
        Bytes memory(kGuard + count + kGuard, kGuardByte);
        FarBlock destination = far_from_near(memory.data() + kGuard, count);
        int16_t result =
            decoder == Decoder::positioned
                ? lzw_unpack_block(handle, destination, count, &decoded->fault)
                : lzw_unpack_block_chained(handle, destination, count, &decoded->fault);
        decoded->output.assign(memory.begin() + kGuard, memory.begin() + kGuard + count);
        for (size_t index = 0; index < kGuard; ++index) {
            if (memory[index] != kGuardByte || memory[kGuard + count + index] != kGuardByte)
                decoded->guards_intact = false;
        }
        return result;
    }

    test::TempDir dir_;
};

}  // namespace codec_test
