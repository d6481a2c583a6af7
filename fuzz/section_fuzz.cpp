// section_fuzz.cpp: the message-section printer over any text block.
//
// Input: the selected variant (one signed byte), that variant's lookup start (two bytes,
// little-endian), a selector byte, then the text block. The selector's low four bits pick
// the section name asked for; bit 4 fills the revision name without a NUL, bit 5 makes
// the free space the most negative count. The block is exactly text_size bytes, so a read
// past its end stops the run. Checked: the result is 0 or -1, the attribute afterwards is
// 0x1E after printing and unchanged otherwise, and the cursor stays inside the window.
#include <cstring>
#include <vector>

#include "fuzz_support.hpp"
#include "platform/console.hpp"
#include "ui/run_state.hpp"
#include "ui/section.hpp"

namespace {

constexpr const char* kNames[] = {
    "welcome", "dir",     "nodir",    "rev",
    "norev",   "nospace", "copyinfo", "installing",
    "done",    "config",  "",         "a-name-longer-than-any-section-name-in-a-payload"};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];
constexpr uint8_t kUntouchedAttribute = 0x5A;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    auto variant = static_cast<int8_t>(data[0]);
    auto start = static_cast<uint16_t>(data[1] | (data[2] << 8));
    uint8_t selector = data[3];
    size_t text_size = size - 4 > 65535 ? 65535 : size - 4;
    std::vector<uint8_t> text(data + 4, data + 4 + text_size);

    fuzz::begin_input();
    reset_install_state();
    g_state.selected_variant = variant;
    g_state.header.variant_text_start[static_cast<uint8_t>(variant) % kMaxVariants] = start;
    g_state.header.text_size = static_cast<uint16_t>(text_size);
    g_state.header.required_kb = static_cast<int16_t>(start);
    if (text_size > 0)
        g_state.text_block = far_from_near(text.data(), static_cast<uint16_t>(text_size));
    if (selector & 0x10) std::memset(g_state.revision_name, 'R', sizeof g_state.revision_name);
    if (selector & 0x20) g_state.free_kb = INT32_MIN;

    console_set_wrap_advance(0);
    console_set_window(16, 6, 65, 20);
    console_set_attribute(kUntouchedAttribute);
    FieldPosition field = {3, 8};
    int16_t result = show_section(kNames[(selector & 0x0F) % kNameCount], &field);
    fuzz::check(result == 0 || result == -1, "result neither 0 nor -1");
    fuzz::check(console_attribute() == (result == 0 ? 0x1E : kUntouchedAttribute),
                "attribute after the section");
    fuzz::check(console_cursor_column() >= 1 && console_cursor_column() <= 50 &&
                    console_cursor_row() >= 1 && console_cursor_row() <= 15,
                "cursor outside the window");
    g_state.text_block = FarBlock{};
    host::end_run();
    return 0;
}
