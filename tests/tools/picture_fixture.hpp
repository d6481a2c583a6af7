// picture_fixture.hpp: PNG files read back with libpng, for the tests of the pictures.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>

#include "lib/png_writer.hpp"

namespace tool_test {

// Decodes a PNG file into RGB pixels; false when libpng refuses it.
inline bool decode_png(const std::string& path, shot::Image* image) {
    png_image decoded{};
    decoded.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&decoded, path.c_str())) return false;
    decoded.format = PNG_FORMAT_RGB;
    image->width = static_cast<int>(decoded.width);
    image->height = static_cast<int>(decoded.height);
    image->pixels.assign(PNG_IMAGE_SIZE(decoded), 0);
    bool good = png_image_finish_read(&decoded, nullptr, image->pixels.data(), 0, nullptr) != 0;
    png_image_free(&decoded);
    return good;
}

// The pixel at x, y as 0xRRGGBB.
inline uint32_t pixel_at(const shot::Image& image, int x, int y) {
    size_t at = (static_cast<size_t>(y) * image.width + x) * 3;
    return static_cast<uint32_t>(image.pixels[at]) << 16 |
           static_cast<uint32_t>(image.pixels[at + 1]) << 8 | image.pixels[at + 2];
}

}  // namespace tool_test
