// name_shape_test.cpp: the one 8.3 check, as the installer and the packer read its answer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/names.hpp"
#include "lib/dos_names.hpp"
#include "payload/format.hpp"

namespace {

// Two tables of names drive these tests. The first puts each name into a fixed-size field and asks
// both file_name_shape and is_safe_file_name about it; the second hands strings to
// pack::check_dos_name and compares its verdict and its wording. Rows that break two rules at once
// pin which one is reported.
TEST(NameShape, SaysWhichRuleANameBreaksFirst) {
    const struct {
        const char* name;
        NameShape shape;
    } cases[] = {
        {"README.TXT", NameShape::plain},
        {"A", NameShape::plain},
        {"ABCDEFGH.ABC", NameShape::plain},
        {"", NameShape::empty},
        {"DIR\\FILE", NameShape::path_character},
        {"C:FILE", NameShape::path_character},
        {"A/B", NameShape::path_character},
        {"A B", NameShape::refused_character},
        {"A*", NameShape::refused_character},
        {"A\x7F", NameShape::refused_character},
        // Every character is looked at before the dots: a refused one wins over a second '.'.
        {"A.B.*", NameShape::refused_character},
        {"A.B.C", NameShape::not_8_3},
        {".", NameShape::not_8_3},
        {"..", NameShape::not_8_3},
        {".TXT", NameShape::not_8_3},
        {"ABCDEFGHI", NameShape::not_8_3},
        {"A.", NameShape::not_8_3},
        {"A.ABCD", NameShape::not_8_3},
        {"CON", NameShape::device},
        {"nul.txt", NameShape::device},
        {"LPT9.X", NameShape::device},
        {"COM0", NameShape::plain},
    };
    for (const auto& each : cases) {
        // The copy below leaves out the NUL, so the zeroed field supplies it; a row's name may
        // therefore have at most 12 characters.
        char field[kNameBytes] = {};
        std::memcpy(field, each.name, std::strlen(each.name));
        EXPECT_EQ(file_name_shape(field), each.shape) << '"' << each.name << '"';
        EXPECT_EQ(is_safe_file_name(field), each.shape == NameShape::plain) << each.name;
    }
    char full[kNameBytes];
    // The 13 characters fill the field and the literal's own NUL is left behind. The four-letter
    // extension would also break 8.3, but the missing NUL is what gets reported.
    std::memcpy(full, "ABCDEFGH.TXTX", kNameBytes);
    EXPECT_EQ(file_name_shape(full), NameShape::unterminated);
}

// The packer takes a name exactly when the installer would, and says why it does not.
TEST(NameShape, ThePackerRefusesForTheInstallersReason) {
    const struct {
        std::string name;
        const char* why;  // empty when taken
    } cases[] = {
        {"README.TXT", ""},
        {"", "is empty"},
        {"ABCDEFGHI.TXT",
         "is not a DOS 8.3 name: its name part ABCDEFGHI has 9 characters, over 8"},
        {"DIR\\FILE",
         "is not a DOS 8.3 name: it holds a path or drive (a file goes into the target folder "
         "itself, under a plain name)"},
        {"A*B", "is not a DOS 8.3 name: it holds a character DOS refuses in names"},
        {"A.B.*", "is not a DOS 8.3 name: it holds a character DOS refuses in names"},
        {std::string("AB\0C", 4),
         "is not a DOS 8.3 name: it holds a character DOS refuses in names"},
        {std::string("A:\0C", 4),
         "is not a DOS 8.3 name: it holds a path or drive (a file goes into the target folder "
         "itself, under a plain name)"},
        {"A.B.C", "is not a DOS 8.3 name: it has a second dot (one at most, before the extension)"},
        {"ABCDEFGHI", "is not a DOS 8.3 name: its name part ABCDEFGHI has 9 characters, over 8"},
        {"README.TEXT", "is not a DOS 8.3 name: its extension TEXT has 4 characters, over 3"},
        {"..", "is not a DOS 8.3 name"},
        {"aux.dat", "is not a DOS 8.3 name: AUX is a DOS device"},
    };
    for (const auto& each : cases) {
        std::string why;
        EXPECT_EQ(pack::check_dos_name(each.name, &why), std::string(each.why).empty())
            << each.name;
        EXPECT_EQ(why, each.why) << each.name;
    }
}

}  // namespace
