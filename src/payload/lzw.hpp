// lzw.hpp: the payload's LZW block decoder.
//
// A block is a bare run of 9- to 12-bit codes, least significant bit first, with no
// header, clear or end code; its decoded length is known from elsewhere. The decoder
// reads ahead through an 8194-byte window and leaves the file exactly at the byte after
// the block.
#pragma once

#include "platform/dos_services.hpp"
#include "platform/memory.hpp"

constexpr uint16_t kLzwWindowBytes = 8194;
constexpr uint16_t kLzwDictionaryBytes = 24576;  // 4096 entries of three 16-bit fields

// Decodes count bytes into destination (which holds at least count bytes) from the block
// at the handle's position. Returns count for a good block; -1 when the dictionary cannot
// be had (after writing "Unpack: out of memory !!!" and a line end to standard output,
// file position unchanged); another negative value for a damaged block. Never writes
// outside destination's first count bytes.
int16_t lzw_unpack_block(FileHandle handle, const FarBlock& destination, uint16_t count);
