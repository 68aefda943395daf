// The binding's loading and precondition paths; the library's answers are in ferrox_test.cpp.
#include "ombrix/native/binding.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "support/paths.h"

namespace ombrix::native {
namespace {

namespace fs = std::filesystem;

// An empty folder of its own, removed at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "ferrox-binding-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so path_ is taken from pattern only after
        // the call. If it fails, the constructor throws and the destructor never runs on an empty
        // path.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    // remove_all deletes a symlink itself and not its target, so the test that links to the real
    // C++ runtime leaves that library alone.
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

TEST(Binding, MissingLibraryNamesTheBuildTool) {
    const TempDir empty;
    try {
        open_library(empty.path());
        FAIL() << "opened a library in an empty folder";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("ferrox library not found (run ombrix/native/build_native)"),
                  std::string::npos)
            << e.what();
    }
}

// A loadable library without the entry points: the C++ runtime, already in the process.
TEST(Binding, MissingEntryPointIsNamed) {
    // RTLD_NOLOAD loads nothing: it returns a handle only if the library is already in the
    // process. That handle still counts as a reference, which the dlclose below gives back.
    void* runtime = dlopen("libstdc++.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!runtime) GTEST_SKIP() << "libstdc++ is not a shared library here";
    link_map* map = nullptr;
    ASSERT_EQ(dlinfo(runtime, RTLD_DI_LINKMAP, &map), 0);
    const TempDir dir;
    // l_name holds the path the runtime was loaded from. It belongs to the loader's own record, so
    // it is used before the handle is closed.
    fs::create_symlink(map->l_name, dir.path() / "libferrox.so");
    dlclose(runtime);
    try {
        open_library(dir.path());
        FAIL() << "resolved the entry points in the C++ runtime";
    } catch (const std::runtime_error& e) {
        // std::system_error derives from std::runtime_error, so a "not found" failure would land
        // here too; the entry point's name in the text tells the two apart.
        EXPECT_NE(std::string(e.what()).find("viterbi_decode"), std::string::npos) << e.what();
    }
}

TEST(Binding, UnloadableFileIsReported) {
    const TempDir dir;
    { std::ofstream(dir.path() / "libferrox.so") << "not a shared library"; }
    // The braces above close the stream, so the text is in the file before the loader opens it.
    EXPECT_THROW(open_library(dir.path()), std::runtime_error);
}

TEST(Binding, OpensTheBuiltLibraryByItsFolder) {
    const Entries e = open_library(test::native_dir());
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // 0xD64E is the bitwise complement of 0x29B1, the usual CCITT check value for these nine
    // digits with a start value of 0xFFFF.
    EXPECT_EQ(e.crc16_ccitt(digits, 9), 0xD64E);
}

TEST(Binding, LoadingAgainChangesNothing) {
    ASSERT_TRUE(loaded());
    const TempDir empty;
    EXPECT_NO_THROW(load(test::native_dir()));
    // An empty folder makes open_library throw, so the absence of an exception shows that a second
    // load keeps the library it has. The encoding below then shows that the entry points still
    // work.
    EXPECT_NO_THROW(load(empty.path()));
    const uint8_t one[] = {1};
    EXPECT_EQ(rs_encode(one)[0], 216);
}

TEST(Binding, WarmUpCallAnswer) {
    // One information bit and the six tail bits make 7 steps of four soft values, hence 28. All
    // are erasures, so nothing is compared and the bit comes out as 0.
    const std::vector<float> zeros(28, 0.0f);
    const ViterbiResult r = viterbi(zeros, 1);
    EXPECT_EQ(r.bits, std::vector<uint8_t>{0});
    EXPECT_EQ(r.errors, 0);
    EXPECT_EQ(r.compared, 0);
}

TEST(Binding, ShortSoftArrayIsRejectedBeforeTheCall) {
    const std::vector<float> soft(27, 1.0f);
    EXPECT_THROW(viterbi(soft, 1), std::invalid_argument);
    // Even zero information bits need the 24 values of the tail, so an empty span is too short.
    EXPECT_THROW(viterbi(std::span<const float>{}, 0), std::invalid_argument);
    const std::vector<float> enough(28, 1.0f);
    // The formula 4 * (nbits + 6) gives 20 for -1, which 28 values would satisfy, so a negative
    // count needs a check of its own.
    EXPECT_THROW(viterbi(enough, -1), std::invalid_argument);
}

// The decoder that writes into the caller's buffer decodes as the one that makes its own array,
// touches nothing beyond the decoded bits, and refuses a buffer too short before it calls.
TEST(Binding, DecodingIntoTheCallersBufferMatchesTheOwnArray) {
    for (const int nbits : {1, 8, 768, 2304}) {
        std::vector<uint8_t> info(static_cast<std::size_t>(nbits));
        for (std::size_t i = 0; i < info.size(); ++i)
            info[i] = static_cast<uint8_t>((i * 7 + i / 5) % 3 == 0);
        const std::vector<uint8_t> code = conv_encode(info);
        // Bit 0 becomes +1 and bit 1 becomes -1, and erasure wins where both patterns meet. The
        // smallest block has 28 values: 0, 13 and 26 are erased, 11 and 22 flipped, so even there
        // the error count is above zero.
        std::vector<float> soft(code.size());
        // Every 11th code bit flipped, every 13th erased: errors to count and correct.
        for (std::size_t i = 0; i < soft.size(); ++i)
            soft[i] = i % 13 == 0 ? 0.0f : ((code[i] != 0) != (i % 11 == 0) ? -1.0f : 1.0f);
        const ViterbiResult own = viterbi(soft, nbits);
        // Four guard bytes follow the decoded bits. 0xEE can't be a decoded bit, so any write past
        // nbits shows.
        std::vector<uint8_t> bits(info.size() + 4, 0xEE);
        const ViterbiCounts counts = viterbi_into(soft, nbits, bits);
        EXPECT_EQ(std::vector<uint8_t>(bits.begin(), bits.begin() + nbits), own.bits) << nbits;
        // Comparing with the input as well keeps two equal but wrong decodes from passing.
        EXPECT_EQ(own.bits, info) << nbits;
        EXPECT_EQ(std::vector<uint8_t>(bits.begin() + nbits, bits.end()), std::vector<uint8_t>(4, 0xEE));
        EXPECT_EQ(counts.errors, own.errors);
        EXPECT_EQ(counts.compared, own.compared);
        EXPECT_GT(counts.errors, 0);
    }
    // The 56 values are exactly enough for 8 bits, so the short buffer is the only reason to
    // refuse. The last call turns this round: a full buffer, but 55 values.
    const std::vector<float> soft(4 * (8 + 6), 1.0f);
    std::vector<uint8_t> short_bits(7, 0xEE);
    EXPECT_THROW(viterbi_into(soft, 8, short_bits), std::invalid_argument);
    EXPECT_EQ(short_bits, std::vector<uint8_t>(7, 0xEE));
    std::vector<uint8_t> bits(8);
    EXPECT_THROW(viterbi_into(std::span(soft).first(soft.size() - 1), 8, bits), std::invalid_argument);
}

// From the transmitted values alone the decoder decodes as from the whole block with the others
// erased, ignores surplus values, and refuses a mask, values or a buffer too short before it
// writes a bit.
TEST(Binding, PuncturedDecodingMatchesThePlacedValuesAndChecksItsSpans) {
    const int nbits = 768;
    std::vector<uint8_t> info(nbits);
    for (std::size_t i = 0; i < info.size(); ++i) info[i] = static_cast<uint8_t>((i * 5 + i / 3) % 4 == 0);
    const std::vector<uint8_t> code = conv_encode(info);
    std::vector<uint8_t> sent(code.size());
    std::vector<float> placed(code.size(), 0.0f), received;
    for (std::size_t i = 0; i < code.size(); ++i) {
        // Of every eight places 0, 1, 3, 4 and 5 are sent. The block has 4 * 774 = 3096 places, so
        // 1935 values are received.
        sent[i] = i % 4 < 2 || i % 8 == 3;
        if (!sent[i]) continue;
        placed[i] = (code[i] != 0) != (i % 17 == 0) ? -1.0f : 1.0f;
        received.push_back(placed[i]);
    }
    std::vector<uint8_t> want(nbits), got(nbits + 3, 0xEE);
    const ViterbiCounts whole = viterbi_into(placed, nbits, want);
    received.push_back(-1.0f);  // surplus
    const ViterbiCounts counts = viterbi_punctured_into(received, sent, nbits, got);
    // Without the surplus value the count is exact again, so that taking one more off below really
    // leaves too few.
    received.pop_back();
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + nbits), want);
    EXPECT_EQ(want, info);
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + nbits, got.end()), std::vector<uint8_t>(3, 0xEE));
    EXPECT_EQ(counts.errors, whole.errors);
    EXPECT_EQ(counts.compared, whole.compared);
    EXPECT_GT(counts.errors, 0);

    std::vector<uint8_t> untouched(nbits, 0xEE);
    // Each call breaks one condition and keeps the rest valid: the mask, the values and the buffer
    // are each one short in turn, then the bit count is negative. All share one buffer, checked
    // once at the end.
    EXPECT_THROW(viterbi_punctured_into(received, std::span(sent).first(sent.size() - 1), nbits, untouched),
                 std::invalid_argument);
    EXPECT_THROW(
        viterbi_punctured_into(std::span(received).first(received.size() - 1), sent, nbits, untouched),
        std::invalid_argument);
    EXPECT_THROW(viterbi_punctured_into(received, sent, nbits, std::span(untouched).first(nbits - 1)),
                 std::invalid_argument);
    EXPECT_THROW(viterbi_punctured_into(received, sent, -1, untouched), std::invalid_argument);
    EXPECT_EQ(untouched, std::vector<uint8_t>(nbits, 0xEE));
}

TEST(Binding, OverlongCodeWordIsRejectedUntouched) {
    // A Reed-Solomon word over GF(256) has at most 255 symbols, so 256 is the first length to
    // refuse.
    std::vector<uint8_t> word(256, 7);
    EXPECT_THROW(rs_decode(word), std::invalid_argument);
    EXPECT_EQ(word, std::vector<uint8_t>(256, 7));
}

TEST(Binding, RsDecodeCorrectsTheCallersArray) {
    std::vector<uint8_t> data(110);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 3);
    std::vector<uint8_t> word = data;
    const auto parity = rs_encode(data);
    word.insert(word.end(), parity.begin(), parity.end());
    const auto clean = word;
    word[3] ^= 0x55;
    word[100] ^= 0x01;
    // The result counts corrected bytes, not bits: 0x55 flips four bits and 0x01 flips one, yet
    // each is one error. The repair is made in the caller's own 120 bytes.
    EXPECT_EQ(rs_decode(word), 2);
    EXPECT_EQ(word, clean);
}

TEST(Binding, CheckWordsLeaveTheirInputAlone) {
    const std::string text = "123456789";
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    const std::array<uint8_t, 9> array{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // A vector and a std::array with the same nine bytes must give the same check words, whichever
    // container the caller passes.
    EXPECT_EQ(crc16(bytes), crc16(array));
    EXPECT_EQ(firecode(bytes), firecode(array));
    EXPECT_EQ(bytes, std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace
}  // namespace ombrix::native
