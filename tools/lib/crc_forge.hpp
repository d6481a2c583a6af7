// crc_forge.hpp: file contents made to a given length and CRC-32, for the tour's earlier
// version of a product (the "rev" screen needs files the revision table recognises).
#pragma once

#include <cstdint>
#include <vector>

namespace pack {

// Bytes of the given length whose CRC-32 is crc, or false when no file has both (length 0
// with a CRC other than 0; below four bytes, most CRCs). From four bytes on, zeros and a
// tail: CRC-32 is affine in the data over GF(2), so the last four bytes that give any wanted
// value solve a 32x32 linear system; shorter files are searched.
bool forge_crc(uint64_t size, uint32_t crc, std::vector<uint8_t>* bytes);

}  // namespace pack
