// shot_command.cpp: `instub shot`, a screen dump turned into a picture.
#include <cstdio>

#include "instub/commands.hpp"
#include "lib/png_writer.hpp"
#include "lib/psf_font.hpp"

namespace {

// Draws one screen dump as a PNG: take_shot loads the font, then has the dump read and the picture
// written with it. The font comes first, so a font that cannot be loaded gives status 2 before the
// dump is touched, while a failure with the dump or the PNG gives 1. add_shot_command binds the
// arguments to a shared ShotOptions that take_shot reads once parsing is over.
struct ShotOptions {
    std::string dump_file;
    std::string png_file;
    std::string font_file;
};

int take_shot(const ShotOptions& options) {
    shot::PsfFont font;
    std::string error;
    const std::string font_path =
        options.font_file.empty() ? shot::default_font_path() : options.font_file;
    if (!shot::load_psf_font(font_path, &font, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    if (!shot::write_dump_png(options.dump_file, options.png_file, font, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

void add_shot_command(CLI::App& app, int* status) {
    auto options = std::make_shared<ShotOptions>();
    CLI::App* shot = app.add_subcommand("shot", "Draw a screen dump as a PNG picture");
    shot->add_option("DUMP", options->dump_file, "Screen dump (from --screen or --snapshots)")
        ->required();
    shot->add_option("-o,--output", options->png_file, "The PNG file to write")->required();
    shot->add_option("--font", options->font_file,
                     "PSF console font, .psf or .psf.gz (default: $INSTUB_FONT, else " +
                         std::string(shot::kDebianFontPath) + ")");
    shot->footer(
        "The picture is 80x25 cells of the font's glyphs (640x400 with an 8x16 font) in the\n"
        "16 PC colours; attribute bit 7 gives a bright background, and a shown cursor is\n"
        "drawn as an underline.\n"
        "Exit status: 0 written; 1 the dump is unreadable or malformed, or the PNG cannot\n"
        "be written; 2 the font cannot be loaded or the command line is wrong.");
    // The lambda holds its own reference to options, since parsing fills the fields after
    // add_shot_command has returned; status must likewise outlive the parse.
    shot->callback([options, status] { *status = take_shot(*options); });
}
