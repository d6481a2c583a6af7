// payload_builder_test.cpp: payload layout, insertion behind the relocation table, the
// minimal stub and its title constant.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/lzw_encode.hpp"
#include "lib/payload_builder.hpp"
#include "payload/format.hpp"
#include "support/test_support.hpp"

namespace {

// Reads a little-endian word with no bounds check, so both offset and offset + 1 must lie inside
// bytes; tests check sizes with ASSERT where a short result would break that.
uint16_t word_at(const std::vector<uint8_t>& bytes, size_t offset) {
    return load_u16le(bytes.data() + offset);
}

std::vector<uint8_t> bytes_of(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// An MZ program with relocations and a header with slack behind the table, as linkers
// write them: 3 paragraphs of header, 2 relocations at offset 30, 40 bytes of image.
std::vector<uint8_t> stub_with_relocations() {
    std::vector<uint8_t> stub(48 + 40, 0);
    stub[0] = 'M';
    stub[1] = 'Z';
    // The length words describe the whole file: 48 bytes of header and 40 of image make 88 bytes,
    // which fit in one page of 512.
    store_u16le(&stub[mz::kLastPageBytesWord], 88);
    store_u16le(&stub[mz::kPageCountWord], 1);
    store_u16le(&stub[mz::kRelocationCountWord], 2);
    store_u16le(&stub[mz::kHeaderParagraphsWord], 3);
    store_u16le(&stub[mz::kRelocationOffsetWord], 30);
    // Two relocations of 4 bytes fill offsets 30 to 37 with 0xA0 to 0xA7, so a lost or shifted
    // table byte shows up. Offsets 38 to 47 stay zero as the slack.
    for (int index = 0; index < 8; ++index)
        stub[30 + index] = static_cast<uint8_t>(0xA0 + index);
    // Image bytes count from 1 to 40 and are never zero, so they can't be mistaken for header
    // padding.
    for (int index = 0; index < 40; ++index)
        stub[48 + index] = static_cast<uint8_t>(index + 1);
    return stub;
}

// Several tests share this plan, and the layout test repeats its values as literals (-2, 3000,
// 500, 0x6000), so a change here has to be carried over there.
pack::PayloadPlan small_plan() {
    pack::PayloadPlan plan;
    plan.required_kb = -2;
    plan.default_dir = "C:\\DEMO";
    plan.variant_count = 2;
    plan.variant_name = {"Full", "Minimal", "", ""};
    plan.text = pack::build_text_block({{"welcome", {"Hello %!there", ""}}, {"dir", {"Into: %d"}}},
                                       {0, 1, 0, 0});
    // The last member is the marker: 1 makes the record a group header, 0 a file entry belonging
    // to that group.
    plan.revisions = {{0, 0, "DEMO 1.0", 1}, {5, 0xCBF43926, "A.TXT", 0}};
    pack::FileEntry text;
    text.name = "README.TXT";
    // Storage is left at its default for both files, which lets the layout test see the builder
    // choose: this run of one letter gets packed, the noise below gets stored.
    text.data = bytes_of(std::string(3000, 'a'));
    text.variant = 2;
    text.file_time = 0x6000;
    text.file_date = 0x1C61;
    pack::FileEntry random;
    random.name = "NOISE.BIN";
    // Noise comes from a formula and not from a random source, so SamePlanGivesSameBytes can build
    // the plan twice. The shift binds tighter than the XOR: index 1 gives 7919 >> 3 = 989, XOR 1 =
    // 988, low byte 0xDC.
    for (int index = 0; index < 500; ++index)
        random.data.push_back(static_cast<uint8_t>((index * 7919u) >> 3 ^ index));
    plan.files = {text, random};
    return plan;
}

// A section is 0xFF, its name and its lines, each string ended by a NUL. The second argument holds
// section numbers per variant, which come back as byte offsets into the block.
TEST(TextBlock, SectionsAreNulTerminatedStringsAndStartsPointAtHeaders) {
    pack::TextBlock text =
        pack::build_text_block({{"a", {"x", ""}}, {"bb", {}}, {"c", {"%k"}}}, {0, 1, 2, 7});
    // The literal is split after \xFF because a, b and c are hex digits and would be read as part
    // of the escape. The length 16 is passed because the text contains NULs.
    const std::string expected(
        "\xFF"
        "a\0x\0\0\xFF"
        "bb\0\xFF"
        "c\0%k\0",
        16);
    EXPECT_EQ(std::string(text.bytes.begin(), text.bytes.end()), expected);
    // The sections take 6, 4 and 6 bytes, so numbers 0, 1 and 2 become offsets 0, 6 and 10. Number
    // 7 names no section and becomes the block's size, 16.
    EXPECT_EQ(text.variant_text_start[0], 0);
    EXPECT_EQ(text.variant_text_start[1], 6);
    EXPECT_EQ(text.variant_text_start[2], 10);
    EXPECT_EQ(text.variant_text_start[3], 16);  // past the last section: finds nothing
}

// The bytes of a small payload as the format defines them, written out here rather than
// derived by the code under test: the install header's first words and default folder, and
// the one file's record, its data and the end record that close the payload.
TEST(BuildPayload, ASmallPayloadHasTheFormatsBytes) {
    pack::PayloadPlan plan;
    plan.required_kb = 5;
    plan.default_dir = "C:\\X";
    plan.text = pack::build_text_block({{"welcome", {"Hi"}}});
    pack::FileEntry file;
    file.name = "A.TXT";
    file.data = {'h', 'i'};
    file.storage = pack::Storage::stored;
    file.file_time = 0x6000;
    file.file_date = 0x1C61;
    plan.files = {file};
    std::string error;
    std::vector<uint8_t> payload = pack::build_payload(plan, nullptr, &error);
    ASSERT_EQ(error, "");

    const std::vector<uint8_t> head = {
        0x59, 0x19, 0x31, 0x64,  // the two magic words
        0x05, 0x00,              // required_kb
        0x0C, 0x00,              // text_size: FF "welcome" 00 "Hi" 00
        0x00, 0x00,              // revision_count
        'C',  ':',  '\\', 'X',  0x00,
    };
    ASSERT_GT(payload.size(), 356u + 58u);
    EXPECT_EQ(std::vector<uint8_t>(payload.begin(), payload.begin() + head.size()), head);
    // The file's record: size, stored size, the 13-byte name, packed, variant, reserved,
    // time, date; then its data, then the end record's 28 zeros.
    std::vector<uint8_t> tail = {0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00};
    const char name[13] = "A.TXT";
    tail.insert(tail.end(), name, name + sizeof name);
    tail.insert(tail.end(), {0x00, 0x00, 0x00, 0x00, 0x60, 0x61, 0x1C, 'h', 'i'});
    tail.insert(tail.end(), 28, 0x00);
    EXPECT_EQ(std::vector<uint8_t>(payload.end() - static_cast<long>(tail.size()), payload.end()),
              tail);
}

TEST(BuildPayload, HeaderFieldsAndElementsLieWhereTheLayoutSays) {
    pack::PayloadPlan plan = small_plan();
    pack::PayloadLayout layout;
    std::string error;
    std::vector<uint8_t> payload = pack::build_payload(plan, &layout, &error);
    ASSERT_TRUE(error.empty()) << error;

    InstallHeader header;
    // Offsets in the layout count from the start of the payload, not of an installer file, so they
    // can be added to payload.data() directly.
    decode_install_header(payload.data(), &header);
    EXPECT_EQ(header.magic, kInstallMagic);
    EXPECT_EQ(header.magic2, kInstallMagic2);
    EXPECT_EQ(header.required_kb, -2);
    // text_size holds the size before packing, although the block itself is written LZW packed.
    EXPECT_EQ(header.text_size, plan.text.bytes.size());
    EXPECT_EQ(header.revision_count, 2);
    EXPECT_STREQ(header.default_dir, "C:\\DEMO");
    EXPECT_EQ(header.variant_count, 2);
    EXPECT_EQ(header.variant_text_start[1], plan.text.variant_text_start[1]);
    EXPECT_STREQ(header.variant_name[1], "Minimal");
    EXPECT_EQ(header.variant_name[2][0], 0);

    // Packing the text again with the same encoder gives the expected bytes and also the length
    // needed to find the next element. The test is about placement, not about the encoding.
    std::vector<uint8_t> text_block =
        lzw_encode_block(plan.text.bytes.data(), plan.text.bytes.size());
    EXPECT_EQ(layout.text_block, install_header::kSize);
    EXPECT_TRUE(
        std::equal(text_block.begin(), text_block.end(), payload.begin() + layout.text_block));
    EXPECT_EQ(layout.revision_table, layout.text_block + text_block.size());
    // ASSERT, because both records are indexed below.
    ASSERT_EQ(layout.file_records.size(), 2u);

    FileRecord first;
    decode_file_record(payload.data() + layout.file_records[0], &first);
    EXPECT_EQ(first.size, 3000);
    EXPECT_EQ(first.packed, 1);  // a run packs far below its size
    EXPECT_LT(first.stored_size, 3000);
    EXPECT_STREQ(first.name, "README.TXT");
    EXPECT_EQ(first.variant, 2);
    EXPECT_EQ(first.file_time, 0x6000);
    EXPECT_EQ(first.file_date, 0x1C61);
    // Each record takes 28 bytes, its data follow at once, and the next record starts right behind
    // them with no padding.
    EXPECT_EQ(layout.file_records[1], layout.file_records[0] + 28 + first.stored_size);

    FileRecord second;
    decode_file_record(payload.data() + layout.file_records[1], &second);
    EXPECT_EQ(second.packed, 0);  // noise does not pack smaller: stored
    EXPECT_EQ(second.stored_size, 500);
    EXPECT_TRUE(std::equal(plan.files[1].data.begin(), plan.files[1].data.end(),
                           payload.begin() + layout.file_records[1] + 28));
    // A record of 28 zero bytes closes the list, and the payload ends with it.
    EXPECT_EQ(layout.end_record, layout.file_records[1] + 28 + 500);
    ASSERT_EQ(payload.size(), layout.end_record + 28u);
    for (size_t index = layout.end_record; index < payload.size(); ++index)
        EXPECT_EQ(payload[index], 0) << index;
}

TEST(BuildPayload, StorageIsHonouredAndPackedFilesArePiecesOf16384) {
    pack::PayloadPlan plan;
    plan.text = pack::build_text_block({{"welcome", {"x"}}});
    pack::FileEntry file;
    file.name = "BIG.DAT";
    // One byte more than 16384 is the smallest size that needs a second piece.
    file.data = bytes_of(std::string(16385, 'q'));
    file.storage = pack::Storage::packed;
    plan.files = {file};
    // The plan already holds its own copy of the entry, so changing storage here affects just the
    // second file. Both have the same data, which leaves storage as the difference between them.
    file.storage = pack::Storage::stored;
    plan.files.push_back(file);
    pack::PayloadLayout layout;
    std::string error;
    std::vector<uint8_t> payload = pack::build_payload(plan, &layout, &error);
    ASSERT_TRUE(error.empty()) << error;
    FileRecord packed, stored;
    decode_file_record(payload.data() + layout.file_records[0], &packed);
    decode_file_record(payload.data() + layout.file_records[1], &stored);
    // Each piece is a complete LZW block of its own, one for 16384 bytes and one for the last
    // byte. stored_size covers both, laid end to end.
    std::vector<uint8_t> expected = lzw_encode_block(file.data.data(), 16384);
    std::vector<uint8_t> last = lzw_encode_block(file.data.data() + 16384, 1);
    expected.insert(expected.end(), last.begin(), last.end());
    EXPECT_EQ(packed.packed, 1);
    EXPECT_EQ(static_cast<size_t>(packed.stored_size), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(),
                           payload.begin() + layout.file_records[0] + 28));
    EXPECT_EQ(stored.packed, 0);
    EXPECT_EQ(stored.stored_size, 16385);
}

// Both calls pass nullptr for the layout, which the builder accepts when the caller has no use for
// the offsets.
TEST(BuildPayload, SamePlanGivesSameBytes) {
    std::string error;
    EXPECT_EQ(pack::build_payload(small_plan(), nullptr, &error),
              pack::build_payload(small_plan(), nullptr, &error));
}

TEST(BuildPayload, RefusesBlocksTheDecoderCannotExpress) {
    std::string error;
    pack::PayloadPlan plan;
    // The first size past the limit of 65535 that the message names.
    plan.text.bytes.assign(65536, 'x');
    EXPECT_TRUE(pack::build_payload(plan, nullptr, &error).empty());
    EXPECT_NE(error.find("65535"), std::string::npos) << error;

    // A fresh plan with one byte of text removes the first failure, so the next refusal can come
    // from the revisions alone: 2979 are too many, 2978 still fit.
    plan = pack::PayloadPlan();
    plan.text.bytes.assign(1, 0);
    plan.revisions.resize(2979);
    EXPECT_TRUE(pack::build_payload(plan, nullptr, &error).empty());
    EXPECT_NE(error.find("2978"), std::string::npos) << error;
    plan.revisions.resize(2978);
    EXPECT_FALSE(pack::build_payload(plan, nullptr, &error).empty());
    // error still held the message of the refused call before this one, so success has to clear
    // it.
    EXPECT_TRUE(error.empty()) << error;
}

TEST(InsertPayload, GoesBehindTheRelocationTableAndTheImageFollowsOnAParagraph) {
    std::vector<uint8_t> stub = stub_with_relocations();
    std::vector<uint8_t> payload(100, 0x5A);
    std::string error;
    std::vector<uint8_t> out = pack::insert_payload(stub, payload, &error);
    ASSERT_TRUE(error.empty()) << error;
    // 30 + 8 bytes of header and table, 100 of payload: 138, padded to 144 (9 paragraphs).
    EXPECT_EQ(word_at(out, mz::kHeaderParagraphsWord), 9);
    ASSERT_EQ(out.size(), 144u + 40u);
    // The three comparisons leave out bytes 2 to 5, the length words, and 8 to 9, the header size.
    // Those words must change when the header grows; the rest of the header and the table must
    // not.
    EXPECT_TRUE(std::equal(stub.begin(), stub.begin() + 2, out.begin()));
    EXPECT_TRUE(std::equal(stub.begin() + 6, stub.begin() + 8, out.begin() + 6));
    EXPECT_TRUE(std::equal(stub.begin() + 10, stub.begin() + 38, out.begin() + 10));
    // The payload starts at 38, directly behind the table, so it takes over the stub's slack
    // instead of following it.
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), out.begin() + 38));
    for (size_t index = 138; index < 144; ++index)
        EXPECT_EQ(out[index], 0);
    EXPECT_TRUE(std::equal(stub.begin() + 48, stub.end(), out.begin() + 144));
    // 144 bytes of header and 40 of image make 184, still within one page.
    EXPECT_EQ(word_at(out, mz::kLastPageBytesWord), 184);
    EXPECT_EQ(word_at(out, mz::kPageCountWord), 1);
}

TEST(InsertPayload, LengthWordsForFullAndPartPages) {
    struct Case {
        size_t payload_bytes;
        uint16_t last_page_bytes;
        uint16_t pages;
    };
    // Minimal stub: table ends at 28, image of 64 bytes.
    const Case cases[] = {{420, 0, 1}, {421, 16, 2}, {1444, 0, 3}, {0, 92 + 4, 1}};
    // For 420 bytes the header is 28 + 420 = 448, and 64 of image make 512: one full page, written
    // as 0 bytes in the last page. One byte more pads the header to 464, so the file has 528
    // bytes: two pages, 16 bytes in the last.
    for (const Case& each : cases) {
        std::string error;
        std::vector<uint8_t> out = pack::insert_payload(
            pack::minimal_stub(), std::vector<uint8_t>(each.payload_bytes, 1), &error);
        ASSERT_TRUE(error.empty()) << error;
        EXPECT_EQ(out.size() % 16, 0u);
        EXPECT_EQ(word_at(out, mz::kLastPageBytesWord), each.last_page_bytes) << each.payload_bytes;
        EXPECT_EQ(word_at(out, mz::kPageCountWord), each.pages) << each.payload_bytes;
    }
}

TEST(InsertPayload, RefusesWhatItCannotSplice) {
    std::string error;
    std::vector<uint8_t> not_mz(64, 0);
    EXPECT_TRUE(pack::insert_payload(not_mz, {1, 2}, &error).empty());
    EXPECT_NE(error.find("MZ"), std::string::npos);

    std::vector<uint8_t> short_header = pack::minimal_stub();
    // 200 paragraphs claim a header of 3200 bytes, more than the whole stub has.
    store_u16le(&short_header[mz::kHeaderParagraphsWord], 200);
    EXPECT_TRUE(pack::insert_payload(short_header, {1}, &error).empty());

    std::vector<uint8_t> table_outside = pack::minimal_stub();
    // Three entries of 4 bytes behind offset 28 would end at 40, beyond the stub's header.
    store_u16le(&table_outside[mz::kRelocationCountWord], 3);
    EXPECT_TRUE(pack::insert_payload(table_outside, {1}, &error).empty());

    // The header counts at most 65535 paragraphs.
    std::vector<uint8_t> fits(65535u * 16 - 28);
    // The 28 bytes before the payload bring the header to exactly 65535 * 16 bytes, the largest
    // size its word can state. The byte added next would round it up to 65536 paragraphs.
    EXPECT_FALSE(pack::insert_payload(pack::minimal_stub(), fits, &error).empty()) << error;
    fits.push_back(0);
    EXPECT_TRUE(pack::insert_payload(pack::minimal_stub(), fits, &error).empty());
    EXPECT_NE(error.find("65535"), std::string::npos) << error;
}

// A finished installer is itself an MZ program and passes the checks on the header, so the refusal
// must come from noticing the payload it carries.
TEST(InsertPayload, RefusesAStubThatAlreadyCarriesAPayload) {
    std::string error;
    std::vector<uint8_t> installer = pack::build_installer(small_plan(), &error);
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_TRUE(pack::insert_payload(installer, {1, 2, 3}, &error).empty());
    EXPECT_NE(error.find("already"), std::string::npos) << error;
}

TEST(MinimalStub, IsAnMzProgramWithoutRelocationsEndingWithStatusZero) {
    std::vector<uint8_t> stub = pack::minimal_stub();
    // Makes the fixed header offsets read below lie inside the stub.
    ASSERT_GE(stub.size(), 32u);
    EXPECT_EQ(stub[0], 'M');
    EXPECT_EQ(stub[1], 'Z');
    EXPECT_EQ(word_at(stub, mz::kRelocationCountWord), 0);
    size_t image = word_at(stub, mz::kHeaderParagraphsWord) * 16u;
    // This formula holds while the last page is partly filled, as it is here; a full last page is
    // written as 0 and would come out 512 too small.
    size_t length =
        (word_at(stub, mz::kPageCountWord) - 1) * 512u + word_at(stub, mz::kLastPageBytesWord);
    EXPECT_EQ(length, stub.size());
    // CS:IP at the image's first byte: mov ax,4C00h; int 21h.
    EXPECT_EQ(word_at(stub, mz::kInstructionPointerWord), 0);
    EXPECT_EQ(word_at(stub, mz::kCodeSegmentWord), 0);
    const std::vector<uint8_t> exit_code = {0xB8, 0x00, 0x4C, 0xCD, 0x21};
    EXPECT_TRUE(std::equal(exit_code.begin(), exit_code.end(), stub.begin() + image));
    // A string built from iterators keeps the NULs, so the search for the marker covers the whole
    // stub.
    std::string all(stub.begin(), stub.end());
    size_t marker = all.find(title_block::kMarker);
    ASSERT_NE(marker, std::string::npos);
    // The title field starts 8 bytes after the start of the marker and is 40 characters wide,
    // blank until set_stub_title fills it.
    EXPECT_EQ(all.substr(marker + 8, 40), std::string(40, ' '));
}

TEST(StubTitle, IsCentredBehindTheMarkerAndNothingElseMoves) {
    struct Case {
        std::string title;
        std::string expected;  // the 40 characters
    };
    // With an odd number of spaces the extra one goes to the right: ABC leaves 37, split into 18
    // before and 19 behind.
    const Case cases[] = {
        {"", std::string(40, ' ')},
        {"AB", std::string(19, ' ') + "AB" + std::string(19, ' ')},
        {"ABC", std::string(18, ' ') + "ABC" + std::string(19, ' ')},
        {std::string(40, 'x'), std::string(40, 'x')},
    };
    for (const Case& each : cases) {
        std::vector<uint8_t> stub = pack::minimal_stub();
        std::vector<uint8_t> before = stub;
        std::string error;
        ASSERT_TRUE(pack::set_stub_title(&stub, each.title, &error)) << error;
        std::string all(stub.begin(), stub.end());
        size_t marker = all.find(title_block::kMarker);
        EXPECT_EQ(all.substr(marker + 8, 40), each.expected);
        EXPECT_EQ(stub.size(), before.size());
        // The bytes up to the title field, marker included, must stay as they were, so that the
        // field can be found again.
        EXPECT_TRUE(std::equal(stub.begin(), stub.begin() + marker + 8, before.begin()));
    }
    std::vector<uint8_t> stub = pack::minimal_stub();
    std::string error;
    // A title of 41 characters is refused, not cut to fit.
    EXPECT_FALSE(pack::set_stub_title(&stub, std::string(41, 'x'), &error));
    std::vector<uint8_t> no_marker(64, 0);
    EXPECT_FALSE(pack::set_stub_title(&no_marker, "x", &error));
    std::vector<uint8_t> two = pack::minimal_stub();
    // The second stub is a separate vector because inserting a vector's own range into itself is
    // undefined. Two markers leave it open which title is meant, so the call must fail.
    std::vector<uint8_t> again = pack::minimal_stub();
    two.insert(two.end(), again.begin(), again.end());
    EXPECT_FALSE(pack::set_stub_title(&two, "x", &error));
}

TEST(BuildInstaller, RunsHeadlessThroughInstubRunToTheWelcomeScreen) {
    test::TempDir dir;
    pack::PayloadPlan plan = small_plan();
    plan.variant_count = 0;
    std::string error;
    std::vector<uint8_t> installer = pack::build_installer(plan, &error);
    ASSERT_TRUE(error.empty()) << error;
    test::write_file(dir / "INSTALL.EXE", std::string(installer.begin(), installer.end()));
    // No keys: the run ends at the first key read, which is the welcome screen's.
    test::ProcessResult run =
        test::run_instub({"run", "--drive", "C=" + dir.path(), "--keys", "-", "--screen",
                          dir / "screen.txt", dir / "INSTALL.EXE"},
                         "");
    // The row is UTF-8 and each shade character takes 3 bytes. The search matches the last of the
    // 15 shades, so it is found at byte 14 * 3 = 42.
    std::string screen = test::read_file(dir / "screen.txt");
    // The message window starts in column 16, behind 15 shade characters.
    EXPECT_EQ(test::dump_row(screen, 6).find("\u2592Hello there "), 14 * 3) << run.err << screen;
    // Column 16 holds the H of Hello. The %! takes up no column, so the highlighted word starts 6
    // columns later, at 22.
    EXPECT_EQ(test::dump_attribute(screen, 16, 6), 0x1E);
    EXPECT_EQ(test::dump_attribute(screen, 22, 6), 0x1F);  // "%!" highlights the rest
}

}  // namespace
