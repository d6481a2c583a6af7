// messages.hpp: the one form of every error and warning line the instub commands print.
//
// A line about a file begins with the file: "FILE:LINE: what" for a place in a text file
// (a manifest, texts file, key script or screen dump), "FILE: offset N: what" for a place
// in an installer, "FILE: what" for the whole file. Any other line begins with the
// command, "instub COMMAND: what". Warnings put "warning: " before the what.
#pragma once

#include <string>

namespace messages {

// "FILE:N: what" from a parser's "line N: what" (any other text: "FILE: text").
inline std::string at_file_line(const std::string& file, const std::string& parser_error) {
    if (parser_error.compare(0, 5, "line ") == 0) {
        size_t colon = parser_error.find(':', 5);
        if (colon != std::string::npos && colon > 5 &&
            parser_error.find_first_not_of("0123456789", 5) == colon)
            return file + ":" + parser_error.substr(5, colon - 5) + parser_error.substr(colon);
    }
    return file + ": " + parser_error;
}

}  // namespace messages
