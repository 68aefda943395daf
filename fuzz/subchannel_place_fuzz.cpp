// The sub-channel organisation from FIG 0/1 into the sub-channel decoders, as the receiver makes
// them: each non-empty unit is the data field of one FIG 0/1 (its entries, at most 28 bytes)
// sent in a FIB of its own, or, a unit of 30 bytes, the data bytes of a whole FIB of the next
// transmission frame (any FIGs: another ensemble's FIG 0/0 in two frames empties the model);
// after each, every sub-channel with a protection profile gets a decoder; one that only moved
// keeps its decoder at the new place, one whose sub-channel is gone ends. An empty unit is one
// CIF for every decoder, while they fit in MAX_CIF_WORK. At the end each decoder takes CIFs up to its
// first frame. The CIFs carry the all-zero code word, which every profile decodes without
// disagreement, so every decoder must hand out a frame once it holds enough of them, of the size
// its profile gives. A place or profile that does not fit must be refused with
// std::invalid_argument, and no two decoders may share a capacity unit: the FIG decoder refuses an
// organisation that overlaps or leaves the CIF.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "fuzz/support/checks.h"
#include "fuzz/support/units.h"
#include "ombrix/dsp/channel.h"
#include "ombrix/dsp/fic/fig.h"
#include "ombrix/dsp/receiver/receiver.h"
#include "ombrix/sim/transmitter.h"

namespace {

using namespace ombrix::dsp;

// The FIB data field, after the FIG header and the FIG 0 type byte.
constexpr std::size_t MAX_ENTRIES = 28;
// The data bytes of a FIB, before its CRC.
constexpr std::size_t FIB_DATA = FicDecoder::FIB_BYTES - 2;

// The work of the CIFs that the empty units feed, in capacity units decoded: each CIF costs every
// decoder a Viterbi decoding in proportion to its size, and 64 sub-channels over the whole CIF
// took minutes under the sanitizers with a few thousand empty units; 32 CIFs still took over 20 s
// there, so CIFs alone are no measure. The budget is twice the interleaving depth of one
// sub-channel over the whole CIF: dozens of CIFs for a few small sub-channels to fill up and move
// in between. The fill at the end comes on top, a few seconds at most.
constexpr long MAX_CIF_WORK = 2L * SubchannelDecoder::TI_DEPTH * CIF_CUS;

struct Placed {
    SubchannelKey key;
    SubchannelDecoder dec;
    int bytes;  // of a logical frame
};

// Positive soft bits stand for 0.
const std::vector<float>& zero_codeword_cif() {
    static const std::vector<float> cif(CIF_BITS, 1.0f);
    return cif;
}

void feed_fig0_1(FigDecoder& figs, std::span<const uint8_t> entries) {
    std::array<uint8_t, FicDecoder::FIB_BYTES> fib;
    fib.fill(0xFF);  // the end marker, and padding after it
    const ombrix::sim::Bytes fig = ombrix::sim::fig0(1, entries.first(std::min(entries.size(), MAX_ENTRIES)));
    std::copy(fig.begin(), fig.end(), fib.begin());
    figs.feed_fib(fib, true);
}

// The receiver's rule (follow_organisation): a decoder lives on while its sub-channel keeps size
// and protection, and moves with it; any other change, or a place it refuses, ends it.
void feed_whole_fib(FigDecoder& figs, std::span<const uint8_t> data) {
    std::array<uint8_t, FicDecoder::FIB_BYTES> fib{};
    std::copy(data.begin(), data.end(), fib.begin());
    figs.next_frame();
    figs.feed_fib(fib, true);
}

void place(const Ensemble& ens, std::map<int, Placed>& decoders) {
    std::erase_if(decoders, [&](const auto& d) { return !ens.subchannels.contains(d.first); });
    for (const auto& [id, sc] : ens.subchannels) {
        if (!sc.protection) {
            decoders.erase(id);
            continue;
        }
        const SubchannelKey key = sc.key();
        if (const auto it = decoders.find(id); it != decoders.end()) {
            if (follow_organisation(it->second.dec, it->second.key, key)) {
                ombrix::fuzz::require(it->second.dec.start() == key.start, "decoder at its place");
                continue;
            }
            decoders.erase(it);
        }
        try {
            decoders.emplace(id, Placed{key, SubchannelDecoder(id, sc.start, sc.size, *sc.protection),
                                        sc.protection->info_bits / 8});
        } catch (const std::invalid_argument&) {
        }
    }
    std::vector<bool> taken(CIF_CUS, false);
    for (const auto& [id, placed] : decoders) {
        ombrix::fuzz::require(placed.dec.start() >= 0 && placed.dec.size() > 0 &&
                                  placed.dec.start() + placed.dec.size() <= CIF_CUS,
                              "decoder within the CIF");
        for (int cu = placed.dec.start(); cu < placed.dec.start() + placed.dec.size(); ++cu) {
            ombrix::fuzz::require(!taken[cu], "decoders on units of their own");
            taken[cu] = true;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FigDecoder figs(nullptr, {[] { return 0.0; }, [] { return 0.0; }});
    std::map<int, Placed> decoders;
    long cif_work = 0;
    ombrix::fuzz::for_each_unit(std::span(data, size), [&](std::span<const uint8_t> unit) {
        if (!unit.empty()) {
            if (unit.size() == FIB_DATA)
                feed_whole_fib(figs, unit);
            else
                feed_fig0_1(figs, unit);
            place(figs.ens(), decoders);
            return;
        }
        long cost = 0;
        for (const auto& [id, placed] : decoders) cost += placed.dec.size();
        if (cif_work + cost > MAX_CIF_WORK) return;
        cif_work += cost;
        for (auto& [id, placed] : decoders) {
            const auto frame = placed.dec.push_cif(zero_codeword_cif());
            if (frame)
                ombrix::fuzz::require(frame->size() == static_cast<std::size_t>(placed.bytes), "frame size");
        }
    });
    for (auto& [id, placed] : decoders) {
        std::optional<std::span<const uint8_t>> frame;
        for (int c = 0; c < SubchannelDecoder::TI_DEPTH && !frame; ++c)
            frame = placed.dec.push_cif(zero_codeword_cif());
        ombrix::fuzz::require(frame.has_value(), "a frame once the decoder is filled");
        ombrix::fuzz::require(frame->size() == static_cast<std::size_t>(placed.bytes), "frame size");
    }
    return 0;
}
