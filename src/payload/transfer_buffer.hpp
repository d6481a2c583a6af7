// transfer_buffer.hpp: the one 16384-byte buffer every file's bytes pass through.
//
// The installer copies files and computes CRC-32s one at a time, so they share a single
// near buffer rather than each keeping 16 KB of the 64 KB data segment. It is defined
// beside the copies, in file_data.cpp.
#pragma once

#include "platform/compat.hpp"

constexpr uint16_t kTransferBufferBytes = 16384;
extern uint8_t g_transfer_buffer[kTransferBufferBytes];
