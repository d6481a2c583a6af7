// far_impl.hpp (host): heap blocks as plain pointers with checked offsets.
#pragma once

#include "platform/compat.hpp"

struct FarBlock {
    uint8_t* data = nullptr;
    uint32_t size = 0;
    bool owned = false;
};

// Out-of-range access is a bug in the caller; stop at once rather than corrupt memory.
inline void far_check(const FarBlock& block, uint32_t offset, uint32_t count) {
    if (block.data == nullptr || offset + count > block.size) __builtin_trap();
}

inline uint8_t far_load_u8(const FarBlock& block, uint16_t offset) {
    far_check(block, offset, 1);
    return block.data[offset];
}
inline void far_store_u8(const FarBlock& block, uint16_t offset, uint8_t value) {
    far_check(block, offset, 1);
    block.data[offset] = value;
}
inline uint16_t far_load_u16(const FarBlock& block, uint16_t offset) {
    far_check(block, offset, 2);
    return static_cast<uint16_t>(block.data[offset] | (block.data[offset + 1] << 8));
}
inline void far_store_u16(const FarBlock& block, uint16_t offset, uint16_t value) {
    far_check(block, offset, 2);
    block.data[offset] = static_cast<uint8_t>(value);
    block.data[offset + 1] = static_cast<uint8_t>(value >> 8);
}
inline void far_copy_out(const FarBlock& block, uint16_t offset, void* destination,
                         uint16_t count) {
    far_check(block, offset, count);
    memcpy(destination, block.data + offset, count);
}
inline void far_copy_in(const FarBlock& block, uint16_t offset, const void* source,
                        uint16_t count) {
    far_check(block, offset, count);
    memcpy(block.data + offset, source, count);
}
