/*
 * Checks how a semicolon-separated transmitter list becomes a map from a main and sub code to the
 * transmitters on that code, and how that map is then queried and shared. Most tests hand bytes
 * straight to parse_tii_csv, which skips lines it can't use and may return an empty list.
 * parse_tii_file and load_tii_csv refuse a list without a transmitter, and load_tii_csv also
 * reports file system errors. Tests that write files use the temporary directory, with the process
 * id in the name so that parallel runs don't collide.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>

#include "hxcommon/files.h"
#include "ombrix/dsp/measure/measure.h"

namespace ombrix::dsp {
namespace {

struct NumCase {
    const char* text;
    std::optional<double> value;  // none: a format error
};

// One separator may be a point or a comma, so "52,0907" equals "52.0907". "1.234,5" holds both and
// "1,5," two commas, and neither is guessed at. Outer blanks are dropped, while an inner blank or
// a trailing letter is an error.
const NumCase NUM_CASES[] = {
    {"52.0907", 52.0907}, {"52,0907", 52.0907}, {"  -4.5 ", -4.5}, {"+3", 3.0},
    {"1e3", 1000.0},      {"7", 7.0},           {"", {}},          {"abc", {}},
    {"1.234,5", {}},      {"1,5,", {}},         {"+-1", {}},       {"1 2", {}},
    {"12a", {}},
};

TEST(TxListNumbers, DecimalPointOrComma) {
    for (const NumCase& c : NUM_CASES) {
        if (c.value)
            EXPECT_DOUBLE_EQ(parse_list_number(c.text), *c.value) << c.text;
        else
            EXPECT_THROW(parse_list_number(c.text), std::invalid_argument) << c.text;
    }
}

// The members are filled by position from ROW_CASES, so their order must match the rows there.
// Where code is empty, the members after it are not compared.
struct RowCase {
    const char* name;
    const char* text;
    std::optional<std::pair<int, int>> code;  // none: skipped
    std::string tx_name;
    std::string channel;
    std::optional<double> lat, lon;
};

// Pairs of rows fix the limits: 69;23 is accepted, while main 70 or sub 24 drops the row. Only a
// bad code or fewer than three fields loses a row; a bad coordinate clears both lat and lon and
// keeps the rest. In WhiteSpaceEverywhere " 03 " reads as 3, "12c" as "12C" and "52,1" as 52.1.
const RowCase ROW_CASES[] = {
    {"TwoFields", "12;3", {}, "", "", {}, {}},
    {"EmptyName", "12;3;", {{12, 3}}, "", "", {}, {}},
    {"WhiteSpaceEverywhere", " 12 ; 03 ; North ; 12c ; 52,1 ; 4.3 ", {{12, 3}}, "North", "12C", 52.1, 4.3},
    {"HighestCode", "69;23;x", {{69, 23}}, "x", "", {}, {}},
    {"PlusSign", "+5;1;x", {{5, 1}}, "x", "", {}, {}},
    {"MainTooLarge", "70;0;x", {}, "", "", {}, {}},
    {"SubTooLarge", "0;24;x", {}, "", "", {}, {}},
    {"Negative", "-1;0;x", {}, "", "", {}, {}},
    {"NotAnInteger", "5.0;1;x", {}, "", "", {}, {}},
    {"QuotedMain", "\"5\";1;x", {}, "", "", {}, {}},
    {"QuotedName", "5;1;\"Hill\"", {{5, 1}}, "\"Hill\"", "", {}, {}},
    {"FiveFields", "12;3;x;5C;52,1", {{12, 3}}, "x", "5C", {}, {}},
    {"EmptyLon", "12;3;x;5C;52,1;", {{12, 3}}, "x", "5C", {}, {}},
    {"LonNotANumber", "12;3;x;5C;52,1;abc", {{12, 3}}, "x", "5C", {}, {}},
    {"ThousandsAndComma", "12;3;x;5C;1.234,5;4", {{12, 3}}, "x", "5C", {}, {}},
    // Coordinates that name no place, whether no number or a number of no place, keep the row
    // without a position.
    {"LatHexadecimal", "12;3;x;5C;0x30;4", {{12, 3}}, "x", "5C", {}, {}},
    {"LatNotFinite", "12;3;x;5C;nan;4", {{12, 3}}, "x", "5C", {}, {}},
    {"LonInfinite", "12;3;x;5C;52;inf", {{12, 3}}, "x", "5C", {}, {}},
    {"BothNotFinite", "12;3;x;5C;nan;-inf", {{12, 3}}, "x", "5C", {}, {}},
    {"LatBeyondThePole", "12;3;x;5C;500;4", {{12, 3}}, "x", "5C", {}, {}},
    {"LatJustBeyondThePole", "12;3;x;5C;-90,001;4", {{12, 3}}, "x", "5C", {}, {}},
    {"LonBeyondTheDateLine", "12;3;x;5C;52;180.5", {{12, 3}}, "x", "5C", {}, {}},
    {"OutOfRangeBesideNotANumber", "12;3;x;5C;500;abc", {{12, 3}}, "x", "5C", {}, {}},
    {"PoleAndDateLine", "12;3;x;5C;-90;180", {{12, 3}}, "x", "5C", -90.0, 180.0},
    {"ExtraFieldsIgnored", "1;2;x;;1;2;zz;yy", {{1, 2}}, "x", "", 1.0, 2.0},
    {"Header", "MainId;SubId;name;channel;lat;lon", {}, "", "", {}, {}},
    {"Comment", "# list of 2024;;", {}, "", "", {}, {}},
};

class TxListRows : public ::testing::TestWithParam<RowCase> {};

// Each row is parsed as a whole file of one line without a line end, so the list holds either
// nothing or one code with one transmitter.
TEST_P(TxListRows, ReadAsTheRowSays) {
    const RowCase& c = GetParam();
    const TxList list = parse_tii_csv(c.text);
    if (!c.code) {
        EXPECT_TRUE(list.empty());
        return;
    }
    // These must be ASSERTs: the lines below dereference begin() and index element 0, which is
    // undefined on an empty container.
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(list.begin()->first, *c.code);
    ASSERT_EQ(list.begin()->second.size(), 1u);
    const Transmitter& tx = list.begin()->second[0];
    EXPECT_EQ(tx.name, c.tx_name);
    EXPECT_EQ(tx.channel, c.channel);
    // Optionals compare equal when both are empty or both hold the same value, so this also
    // catches a position that should be absent. The comparison has no tolerance: "52,1" must give
    // the same double as the literal 52.1.
    EXPECT_EQ(tx.lat, c.lat);
    EXPECT_EQ(tx.lon, c.lon);
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits or underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Rows, TxListRows, ::testing::ValuesIn(ROW_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TxListFile, LineEndsByteOrderMarkAndBadBytes) {
    // The literal is split after the byte-order mark because a hex escape takes every hex digit
    // that follows, and would swallow the "1" of the first row. The four rows end in CR LF, a lone
    // CR, LF and nothing, with an empty and a blank line between.
    const TxList list = parse_tii_csv(
        "\xEF\xBB\xBF"
        "1;1;Caf\xE9\r\n2;2;b\r3;3;c\n\n   \n4;4;d");
    ASSERT_EQ(list.size(), 4u);
    // The mark declares UTF-8, so the lone byte E9 becomes the replacement character U+FFFD and is
    // not read as the Latin-1 "é".
    EXPECT_EQ(list.at({1, 1})[0].name, "Caf\xEF\xBF\xBD");
    EXPECT_EQ(list.at({4, 4})[0].name, "d");
}

// The bytes of `text` in UTF-16 behind its byte-order mark.
std::string utf16(std::u16string_view text, bool big_endian) {
    // Neither mark contains a zero byte, so building the string from a C literal keeps both bytes.
    std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    // A character beyond the first plane arrives as two surrogate units, each written in the byte
    // order by itself: U+1F4FB is D83D DCFB, in little-endian the bytes 3D D8 FB DC.
    for (const char16_t unit : text) {
        const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        out += big_endian ? high : low;
        out += big_endian ? low : high;
    }
    return out;
}

// Lists from authorities come in the encodings of their tools; each reads "München".
TEST(TxListFile, EncodingsOfTheFile) {
    const std::string munich = "M\xC3\xBCnchen";
    // Without a mark, bytes that are not valid UTF-8 are read as Windows-1252, so FC gives "ü" and
    // 80 the euro sign; 81 is undefined there and gives U+FFFD. After a UTF-8 mark that fallback
    // is off, and FC gives U+FFFD too.
    const struct {
        const char* name;
        std::string bytes;
        std::string read;
    } cases[] = {
        {"UTF-8", "1;1;M\xC3\xBCnchen\n", munich},
        {"UTF-8 after its mark",
         "\xEF\xBB\xBF"
         "1;1;M\xC3\xBCnchen\n",
         munich},
        {"Latin-1", "1;1;M\xFCnchen\n", munich},
        {"Windows-1252 quotes", "1;1;\x84Hill\x93 \x80\n", "\xE2\x80\x9EHill\xE2\x80\x9C \xE2\x82\xAC"},
        {"Windows-1252 undefined byte", "1;1;a\x81\n", "a\xEF\xBF\xBD"},
        {"UTF-16 little-endian", utf16(u"1;1;M\u00FCnchen\r\n", false), munich},
        {"UTF-16 big-endian", utf16(u"1;1;M\u00FCnchen", true), munich},
        {"UTF-16 beyond the first plane", utf16(u"1;1;\U0001F4FB", false), "\xF0\x9F\x93\xBB"},
        {"UTF-16 with an odd last byte", utf16(u"1;1;x", false) + "A", "x\xEF\xBF\xBD"},
        {"UTF-8 mark before a Latin-1 byte",
         "\xEF\xBB\xBF"
         "1;1;M\xFCnchen",
         "M\xEF\xBF\xBDnchen"},
    };
    for (const auto& c : cases) {
        const TxList list = parse_tii_csv(c.bytes);
        ASSERT_EQ(list.count({1, 1}), 1u) << c.name;
        EXPECT_EQ(list.at({1, 1})[0].name, c.read) << c.name;
    }
}

// A list edited in two tools holds lines of each: every line is read in its own encoding.
TEST(TxListFile, EachLineInItsOwnEncoding) {
    const std::string zurich = "Z\xC3\xBCrich";
    // Placed in the seventh field, behind empty channel, lat and lon, so it lengthens the line
    // without changing the transmitter that is compared.
    const std::string long_name(5000, 'x');
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"UTF-8 then Windows-1252", "1;1;Z\xC3\xBCrich\n2;2;Z\xFCrich\n"},
        {"Windows-1252 then UTF-8", "2;2;Z\xFCrich\r\n1;1;Z\xC3\xBCrich"},
        {"long lines of each",
         "1;1;Z\xC3\xBCrich;;;;" + long_name + "\xC3\xBC\n2;2;Z\xFCrich;;;;" + long_name + "\xFC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TxList list = parse_tii_csv(c.bytes);
        // Stops before the lookups below, since at() throws on a code that was not read.
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list.at({1, 1})[0].name, zurich);
        EXPECT_EQ(list.at({2, 2})[0].name, zurich);
    }
}

// A line of millions of fields is read as far as a transmitter's fields go: the next line still
// counts, a name of megabytes keeps the fields after it, and a refusal shows the start of the line.
TEST(TxListFile, HugeLinesAreReadAsFarAsTheirFields) {
    const std::string semicolons(20u << 20, ';');
    // The line of 20,971,520 semicolons has empty code fields and is skipped, so the one
    // transmitter counted comes from the line after it.
    EXPECT_EQ(transmitter_count(parse_tii_csv(semicolons + "\n3;4;after")), 1u);
    EXPECT_EQ(parse_tii_csv("3;4;" + std::string(20u << 20, 'x') + ";12C").at({3, 4})[0].channel, "12C");
    try {
        // parse_tii_file throws where parse_tii_csv would return an empty list. The exception is
        // caught by hand because its message is examined.
        parse_tii_file("x" + semicolons);
        FAIL() << "a list of no transmitter is refused";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("Line 1 did not parse: x;;;"), std::string::npos);
    }
}

// A name is held to 100 characters, counted as characters rather than bytes; a longer one keeps
// 99 and ends in "…".
TEST(TxListFile, NamesAreBounded) {
    std::string umlauts;
    // Each "ü" takes two bytes, so this name of 100 characters is 200 bytes long; a limit counted
    // in bytes would cut it.
    for (int i = 0; i < 100; ++i) umlauts += "\xC3\xBC";
    std::string cut_umlauts;
    for (int i = 0; i < 99; ++i) cut_umlauts += "\xC3\xBC";
    const struct {
        std::string name;
        std::string kept;
    } cases[] = {
        {std::string(100, 'x'), std::string(100, 'x')},
        {std::string(101, 'x'), std::string(99, 'x') + "\u2026"},
        {std::string(8u << 19, 'x'), std::string(99, 'x') + "\u2026"},
        {umlauts, umlauts},
        {umlauts + "x", cut_umlauts + "\u2026"},
    };
    for (const auto& c : cases) {
        const TxList list = parse_tii_csv("1;1;" + c.name + ";12C;52;5\n");
        ASSERT_EQ(list.count({1, 1}), 1u) << c.name.size();
        EXPECT_EQ(list.at({1, 1})[0].name, c.kept) << c.name.size();
        // The fields behind the name must survive its cut, even after the name of 4 MiB.
        EXPECT_EQ(list.at({1, 1})[0].lat, 52.0);
    }
}

TEST(TxListFile, RepeatedCodesKeepFileOrder) {
    // Even the two identical rows stay separate entries: repeats are not merged.
    const TxList list = parse_tii_csv("7;7;first;5C\n7;7;second\n7;7;second\n");
    ASSERT_EQ(list.at({7, 7}).size(), 3u);
    EXPECT_EQ(list.at({7, 7})[0].name, "first");
}

// Six good rows, two of them on one code, are six transmitters on five codes.
TEST(TxListFile, CountsTransmittersNotCodes) {
    // The header and the row with main 70 are skipped. The rows left share code 1;1 twice and use
    // 2;1 to 5;1 once each, so size() gives 5 codes and transmitter_count 6.
    const TxList list = parse_tii_csv(
        "MainId;SubId;name;channel;lat;lon\n"
        "1;1;a;12B;52;5\n1;1;b;12B;52.1;5.1\n2;1;c\n3;1;d\n4;1;e\n5;1;f\n70;1;not a code\n");
    EXPECT_EQ(list.size(), 5u);
    EXPECT_EQ(transmitter_count(list), 6u);
    EXPECT_EQ(transmitter_count(parse_tii_csv("7;7;one\n7;7;two\n")), 2u);
    EXPECT_EQ(transmitter_count(TxList{}), 0u);
}

TEST(TxListFile, ErrorsOfTheFileSystemReachTheCaller) {
    const auto missing = std::filesystem::temp_directory_path() / "ombrix-no-such-list.csv";
    try {
        load_tii_csv(missing);
        FAIL() << "no error";
    } catch (const std::filesystem::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
        EXPECT_EQ(e.path1(), missing);
    }
    try {
        // A directory exists but can't be read as a list; it has its own error, distinct from the
        // not_regular expected of a FIFO or a device.
        load_tii_csv(std::filesystem::temp_directory_path());
        FAIL() << "no error";
    } catch (const std::filesystem::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::errc::is_a_directory);
    }
}

TEST(TxListFile, OnlyASmallRegularFileIsRead) {
    const auto folder = std::filesystem::temp_directory_path() / ("ombrix-lists-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // mkfifo fails if the name already exists, so the folder must not hold one from before; it is
    // removed at the end of the test.
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    {
        // The inner block closes the stream, so the whole file is on disk before it is loaded.
        std::ofstream huge(folder / "huge.csv", std::ios::binary);
        const std::string row = "12;3;North;12C;52,1;4.3\n";
        // A row is 24 bytes and the loop runs while the bytes written are at most 8,388,608, so
        // the file ends at 8,388,624 bytes, just 16 over the limit.
        for (std::size_t written = 0; written <= (8u << 20); written += row.size()) huge << row;
    }
    const struct {
        const char* name;
        std::filesystem::path path;
        std::error_code error;
    } cases[] = {
        {"FIFO without a writer", folder / "fifo", hx::files::ReadError::not_regular},
        {"endless device", "/dev/zero", hx::files::ReadError::not_regular},
        {"larger than 8 MiB", folder / "huge.csv", hx::files::ReadError::too_large},
    };
    for (const auto& c : cases) {
        // Loading runs on its own thread because opening a FIFO for reading can block until a
        // writer comes, which would hang the test. The lambda refers to c, which stays valid
        // because the future's destructor waits for the thread.
        auto loading = std::async(std::launch::async, [&] {
            try {
                load_tii_csv(c.path);
                // An empty error code equals none of the expected errors, so a load that succeeds
                // fails the comparison below.
                return std::error_code();
            } catch (const std::filesystem::filesystem_error& e) {
                // The user is told the limit a file is held to.
                if (e.code() == hx::files::ReadError::too_large) {
                    EXPECT_NE(std::string(e.what()).find("larger than 8 MiB"), std::string::npos) << e.what();
                }
                return e.code();
            }
        });
        if (loading.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
            // Lets a reader blocked on the FIFO go, so that the test ends.
            const int writer = ::open(c.path.c_str(), O_WRONLY | O_NONBLOCK);
            // A nonblocking open for writing fails at once if nobody is reading, so this can't
            // hang either. Closing the writer gives the reader an end of file.
            if (writer >= 0) ::close(writer);
            ADD_FAILURE() << c.name << ": loading blocks";
            continue;
        }
        EXPECT_EQ(loading.get(), c.error) << c.name;
    }
    std::filesystem::remove_all(folder);
}

TEST(TxListFile, LoadsAFile) {
    const auto path =
        std::filesystem::temp_directory_path() / ("ombrix-list-" + std::to_string(getpid()) + ".csv");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is loaded.
    std::ofstream(path, std::ios::binary) << "12;3;North;12C;52,1;4.3\n";
    const TxListPtr list = load_tii_csv(path);
    // Removed before the checks, so that a failed ASSERT leaves no file behind.
    std::filesystem::remove(path);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->at({12, 3})[0].lat, 52.1);
}

// A file of which no line is a transmitter is refused, with the format wanted and the first line
// that was not one; a file with one good line among bad ones is a list.
TEST(TxListFile, AFileWithoutATransmitterIsRefused) {
    const auto path =
        std::filesystem::temp_directory_path() / ("ombrix-list-" + std::to_string(getpid()) + ".csv");
    // Cut after 80 bytes, where "ä" would be split: before it.
    const std::string long_line = std::string(79, 'x') + "\xC3\xA4" + std::string(20, 'y');
    const std::string long_said = "Line 1 did not parse: " + std::string(79, 'x') + "\u2026";
    const struct {
        const char* name;
        std::string bytes;
        // For the long line this points into long_said, which must therefore outlive the table.
        const char* said;  // none: loaded
    } cases[] = {
        {"comma-separated", "MainId,SubId,Name\n\n 12,3,North,12C \n",
         "Line 3 did not parse: 12,3,North,12C"},
        {"a comment after the header", "MainId,SubId\n# Band III\n-1,3,x\n7,1,y\n",
         "Line 3 did not parse: -1,3,x"},
        {"a header only", "MainId;SubId;name;channel;lat;lon\n",
         "Line 1 did not parse: MainId;SubId;name;channel;lat;lon"},
        {"a row before the header", "12,3,North\nMainId,SubId\n", "Line 1 did not parse: 12,3,North"},
        {"blank lines before the first", "\r\n  \r\n12,3,North\r\n", "Line 3 did not parse: 12,3,North"},
        {"empty", "", "(the file holds no line)."},
        {"a long line", long_line, long_said.c_str()},
        {"one good line after a bad one", "a,b,c\n12;3;North\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Opening the stream truncates the file, so each case replaces the bytes of the one
        // before.
        std::ofstream(path, std::ios::binary) << c.bytes;
        try {
            const TxListPtr list = load_tii_csv(path);
            // Reached only when loading succeeds, which is right only for a case without a
            // message.
            EXPECT_EQ(c.said, nullptr);
            EXPECT_EQ(transmitter_count(*list), 1u);
        } catch (const std::invalid_argument& e) {
            ASSERT_NE(c.said, nullptr) << e.what();
            const std::string what = e.what();
            EXPECT_NE(what.find("MainId;SubId;name;channel;lat;lon"), std::string::npos) << what;
            EXPECT_NE(what.find("semicolons"), std::string::npos) << what;
            EXPECT_TRUE(what.ends_with(c.said)) << what;
        }
    }
    std::filesystem::remove(path);
}

TEST(TxLookup, ChannelThenAnyChannelThenFirst) {
    // The entry without a channel stands second on purpose: it must win over "five" by rule and
    // not by its place in the file.
    const TxList mixed = parse_tii_csv("9;1;five;5C\n9;1;any\n");
    // The channel is matched without regard to case: "5c" finds "5C".
    EXPECT_EQ(tx_lookup(&mixed, 9, 1, "5c")->name, "five");
    EXPECT_EQ(tx_lookup(&mixed, 9, 1, "12C")->name, "any");
    EXPECT_EQ(tx_lookup(&mixed, 9, 1, std::nullopt)->name, "any");
    const TxList two = parse_tii_csv("9;1;five;5C\n9;1;seven;7D\n");
    EXPECT_EQ(tx_lookup(&two, 9, 1, "7D")->name, "seven");
    // Nothing is listed on 12C and no entry lacks a channel, so the first row of the code is the
    // answer.
    EXPECT_EQ(tx_lookup(&two, 9, 1, "12C")->name, "five");
    EXPECT_EQ(tx_lookup(&two, 9, 1, std::nullopt)->name, "five");
    // A code that is not listed, an empty list and a null list all give a null pointer, so callers
    // must check the result.
    EXPECT_EQ(tx_lookup(&two, 9, 2, "7D"), nullptr);
    const TxList empty;
    EXPECT_EQ(tx_lookup(&empty, 9, 1, "7D"), nullptr);
    EXPECT_EQ(tx_lookup(nullptr, 9, 1, "7D"), nullptr);
}

TEST(SharedTxList, ReadersKeepTheSnapshotTheyLoaded) {
    SharedTxList shared;
    EXPECT_FALSE(shared.get());
    shared.set(std::make_shared<const TxList>(parse_tii_csv("1;1;old\n")));
    const TxListPtr held = shared.get();
    // set() replaces the pointer and leaves the old list untouched. The pointer in held shares
    // ownership, so the old list lives on while later calls of get() see the new one.
    shared.set(std::make_shared<const TxList>(parse_tii_csv("1;1;new\n2;2;x\n")));
    EXPECT_EQ(held->at({1, 1})[0].name, "old");
    EXPECT_EQ(shared.get()->size(), 2u);
}

}  // namespace
}  // namespace ombrix::dsp
