// screen.cpp: the host console's 80x25 cells, its cursor and the screen dump.
#include <cstdio>
#include <cstring>

#include "host.hpp"
#include "host_internal.hpp"
#include "platform/console_target.hpp"
#include "whole_output.hpp"

namespace host {

// The console picture as plain memory: the target calls change cells and cursor, and the terminal
// painter and screen_dump() read them back through the accessors. Columns and rows count from 1
// everywhere outside the array, and no call checks their range, so callers must stay within 80x25.
ScreenModel g_screen;
std::vector<CellWrite>* g_cell_log = nullptr;

void record_cell_writes(std::vector<CellWrite>* log) {
    g_cell_log = log;
}

void reset_screen() {
    for (auto& row : g_screen.cells)
        for (auto& each : row)
            each = Cell{' ', 0x07};
    g_screen.cursor_column = 1;
    g_screen.cursor_row = 1;
    g_screen.cursor_visible = true;
}

Cell cell(int column, int row) {
    return g_screen.cells[row - 1][column - 1];
}
int cursor_column() {
    return g_screen.cursor_column;
}
int cursor_row() {
    return g_screen.cursor_row;
}
bool cursor_visible() {
    return g_screen.cursor_visible;
}

std::string screen_dump() {
    std::string out;
    // Room for 25 rows of 81 characters at up to 3 UTF-8 bytes, 25 rows of 160 hex digits and a
    // newline, and the cursor line.
    out.reserve(25 * 81 * 3 + 25 * 161 + 32);
    for (int row = 1; row <= kScreenRows; ++row) {
        for (int column = 1; column <= kScreenColumns; ++column)
            append_utf8(&out, cp437_to_unicode(cell(column, row).character));
        out.push_back('\n');
    }
    out.push_back('\n');
    static const char kHex[] = "0123456789abcdef";
    for (int row = 1; row <= kScreenRows; ++row) {
        for (int column = 1; column <= kScreenColumns; ++column) {
            uint8_t attribute = cell(column, row).attribute;
            // Two digits per cell, background first: attribute 0x1F becomes "1f".
            out.push_back(kHex[attribute >> 4]);
            out.push_back(kHex[attribute & 15]);
        }
        out.push_back('\n');
    }
    out += "cursor " + std::to_string(g_screen.cursor_column) + " " +
           std::to_string(g_screen.cursor_row) +
           (g_screen.cursor_visible ? " shown\n" : " hidden\n");
    return out;
}

bool write_text_file(const std::string& path, const std::string& text, std::string* error) {
    return write_output_line(path, text.data(), text.size(), OutputLink::follow, error);
}

}  // namespace host

using host::g_screen;

void target_put_cell(int16_t column, int16_t row, uint8_t character, uint8_t attribute) {
    g_screen.cells[row - 1][column - 1] = host::Cell{character, attribute};
    // The delay count tells which writes fell between the same two delays.
    if (host::g_cell_log != nullptr)
        host::g_cell_log->push_back({column, row, character, attribute, host::delay_calls()});
}

uint16_t target_get_cell(int16_t column, int16_t row) {
    host::Cell each = g_screen.cells[row - 1][column - 1];
    // Attribute in the high byte: 'A' (0x41) in 0x07 gives 0x0741.
    return static_cast<uint16_t>(each.attribute << 8 | each.character);
}

void target_copy_cells(int16_t column, int16_t row, int16_t count, int16_t new_column,
                       int16_t new_row) {
    // The cells are one array, row after row: without a cell log the move is one memmove
    // (the installing list moves its rows for every file).
    if (host::g_cell_log == nullptr) {
        if (count <= 0) return;
        std::memmove(&g_screen.cells[new_row - 1][new_column - 1],
                     &g_screen.cells[row - 1][column - 1],
                     static_cast<size_t>(count) * sizeof(host::Cell));
        return;
    }
    // Cell by cell, so that the cell log sees every cell the move writes; a copy to a later
    // place runs from the last cell, so that none is read after it was overwritten.
    bool backwards = new_row > row || (new_row == row && new_column > column);
    for (int16_t step = 0; step < count; ++step) {
        int16_t offset = backwards ? static_cast<int16_t>(count - 1 - step) : step;
        uint16_t cell = target_get_cell(static_cast<int16_t>(column + offset), row);
        target_put_cell(static_cast<int16_t>(new_column + offset), new_row,
                        static_cast<uint8_t>(cell), static_cast<uint8_t>(cell >> 8));
    }
}

void target_place_cursor(int16_t column, int16_t row) {
    g_screen.cursor_column = column;
    g_screen.cursor_row = row;
}

void target_set_cursor_shape(CursorShape shape) {
    // Every shape other than normal counts as hidden here.
    g_screen.cursor_visible = shape == CursorShape::normal;
}
