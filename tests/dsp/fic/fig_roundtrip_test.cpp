// The transmitter model's FIC, packed into FIBs by its assembler, decoded back into the ensemble
// model: two independent implementations of the FIG layouts have to agree.
#include <gtest/gtest.h>

#include <chrono>

#include "ombrix/dsp/fic/fig.h"
#include "ombrix/native/binding.h"
#include "ombrix/sim/transmitter.h"

namespace ombrix::dsp {
namespace {

using namespace std::chrono;

// The services differ in bit rate, protection, programme type and language, and their sub-channel
// numbers are not in ascending order, so a mix-up between entries shows. The last one sets no
// language, which covers the absent value.
sim::SimEnsemble sample_ensemble() {
    sim::SimEnsembleOptions o;
    o.eid = 0xE1C2;
    o.label = "Roundtrip Mux";
    o.short_label = "RtMux";
    o.ecc = 0xE1;
    // Counted in half hours: -3 is the -1.5 h of the description line tested below.
    o.lto = -3;
    o.services = {
        sim::SimService(0xC221, "Radio One", "One", 1, 96, {.pty = 10, .language = 9}),
        sim::SimService(0xC222, "Jazz & Blues", "Jazz", 5, 64,
                        {.protection = {1, 1}, .pty = 24, .language = 8}),
        sim::SimService(0xC223, "News 24", "News24", 2, 48, {.protection = {0, 0}, .pty = 1, .language = 15}),
        sim::SimService(0xC224, "Classic", "Clas", 9, 128, {.protection = {0, 3}, .pty = 14}),
    };
    return sim::SimEnsemble(o);
}

class FigRoundTrip : public ::testing::Test {
protected:
    void feed(int n, int cif_count) {
        for (const sim::Fib& fib : assembler.fibs(n, cif_count, utc)) {
            // The last two bytes of the 32-byte FIB hold the CRC over the first 30, high byte
            // first. The test works out the verdict itself and passes it on with the FIB.
            const bool crc_ok =
                native::crc16(std::span<const uint8_t>(fib.data(), 30)) == ((fib[30] << 8) | fib[31]);
            dec.feed_fib(fib, crc_ok);
        }
    }

    // Has to stay declared before the assembler: members are initialised in declaration order, and
    // the assembler is built from it.
    const sim::SimEnsemble sent = sample_ensemble();
    sim::FibAssembler assembler{sent};
    // The 250 ms part checks that the time survives to the millisecond; it comes back as 250000
    // microseconds.
    const sim::UtcTime utc = sys_days{2025y / March / 14} + 13h + 45min + 30s + 250ms;
    FigDecoder dec;
};

TEST_F(FigRoundTrip, TheDecodedModelIsTheTransmittedEnsemble) {
    feed(36, 100);
    const Ensemble& ens = dec.ens();
    EXPECT_EQ(dec.fib_ok(), 36);
    EXPECT_EQ(dec.fib_err(), 0);

    EXPECT_EQ(ens.eid, sent.eid);
    EXPECT_EQ(ens.label, sent.label);
    EXPECT_EQ(ens.short_label, sent.short_label);
    EXPECT_EQ(ens.ecc, sent.ecc);
    EXPECT_EQ(ens.lto, sent.lto);
    EXPECT_EQ(ens.inter_table, 1);
    EXPECT_EQ(ens.country(), "Romania");
    // Three FIBs share one CIF count. The last of the 36 has index 35, and 35 / 3 is 11, so the
    // count ends at 111.
    EXPECT_EQ(ens.cif_count, 100 + 35 / 3);
    ASSERT_TRUE(ens.datetime);
    EXPECT_EQ(*ens.datetime, (UtcDateTime{2025, 3, 14, 13, 45, 30, 250000}));

    ASSERT_EQ(ens.services.size(), sent.services.size());
    ASSERT_EQ(ens.subchannels.size(), sent.services.size());
    int total_cu = 0;
    // Walks the decoded services in step with the sent ones, which works because the map keeps the
    // order of first appearance. The size check above keeps the iterator from running past the
    // end.
    auto it = ens.services.begin();
    for (const sim::SimService& s : sent.services) {
        SCOPED_TRACE(s.label);
        EXPECT_EQ(it->first, static_cast<uint32_t>(s.sid));  // first-seen order
        const Service& got = it->second;
        ++it;
        EXPECT_EQ(got.label, s.label);
        EXPECT_EQ(got.short_label, s.short_label);
        EXPECT_EQ(got.pty, s.pty);
        EXPECT_EQ(got.language, s.language);
        ASSERT_EQ(got.components.size(), 1u);
        const Component& c = got.components[0];
        EXPECT_EQ(c.kind(), "DAB+");
        EXPECT_EQ(c.subch_id, s.subch_id);
        EXPECT_TRUE(c.primary);
        EXPECT_EQ(c.language, s.language);

        // The sub-channel is looked up by its number, since the order of that map is not compared
        // here.
        const Subchannel* sc = ens.subchannels.find(s.subch_id);
        ASSERT_NE(sc, nullptr);
        EXPECT_EQ(sc->start, s.start);
        EXPECT_EQ(sc->size, s.size);
        EXPECT_EQ(sc->form, "long");
        EXPECT_EQ(sc->option, s.option);
        EXPECT_EQ(sc->level, s.level);
        EXPECT_EQ(sc->bitrate(), s.bitrate);
        EXPECT_EQ(sc->prot_label(), s.prot.label);
        total_cu += s.size;
    }
    // The sum of the sub-channel sizes, taken from the sent side.
    EXPECT_EQ(ens.used_cu(), total_cu);

    // Announcement support travels for the first service only.
    EXPECT_EQ(ens.services.find(0xC221)->asu, 0x0016);
    EXPECT_EQ(ens.services.find(0xC221)->clusters, std::vector<int>{1});
    EXPECT_EQ(describe_fig(ens, 0, 18),
              std::vector<std::string>{"SId C221  clusters [1]  Road Traffic, Transport, News"});

    // One change per sub-channel, two per service (created, then its component list).
    EXPECT_EQ(ens.version, static_cast<int>(sent.services.size() * 3));
}

TEST_F(FigRoundTrip, RepeatedCyclesChangeNothingStructural) {
    feed(36, 0);
    const int version = dec.ens().version;
    // The first 36 FIBs cover CIF counts 0 to 11, so the second run carries on at 12. More
    // repetitions must not raise the version, or a listener to it would see changes that did not
    // happen.
    feed(72, 12);
    EXPECT_EQ(dec.ens().version, version);
    // FIG 0/0 comes once per group of three FIBs: 108 / 3 is 36.
    EXPECT_EQ(dec.ens().fig_log.find({0, 0})->count, (36 + 72) / 3);
}

TEST_F(FigRoundTrip, DescriptionLinesOfTheDecodedEnsemble) {
    feed(36, 0);
    const Ensemble& ens = dec.ens();
    const auto subchannels = describe_fig(ens, 0, 1);
    ASSERT_EQ(subchannels.size(), 4u);
    // 72 CU at 96 kbit/s is EEP 3-A, the result of leaving the protection of the first service at
    // its default.
    EXPECT_EQ(subchannels[0], "SubCh  1  start   0 CU  size  72 CU  EEP 3-A   96 kbit/s");
    EXPECT_EQ(describe_fig(ens, 1, 0), std::vector<std::string>{"EId E1C2  'Roundtrip Mux'  short 'RtMux'"});
    EXPECT_EQ(describe_fig(ens, 0, 9),
              std::vector<std::string>{"ECC E1  LTO -1.5 h  Int. table 1  (Romania)"});
    EXPECT_EQ(describe_fig(ens, 0, 10), std::vector<std::string>{"2025-03-14 13:45:30 UTC"});
    // The lines follow the order of the services, so index 1 is the second service and, below,
    // index 2 is the third.
    EXPECT_EQ(describe_fig(ens, 0, 17)[1], "SId C222  PTY 24 Jazz and Blues");
    EXPECT_EQ(describe_fig(ens, 0, 5)[2], "SId C223  French");
}

}  // namespace
}  // namespace ombrix::dsp
