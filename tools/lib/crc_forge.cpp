// crc_forge.cpp: zero bytes with a tail solved for the CRC-32 wanted.
#include "lib/crc_forge.hpp"

#include <algorithm>
#include <utility>

#include "payload/crc32.hpp"

namespace pack {

namespace {

uint32_t crc_continue(uint32_t state, const uint8_t* data, size_t size) {
    while (size > 0) {
        uint16_t count = static_cast<uint16_t>(std::min<size_t>(size, 0x8000));
        state = crc32_update(state, data, count);
        data += count;
        size -= count;
    }
    return state;
}

}  // namespace

bool forge_crc(uint64_t size, uint32_t crc, std::vector<uint8_t>* bytes) {
    bytes->assign(size, 0);
    if (size == 0) return crc == 0;
    if (size < 4) {
        for (uint32_t value = 0; value < (1u << (8 * size)); ++value) {
            for (uint64_t index = 0; index < size; ++index)
                (*bytes)[index] = static_cast<uint8_t>(value >> (8 * index));
            if (~crc_continue(0xFFFFFFFFu, bytes->data(), size) == crc) return true;
        }
        return false;
    }
    uint32_t state = crc_continue(0xFFFFFFFFu, bytes->data(), size - 4);
    auto tail_crc = [state](uint32_t tail) {
        uint8_t four[4] = {static_cast<uint8_t>(tail), static_cast<uint8_t>(tail >> 8),
                           static_cast<uint8_t>(tail >> 16), static_cast<uint8_t>(tail >> 24)};
        return ~crc_continue(state, four, 4);
    };
    uint32_t base = tail_crc(0);
    // Gaussian elimination: rows are (column effect, tail bit) pairs.
    uint32_t effect[32];
    uint32_t chosen[32];
    for (int bit = 0; bit < 32; ++bit) {
        effect[bit] = tail_crc(1u << bit) ^ base;
        chosen[bit] = 1u << bit;
    }
    uint32_t want = crc ^ base;
    uint32_t tail = 0;
    for (int pivot_bit = 31, row = 0; pivot_bit >= 0; --pivot_bit) {
        int found = -1;
        for (int candidate = row; candidate < 32; ++candidate)
            if (effect[candidate] >> pivot_bit & 1) found = candidate;
        if (found < 0) continue;
        std::swap(effect[row], effect[found]);
        std::swap(chosen[row], chosen[found]);
        for (int other = 0; other < 32; ++other)
            if (other != row && (effect[other] >> pivot_bit & 1)) {
                effect[other] ^= effect[row];
                chosen[other] ^= chosen[row];
            }
        if (want >> pivot_bit & 1) {
            want ^= effect[row];
            tail ^= chosen[row];
        }
        ++row;
    }
    if (want != 0) return false;
    for (int index = 0; index < 4; ++index)
        (*bytes)[size - 4 + index] = static_cast<uint8_t>(tail >> (8 * index));
    return true;
}

}  // namespace pack
