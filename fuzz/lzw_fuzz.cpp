// lzw_fuzz.cpp: the LZW block decoder over any bytes.
//
// Input: the block's decoded length (two bytes, little-endian), then the bytes of the file
// the block is read from. Both decoders run on it; the destination holds exactly count
// bytes, so a write outside it stops the run. Checked for every input:
//  - the positioned and the chained decoder give the same result, bytes and position;
//  - the result is the full count or kLzwDamaged, and the file position lies inside the
//    file (the decoder never counts bytes the reads did not deliver);
//  - as the first block of a run (lzw_run_block) it gives the same result, bytes and
//    position, and the bytes after it, as the run's second block of the same count, decode
//    as the chained decoder decodes them alone: the run's dictionary keeps nothing of the
//    block before that the next block could reach;
//  - a block that decoded completely survives a round trip through the packer's encoder,
//    and the direct-table encoder that takes over from a long search gives the same bytes;
//  - so does the encoder's look-ahead parse of the same bytes.
#include <vector>

#include "fuzz_support.hpp"
#include "lib/lzw_encode.hpp"
#include "payload/lzw.hpp"

namespace {

struct Outcome {
    int16_t result;
    LzwFaultReport fault;
    int32_t position;
    std::vector<uint8_t> output;
};

using Decoder = int16_t (*)(FileHandle, const FarBlock&, uint16_t, LzwFaultReport*);

Outcome decode(const uint8_t* data, size_t size, uint16_t count, Decoder decoder) {
    FileHandle handle = fuzz::InputFile::instance().open(data, size);
    Outcome outcome;
    // Exactly count bytes: one byte more would hide an overrun from the sanitizer.
    outcome.output.resize(count);
    FarBlock destination = far_from_near(outcome.output.data(), count);
    outcome.result = decoder(handle, destination, count, &outcome.fault);
    outcome.position = dos_tell(handle);
    dos_close(handle);
    return outcome;
}

// The block as the first of a run, and what follows it in the file as the second.
void check_run(const uint8_t* file, size_t file_size, uint16_t count, const Outcome& first) {
    FileHandle handle = fuzz::InputFile::instance().open(file, file_size);
    LzwBlockRun run;
    fuzz::check(lzw_run_begin(&run, handle, -1) == 0, "a run cannot begin");
    std::vector<uint8_t> output(count);
    FarBlock destination = far_from_near(output.data(), count);
    fuzz::check(lzw_run_block(&run, destination, count) == first.result,
                "a run's first block gives another result");
    if (!lzw_block_complete(first.result, count, first.fault)) {
        lzw_run_end(&run);
        fuzz::check(dos_tell(handle) == first.position, "a run's first block ends elsewhere");
        dos_close(handle);
        return;
    }
    fuzz::check(output == first.output, "a run's first block decodes differently");
    int16_t second = lzw_run_block(&run, destination, count);
    lzw_run_end(&run);
    int32_t position = dos_tell(handle);
    dos_close(handle);
    auto start = static_cast<size_t>(first.position);
    Outcome alone = decode(file + start, file_size - start, count, lzw_unpack_block_chained);
    fuzz::check(second == alone.result, "a run's second block gives another result");
    fuzz::check(position == first.position + alone.position, "a run's second block ends elsewhere");
    if (lzw_block_complete(alone.result, count, alone.fault))
        fuzz::check(output == alone.output, "a run's second block decodes differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    auto count = static_cast<uint16_t>(data[0] | (data[1] << 8));
    const uint8_t* file = data + 2;
    size_t file_size = size - 2;
    fuzz::begin_input();

    Outcome positioned = decode(file, file_size, count, lzw_unpack_block);
    Outcome chained = decode(file, file_size, count, lzw_unpack_block_chained);
    fuzz::check(positioned.result == chained.result, "the decoders' results differ");
    fuzz::check(positioned.position == chained.position, "the decoders' positions differ");
    fuzz::check(positioned.fault.fault == chained.fault.fault &&
                    positioned.fault.output == chained.fault.output &&
                    positioned.fault.input == chained.fault.input,
                "the decoders report different faults");
    bool complete = lzw_block_complete(positioned.result, count, positioned.fault);
    fuzz::check(complete || positioned.result == kLzwDamaged, "result neither count nor damaged");
    fuzz::check(positioned.position >= 0 && static_cast<size_t>(positioned.position) <= file_size,
                "position outside the file");
    if (complete) fuzz::check(positioned.output == chained.output, "the decoders' bytes differ");
    check_run(file, file_size, count, positioned);
    if (!complete) return 0;

    std::vector<uint8_t> block = lzw_encode_block(positioned.output.data(), count);
    Outcome again = decode(block.data(), block.size(), count, lzw_unpack_block);
    fuzz::check(lzw_block_complete(again.result, count, again.fault),
                "re-encoded block does not decode");
    fuzz::check(again.output == positioned.output, "re-encoded block decodes differently");
    fuzz::check(static_cast<size_t>(again.position) == block.size(),
                "re-encoded block does not end where it was written");
    // The plain encoder that takes over from a search running too long gives the same bytes.
    fuzz::check(lzw_encode_block_probing(positioned.output.data(), count, 0) == block,
                "the direct-table encoder differs from the hashed one");
    std::vector<uint8_t> parsed =
        lzw_encode_block(positioned.output.data(), count, LzwParse::look_ahead);
    Outcome parsed_again = decode(parsed.data(), parsed.size(), count, lzw_unpack_block);
    fuzz::check(lzw_block_complete(parsed_again.result, count, parsed_again.fault) &&
                    parsed_again.output == positioned.output &&
                    static_cast<size_t>(parsed_again.position) == parsed.size(),
                "the look-ahead parse does not decode to the same bytes");
    return 0;
}
