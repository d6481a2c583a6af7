// lzw_encode.hpp: the packer's LZW block encoder (greedy longest match, early width change,
// reset at 4095), the exact inverse of lzw_unpack_block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Encodes size bytes (0 to 65535) as one block; an empty input gives an empty block.
std::vector<uint8_t> lzw_encode_block(const uint8_t* data, size_t size);
// A file's packed data: one block per 16384-byte piece, back to back.
std::vector<uint8_t> lzw_encode_file(const uint8_t* data, size_t size);
