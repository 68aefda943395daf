// The channel decoding of demodulated frames from their soft bits: the FIC into FIBs (which go on
// to the FIG decoder, as the receiver does with those whose CRC holds) and one MSC sub-channel
// through de-interleaving, de-puncturing, Viterbi and energy dispersal into logical frames, which
// a DAB+ superframe layer and a PAD decoder take, as the audio path does.
// The first byte picks the sub-channel's protection: with its top bit set UEP table index
// (byte & 63), else EEP set A (bit 6 clear) at 8 x (1 + (byte & 15)) kbit/s or set B at
// 32 x (1 + (byte & 3)) kbit/s, level (byte >> 4) & 3. The second byte places it in the CIF
// (taken modulo the places left). Then come frames, each the FIC's soft bits (3 x 3072) and the
// sub-channel's soft bits of each of the four CIFs, one signed byte a bit (positive for 0); the
// rest of every CIF is erased. A frame cut short by the input's end is not decoded.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "fuzz/support/checks.h"
#include "ombrix/dsp/channel.h"
#include "ombrix/dsp/msc/dabplus.h"
#include "ombrix/dsp/fic/fig.h"
#include "ombrix/dsp/pad/pad.h"
#include "ombrix/dsp/params.h"
#include "ombrix/dsp/tables.h"

namespace {

namespace d = ombrix::dsp;
using ombrix::fuzz::require;

constexpr std::size_t FIC_SOFT = static_cast<std::size_t>(d::FIC_SYMBOLS) * d::BITS_PER_SYMBOL;
constexpr std::size_t FRAME_SOFT =
    static_cast<std::size_t>(d::FIC_SYMBOLS + d::MSC_SYMBOLS) * d::BITS_PER_SYMBOL;

std::optional<d::SubchannelProtection> protection(std::uint8_t choice) {
    try {
        if (choice & 0x80) return d::uep(choice & 63);
        const int option = choice >> 6 & 1;
        const int level = choice >> 4 & 3;
        const int bitrate = option == 0 ? 8 * (1 + (choice & 15)) : 32 * (1 + (choice & 3));
        return d::eep(option, level, d::eep_size(option, level, bitrate));
    } catch (const std::exception&) {
        return std::nullopt;  // a rate that no sub-channel of this protection can carry
    }
}

float soft_value(std::uint8_t byte) { return static_cast<float>(static_cast<std::int8_t>(byte)) / 127.0f; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::optional<d::SubchannelProtection> prot = protection(data[0]);
    if (!prot) return 0;
    const int start = data[1] % (d::CIF_CUS - prot->size_cu + 1);
    d::SubchannelDecoder subchannel(1, start, prot->size_cu, *prot);
    d::FicDecoder fic;
    d::FigDecoder figs;
    const bool dabplus = prot->bitrate % 8 == 0;
    std::optional<d::SuperframeSync> superframes;
    if (dabplus) superframes.emplace(prot->bitrate);
    d::PadDecoder pad;

    const std::size_t subchannel_soft = static_cast<std::size_t>(prot->size_cu) * d::CU_BITS;
    const std::size_t frame_bytes = FIC_SOFT + d::CIFS_PER_FRAME * subchannel_soft;
    std::vector<float> soft(FRAME_SOFT);
    std::span<const std::uint8_t> rest(data + 2, size - 2);
    std::int64_t logical_frames = 0;
    for (; rest.size() >= frame_bytes; rest = rest.subspan(frame_bytes)) {
        std::fill(soft.begin(), soft.end(), 0.0f);
        std::transform(rest.begin(), rest.begin() + FIC_SOFT, soft.begin(), soft_value);
        const auto cifs = d::msc_cifs(soft);
        for (int c = 0; c < d::CIFS_PER_FRAME; ++c) {
            const auto from =
                rest.subspan(FIC_SOFT + static_cast<std::size_t>(c) * subchannel_soft, subchannel_soft);
            const std::size_t at =
                static_cast<std::size_t>(cifs[static_cast<std::size_t>(c)].data() - soft.data()) +
                static_cast<std::size_t>(start) * d::CU_BITS;
            std::transform(from.begin(), from.end(), soft.begin() + static_cast<std::ptrdiff_t>(at),
                           soft_value);
        }

        const std::span<const d::Fib> fibs = fic.decode(soft);
        require(fibs.size() == d::FicDecoder::FIBS_PER_FRAME, "twelve FIBs a frame");
        for (const d::Fib& fib : fibs) figs.feed_fib(fib.fib, fib.crc_ok);
        require(fic.ber_err() >= 0 && fic.ber_err() <= fic.ber_bits(), "FIC bit errors");

        for (const auto cif : cifs) {
            const auto frame = subchannel.push_cif(cif);
            if (!frame) continue;
            ++logical_frames;
            require(frame->size() == static_cast<std::size_t>(prot->info_bits) / 8, "logical frame size");
            if (!superframes) continue;
            if (const d::SuperframeInfo* info = superframes->push(*frame))
                for (const d::AuPair& au : info->aus)
                    if (au.crc_ok)
                        if (const auto p = d::extract_pad(au.payload))
                            pad.feed(p->xpad(), std::span(p->fpad));
        }
        require(subchannel.ber_err() >= 0 && subchannel.ber_err() <= subchannel.ber_bits(), "MSC bit errors");
    }
    require(subchannel.frames() == logical_frames, "every logical frame counted once");
    return 0;
}
