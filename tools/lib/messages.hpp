// messages.hpp: the one form of every error and warning line the instub commands print.
//
// A line about a file begins with the file: "FILE:LINE: what" for a place in a text file
// (a manifest, texts file, key script or screen dump), "FILE: offset N: what" for a place
// in an installer, "FILE: what" for the whole file. Any other line begins with the
// command, "instub COMMAND: what". Warnings put "warning: " before the what.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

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

// The edits (insertions, deletions, changes of one character) that turn from into to.
inline size_t edit_distance(const std::string& from, const std::string& to) {
    std::vector<size_t> row(to.size() + 1);
    for (size_t index = 0; index <= to.size(); ++index)
        row[index] = index;
    for (size_t outer = 1; outer <= from.size(); ++outer) {
        size_t diagonal = row[0];
        row[0] = outer;
        for (size_t inner = 1; inner <= to.size(); ++inner) {
            size_t above = row[inner];
            size_t change = diagonal + (from[outer - 1] == to[inner - 1] ? 0 : 1);
            row[inner] = std::min({above + 1, row[inner - 1] + 1, change});
            diagonal = above;
        }
    }
    return row[to.size()];
}

// The candidate a misspelt word most likely meant (at most two edits away, and fewer than
// the word has characters, or the same but for case), or empty.
template <typename Candidates>
std::string nearest_word(const std::string& word, const Candidates& candidates) {
    std::string lower = word;
    for (char& each : lower)
        if (each >= 'A' && each <= 'Z') each = static_cast<char>(each + 32);
    std::string nearest;
    size_t best = 3;
    for (const auto& candidate : candidates) {
        std::string each(candidate);
        size_t distance = lower == each ? 0 : edit_distance(word, each);
        if (distance < best && distance < word.size()) {
            best = distance;
            nearest = each;
        }
    }
    return nearest;
}

}  // namespace messages
