// crc32.hpp: the standard reflected CRC-32 (polynomial 0xEDB88320), as in gzip and ZIP.
#pragma once

#include "platform/compat.hpp"

// Applies neither the initial all-ones value nor the final complement.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, uint16_t count);
// CRC-32 of the whole file, read through the transfer buffer; 0 when it cannot be opened.
uint32_t file_crc32(const char* path);
