// Random and corrupted FIBs that still carry a good CRC: the decoder must neither crash nor read
// out of bounds (the sanitizer build checks that), and the model must stay within its caps.
#include <gtest/gtest.h>

#include <random>

#include "dsp/fic/fig_test_support.h"
#include "ombrix/dsp/fic/fig.h"
#include "ombrix/native/binding.h"

namespace ombrix::dsp {
namespace {

using namespace figtest;

// Writes the CRC of the 30 data bytes, so that the FIB passes as received without error.
Bytes with_good_crc(Bytes fib) {
    // Random FIBs arrive with 30 bytes and need room for the CRC. The checksum goes in high byte
    // first, the order in which crc_matches reads it back, so the two must change together.
    fib.resize(32);
    const uint16_t crc = native::crc16(std::span<const uint8_t>(fib.data(), 30));
    fib[30] = static_cast<uint8_t>(crc >> 8);
    fib[31] = static_cast<uint8_t>(crc);
    return fib;
}

// Needs at least 32 bytes. Its result becomes the CRC flag of feed_fib, so a mistake in
// with_good_crc would show up as a nonzero fib_err at the end of a run.
bool crc_matches(const Bytes& fib) {
    return native::crc16(std::span<const uint8_t>(fib.data(), 30)) == ((fib[30] << 8) | fib[31]);
}

// Well-formed FIBs touching every handler, the seeds for bit flips.
std::vector<Bytes> seed_fibs() {
    const Bytes label = label_block("Seed Label", 0xFF00);
    // Order matters: FIG 0/2 in the second FIB creates services C221 and C222, and later FIGs such
    // as 0/18 only add to a service that is already known. Likewise 0/8 must precede the component
    // label in 1/4, which refers to the SCIdS that 0/8 assigns. The SIds, sub-channel numbers and
    // SCId 0x20 are therefore shared between the entries and cannot be changed one at a time.
    return {
        fib_of({fig0(0, {0xE1, 0xC2, 0x12, 0x34}),
                fig0(1, BitWriter().put(6, 1).put(10, 0).put(1, 0).put(1, 0).put(6, 10).done()),
                fig0(1, BitWriter().put(6, 2).put(10, 40).put(1, 1).put(3, 0).put(2, 2).put(10, 36).done())}),
        fib_of({fig0(2, cat({service_entry(0xC221, {{0, 63, 1, true}, {3, 0x20, 0, false}}),
                             service_entry(0xC222, {{1, 60, 2, true}})})),
                fig0(3, BitWriter()
                            .put(12, 0x20)
                            .put(3, 0)
                            .put(1, 1)
                            .put(1, 0)
                            .put(1, 0)
                            .put(6, 60)
                            .put(6, 2)
                            .put(10, 5)
                            .put(16, 0)
                            .done())}),
        fib_of({fig0(8, BitWriter()
                            .put(16, 0xC221)
                            .put(1, 1)
                            .put(3, 0)
                            .put(4, 1)
                            .put(1, 0)
                            .put(1, 0)
                            .put(6, 1)
                            .put(8, 0)
                            .done()),
                fig0(5, {0x01, 0x08, 0x80, 0x20, 0x09}), fig0(9, {0x23, 0xE0, 0x01}),
                fig0(10, BitWriter()
                             .put(1, 0)
                             .put(17, 60676)
                             .put(3, 1)
                             .put(5, 13)
                             .put(6, 45)
                             .put(6, 30)
                             .put(10, 250)
                             .done())}),
        fib_of(
            {fig0(
                 13,
                 BitWriter().put(16, 0xC221).put(4, 0).put(4, 1).put(11, 2).put(5, 2).put(16, 0xABCD).done()),
             fig0(14, {0x05}), fig0(17, {0xC2, 0x21, 0x80, 0x0A}),
             fig0(18, BitWriter().put(16, 0xC221).put(16, 0x11).put(5, 0).put(3, 1).put(8, 7).done())}),
        fib_of({fig0(19, BitWriter().put(8, 7).put(16, 0x11).put(1, 1).put(1, 1).put(6, 1).put(8, 0).done()),
                fig0(21, {0x00, 0x07, 0xE1, 0xC3, 0x03, 0xF8, 0x37, 0x82, 0x00}),
                fig0(24, BitWriter().put(16, 0xC299).put(4, 0).put(4, 1).put(16, 0xE1C5).done())}),
        fib_of({fig1(0, cat({{0xE1, 0xC2}, label})), fig(2, {0x00, 0xE1, 0xC2, 0x00, 0x00, 0x00, 'A'})}),
        fib_of({fig1(1, cat({{0xC2, 0x21}, label}), 15), fig(2, {0x11, 0xC2, 0x21, 'c'})}),
        fib_of({fig1(5, cat({{0xE0, 0x12, 0x34, 0x56}, label}), 6)}),
        fib_of({fig1(4, cat({{0x01, 0xC2, 0x21}, label}))}),
    };
}

// Everything a reader can ask of the model, so that reading a model built from garbage is covered too.
void read_everything(const FigDecoder& dec) {
    const Ensemble& ens = dec.ens();
    EXPECT_LE(ens.services.size(), MAX_SERVICES);
    EXPECT_LE(ens.frequencies.size(), MAX_FREQUENCIES);
    EXPECT_LE(ens.oe_services.size(), MAX_OE_SERVICES);
    // A sub-channel number has 6 bits, so 64 is the most that distinct numbers can reach.
    EXPECT_LE(ens.subchannels.size(), 64u);
    // Covers each value of a 3-bit type and a 5-bit extension, including pairs without a
    // description. The returned text is dropped, since only the reading of the model is being
    // exercised.
    for (int type = 0; type < 8; ++type)
        for (int ext = 0; ext < 32; ++ext) describe_fig(ens, type, ext);
    for (const auto& [sid, s] : ens.services) {
        s.name();
        s.primary();
        for (const Component& c : s.components) c.kind();
    }
    for (const auto& [id, sc] : ens.subchannels) {
        sc.bitrate();
        sc.prot_label();
    }
    ens.country();
    ens.used_cu();
}

TEST(FigFuzz, RandomFibsWithAGoodCrc) {
    // A fixed seed repeats the same generator sequence on each run, so a failure can be
    // reproduced.
    std::mt19937 rng(20261217);
    std::uniform_int_distribution<int> byte(0, 255);
    // One decoder takes the whole run, so that entries pile up and the size caps come under
    // pressure.
    FigDecoder dec;
    for (int n = 0; n < 20000; ++n) {
        Bytes fib(30);
        // Odd rounds are pure noise, even rounds have a FIG structure that gets past the header
        // and into the handlers.
        if (n % 2) {
            for (uint8_t& b : fib) b = static_cast<uint8_t>(byte(rng));
        } else {
            // Plausible FIG headers with random lengths and random bodies.
            std::size_t i = 0;
            while (i < 30) {
                const int type = byte(rng) % 3;
                const int length = 1 + byte(rng) % 29;
                // The type sits in the top three bits and the length in the low five: type 1 with
                // length 5 gives 0x25.
                fib[i++] = static_cast<uint8_t>((type << 5) | length);
                // The body stops at the end of the FIB while the header keeps its length. A header
                // at byte 20 that announces 15 bytes gets only 9, which tests the bounds check on
                // the last FIG.
                for (int k = 0; k < length && i < 30; ++k) fib[i++] = static_cast<uint8_t>(byte(rng));
            }
        }
        const Bytes good = with_good_crc(fib);
        dec.feed_fib(good, crc_matches(good));
        if (n % 1000 == 0) read_everything(dec);
    }
    // Zero errors shows that the FIBs were accepted as good; rejected ones would have left the
    // handlers untested.
    EXPECT_EQ(dec.fib_err(), 0);
    read_everything(dec);
}

TEST(FigFuzz, TheSeedsReachEveryHandler) {
    FigDecoder dec;
    for (const Bytes& seed : seed_fibs()) dec.feed_fib(seed, true);
    const Ensemble& ens = dec.ens();
    EXPECT_EQ(ens.eid, 0xE1C2);
    EXPECT_EQ(ens.subchannels.size(), 2u);
    // Two services come from 0/2, and the third, E0123456, is created by its label in 1/5.
    EXPECT_EQ(ens.services.size(), 3u);
    EXPECT_EQ(ens.label, "Seed Label");
    EXPECT_EQ(ens.label_ext, "A");
    EXPECT_TRUE(ens.datetime);
    EXPECT_EQ(ens.frequencies.size(), 1u);
    EXPECT_EQ(ens.oe_services.size(), 1u);
    EXPECT_EQ(ens.clusters.size(), 1u);
    // The seeds hold 22 FIGs, but 0/1 occurs twice and the log has one entry per type and
    // extension, so 21 remain. A seed for a further handler raises this number.
    EXPECT_EQ(ens.fig_log.size(), 21u);
    const Service& s = *ens.services.find(0xC221);
    EXPECT_EQ(s.pty, 10);
    // FIG 0/5 gives language 8 to sub-channel 1, which the primary component uses, and 9 to SCId
    // 0x20. The service must take the value of its primary.
    EXPECT_EQ(s.language, 8);
    EXPECT_EQ(s.components[0].user_apps.size(), 1u);
    // The label names SCIdS 1, which 0/8 tied to sub-channel 1 and so to this component.
    EXPECT_EQ(s.components[0].label, "Seed Label");
    // 0/2 gives a packet component no sub-channel; the number 2 arrives through 0/3.
    EXPECT_EQ(s.components[1].subch_id, 2);
}

TEST(FigFuzz, BitFlippedFibsWithAGoodCrc) {
    std::mt19937 rng(417);
    const std::vector<Bytes> seeds = seed_fibs();
    // Flips stay within the 30 data bytes, because the CRC is written afresh afterwards.
    std::uniform_int_distribution<std::size_t> pick(0, seeds.size() - 1), bit(0, 30 * 8 - 1);
    std::uniform_int_distribution<int> flips(1, 8);
    FigDecoder dec;
    for (int n = 0; n < 30000; ++n) {
        Bytes fib = seeds[pick(rng)];
        for (int k = flips(rng); k > 0; --k) {
            const std::size_t b = bit(rng);
            // Bit 0 is the top bit of the first byte: b = 10 selects byte 1 and mask 0x20. The
            // same bit may be drawn twice, which restores it.
            fib[b / 8] ^= static_cast<uint8_t>(0x80 >> (b % 8));
        }
        const Bytes good = with_good_crc(fib);
        dec.feed_fib(good, crc_matches(good));
        if (n % 1000 == 0) read_everything(dec);
    }
    EXPECT_EQ(dec.fib_err(), 0);
    read_everything(dec);
}

TEST(FigFuzz, TruncatedFibsAreWalkedOnlyAsFarAsTheyGo) {
    FigDecoder dec;
    for (const Bytes& seed : seed_fibs())
        for (std::size_t len = 0; len <= seed.size(); ++len) {
            // Built anew for each length, because shrinking a longer vector would keep its
            // capacity and could hide a read past the end from the sanitizer.
            const Bytes cut(seed.begin(),
                            seed.begin() + static_cast<std::ptrdiff_t>(len));  // exact heap size
            // The CRC flag is passed as true although the cut FIB has lost its checksum; otherwise
            // the FIGs would not be walked.
            dec.feed_fib(cut, true);
        }
    read_everything(dec);
}

}  // namespace
}  // namespace ombrix::dsp
