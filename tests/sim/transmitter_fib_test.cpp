#include <gtest/gtest.h>

#include <chrono>

#include "ombrix/sim/transmitter.h"
#include "sim/test_ensemble.h"

namespace ombrix::sim {
namespace {

using namespace std::chrono;

const UtcTime T0 = sys_days{2024y / March / 5} + 8h;

// CRC-16 of the FIB check word, bit by bit: polynomial 0x1021, preset 0xFFFF, result inverted.
std::uint16_t reference_crc(std::span<const std::uint8_t> data) {
    std::uint16_t reg = 0xFFFF;
    for (std::uint8_t byte : data)
        for (int b = 7; b >= 0; --b) {
            const bool feedback = ((reg >> 15) ^ (byte >> b)) & 1;
            reg = static_cast<std::uint16_t>(reg << 1);
            if (feedback) reg ^= 0x1021;
        }
    return static_cast<std::uint16_t>(~reg);
}

// A FIB's data field read back: its FIGs and where the end marker stands (30 when there is none).
struct ParsedFib {
    std::vector<Bytes> figs;
    std::size_t used = 0;
};

ParsedFib parse(const Fib& fib) {
    ParsedFib p;
    while (p.used < 30 && fib[p.used] != 0xFF) {
        const std::size_t len = 1 + (fib[p.used] & 0x1F);
        EXPECT_LE(p.used + len, 30u) << "FIG runs past the data field";
        if (p.used + len > 30) break;
        p.figs.emplace_back(fib.begin() + static_cast<std::ptrdiff_t>(p.used),
                            fib.begin() + static_cast<std::ptrdiff_t>(p.used + len));
        p.used += len;
    }
    return p;
}

bool is_fig0_0(const Bytes& f) { return f.size() >= 2 && (f[0] >> 5) == 0 && (f[1] & 0x1F) == 0; }

TEST(TransmitterFib, FirstFrameOfFibs) {
    const SimEnsemble ens({.services = test::four_services()});
    FibAssembler fa(ens);
    const std::vector<Fib> fibs = fa.fibs(12, 0, T0);
    ASSERT_EQ(fibs.size(), 12u);
    const std::vector<Bytes> cycle = ens.figs(0, T0);
    for (std::size_t k = 0; k < 12; ++k) {
        const ParsedFib p = parse(fibs[k]);
        ASSERT_FALSE(p.figs.empty()) << k;
        if (k % 3 == 0) {
            EXPECT_EQ(p.figs.front(), ens.figs(static_cast<int>(k / 3), T0).front()) << k;
        } else {
            EXPECT_FALSE(is_fig0_0(p.figs.front())) << k;
        }
    }
    // FIG 0/1 (18 bytes) fits behind FIG 0/0 (6 bytes).
    const ParsedFib first = parse(fibs[0]);
    ASSERT_GE(first.figs.size(), 2u);
    EXPECT_EQ(first.figs[1], cycle[1]);
}

// Invariants over many FIBs of many ensembles: layout, CRC and the strict carousel order.
struct FillCounts {
    int full = 0;          // 30 bytes of FIGs, no end marker
    int marker_only = 0;   // 29 bytes of FIGs and the end marker
    int closed_early = 0;  // end marker and zero bytes
};

void check_ensemble(const SimEnsemble& ens, FillCounts& counts) {
    FibAssembler fa(ens);
    const std::vector<Bytes> cycle = ens.figs(0, T0);
    const std::vector<Bytes> carousel(cycle.begin() + 1, cycle.end());
    std::vector<Bytes> sent;
    std::vector<Fib> all;
    int cif_count = 0;
    for (int call = 0; call < 6; ++call, cif_count += 4) {
        const std::vector<Fib> fibs = fa.fibs(12, cif_count, T0);
        ASSERT_EQ(fibs.size(), 12u);
        for (std::size_t k = 0; k < fibs.size(); ++k) {
            const Fib& fib = fibs[k];
            EXPECT_EQ(reference_crc(std::span(fib).first(30)), (fib[30] << 8) | fib[31]);
            const ParsedFib p = parse(fib);
            if (p.used == 30) {
                ++counts.full;
            } else {
                EXPECT_EQ(fib[p.used], 0xFF);
                for (std::size_t i = p.used + 1; i < 30; ++i) EXPECT_EQ(fib[i], 0) << i;
                ++(p.used == 29 ? counts.marker_only : counts.closed_early);
            }
            for (std::size_t i = 0; i < p.figs.size(); ++i) {
                const bool head_of_cif = i == 0 && k % 3 == 0;
                EXPECT_EQ(is_fig0_0(p.figs[i]), head_of_cif);
                if (head_of_cif)
                    EXPECT_EQ(p.figs[i], ens.figs(cif_count + static_cast<int>(k / 3), T0).front());
                else
                    sent.push_back(p.figs[i]);
            }
            all.push_back(fib);
        }
    }
    // Whole cycles in order, nothing lost or repeated.
    for (std::size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(sent[i], carousel[i % carousel.size()]) << i;
    // A FIB closed with room to spare could not have taken the next carousel FIG.
    std::size_t next = 0;
    for (const Fib& fib : all) {
        const ParsedFib p = parse(fib);
        for (const Bytes& f : p.figs)
            if (!is_fig0_0(f)) ++next;
        if (p.used < 29) {
            EXPECT_GT(carousel[next % carousel.size()].size(), 30 - p.used);
        }
    }
}

TEST(TransmitterFib, LayoutCrcAndCarouselOverManyEnsembles) {
    FillCounts counts;
    check_ensemble(SimEnsemble(), counts);
    check_ensemble(SimEnsemble({.services = test::four_services()}), counts);
    for (int n = 1; n <= 14; ++n) check_ensemble(SimEnsemble({.services = test::small_services(n)}), counts);
    // The cases at the edges of the fill rule all occurred.
    EXPECT_GT(counts.full, 0);
    EXPECT_GT(counts.marker_only, 0);
    EXPECT_GT(counts.closed_early, 0);
}

// A cycle generated in one call goes out with its own contents in later calls.
TEST(TransmitterFib, CarouselKeepsTheTimeOfItsCycle) {
    const SimEnsemble ens({.services = test::four_services()});
    FibAssembler fa(ens);
    fa.fibs(1, 0, T0);  // the cycle of T0 is in the queue now
    const std::vector<Fib> later = fa.fibs(12, 4, T0 + 1h);
    const Bytes fig0_10 = ens.figs(0, T0)[4];
    bool found = false;
    for (const Fib& fib : later)
        for (const Bytes& f : parse(fib).figs) found = found || f == fig0_10;
    EXPECT_TRUE(found);
}

TEST(TransmitterFib, AFigThatCannotBeBuiltFailsTheCall) {
    std::vector<SimService> services = test::small_services(1);
    services.front().subch_id = 64;  // wider than the SubChId field
    const SimEnsemble ens({.services = services});
    FibAssembler fa(ens);
    EXPECT_THROW(fa.fibs(12, 0, T0), std::out_of_range);
}

}  // namespace
}  // namespace ombrix::sim
