// transfer_buffer.hpp: the one 16384-byte buffer every file's bytes pass through.
//
// The installer copies files and computes CRC-32s one at a time, so they share a single
// near buffer rather than each keeping 16 KB of the 64 KB data segment. It is defined
// beside the copies, in file_data.cpp.
#pragma once

#include "platform/compat.hpp"

constexpr uint16_t kTransferBufferBytes = 16384;
// Spare bytes after the buffer: the decoder's short-string copy may write up to 16 bytes
// at a string's start, and with these it needs no test of the length at a piece's end.
constexpr uint16_t kTransferBufferSpare = 16;
extern uint8_t g_transfer_buffer[kTransferBufferBytes + kTransferBufferSpare];
