// memory.cpp (host): heap blocks from malloc, under an optional limit that tests use to
// force the out-of-memory paths.
#include <cstdlib>

#include "host_internal.hpp"
#include "platform/dos_layout.hpp"
#include "platform/memory.hpp"

namespace host {
namespace {
size_t g_allocated_bytes = 0;
size_t g_dos_bytes = 0;  // the same blocks as DOS's memory arena holds them

// The paragraphs of a block of size bytes.
size_t paragraph_bytes(size_t size) {
    return size_t{dos_layout::paragraphs_for(static_cast<uint32_t>(size))} *
           dos_layout::kParagraphBytes;
}
// A block of size bytes in DOS's arena: its paragraphs and the 16-byte header before them.
size_t dos_block_bytes(size_t size) {
    return dos_layout::block_bytes(static_cast<uint32_t>(size));
}
}  // namespace
void reset_memory() {
    g_allocated_bytes = 0;
    g_dos_bytes = 0;
}
}  // namespace host

bool far_alloc(FarBlock* block, uint16_t size) {
    size_t limit = host::g_settings.heap_limit_bytes;
    size_t dos_limit = host::g_settings.dos_heap_bytes;
    // DOS carves a new block out of the front of the free one, whose header it takes over;
    // only the rest, when something is left, needs a header of its own. So the last block
    // may fill the free memory to its end.
    if (size == 0 || (limit != 0 && host::g_allocated_bytes + size > limit) ||
        (dos_limit != 0 && host::g_dos_bytes + host::paragraph_bytes(size) > dos_limit))
        return false;
    auto* data = static_cast<uint8_t*>(std::malloc(size));
    if (data == nullptr) return false;
    host::g_allocated_bytes += size;
    host::g_dos_bytes += host::dos_block_bytes(size);
    *block = FarBlock{data, size, true};
    return true;
}

void far_free(FarBlock* block) {
    if (block->owned) {
        std::free(block->data);
        host::g_allocated_bytes -= block->size;
        host::g_dos_bytes -= host::dos_block_bytes(block->size);
    }
    *block = FarBlock{};
}

FarBlock far_from_near(void* buffer, uint16_t size) {
    // No data, no bytes: the accessors' one size check then stops every access.
    if (buffer == nullptr) return FarBlock{};
    return FarBlock{static_cast<uint8_t*>(buffer), size, false};
}
