// FIG builders and the FIC cycle of the simulated ensemble.
#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "ombrix/base/numeric.h"
#include "ombrix/sim/transmitter.h"

namespace ombrix::sim {
namespace {

constexpr std::size_t FIG_MAX_DATA = 29;  // a FIG must fit the 30-byte data field of a FIB
constexpr std::size_t LABEL_CHARS = 16;
constexpr std::uint8_t LATIN1_REPLACEMENT = '?';

// FIG 0/1, 0/2 and 0/17 entries per FIG: 6 sub-channels, 5 services, 7 programme types.
constexpr std::size_t SUBCH_ENTRIES_PER_FIG = 6;
// Each entry takes 5 bytes, so five of them and the extension byte make 26; a sixth would give 31
// and break FIG_MAX_DATA.
constexpr std::size_t SERVICE_ENTRIES_PER_FIG = 5;
// Seven entries of 4 bytes plus the extension byte fill the 29 bytes exactly.
constexpr std::size_t PTY_ENTRIES = 7;
constexpr std::size_t LANGUAGE_ENTRIES_PER_FIG = 14;

constexpr int ASCTY_MPEG_LAYER2 = 0;
constexpr int ASCTY_DAB_PLUS = 63;
constexpr int ANNOUNCEMENT_FLAGS = 0x0016;  // road traffic, transport, news
constexpr int INTER_TABLE_ID = 1;
// Day number of 1970-01-01 counted from MJD 0 (1858-11-17).
constexpr long long MJD_OF_UNIX_EPOCH = 40587;

// Code points of UTF-8 text; a malformed sequence becomes one U+FFFD per bad byte.
std::u32string code_points(std::string_view text) {
    std::u32string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The top bits of the lead byte tell how many continuation bytes follow; -1 marks a byte
        // that cannot start a sequence.
        const int extra = lead < 0x80           ? 0
                          : (lead >> 5) == 0x6  ? 1
                          : (lead >> 4) == 0xE  ? 2
                          : (lead >> 3) == 0x1E ? 3
                                                : -1;
        char32_t cp = extra == 0 ? lead : extra == 1 ? lead & 0x1F : extra == 2 ? lead & 0x0F : lead & 0x07;
        // A sequence cut off by the end of the text counts as malformed, which also keeps the loop
        // below inside the text.
        bool ok = extra >= 0 && i + static_cast<std::size_t>(extra) < text.size();
        for (int k = 1; ok && k <= extra; ++k) {
            const auto cont = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((cont & 0xC0) != 0x80) ok = false;
            // Each continuation byte adds six bits: C3 A9 starts with 3 and becomes (3 << 6) |
            // 0x29 = 0xE9.
            cp = (cp << 6) | (cont & 0x3F);
        }
        if (!ok) {
            out.push_back(U'\uFFFD');
            // Only the bad lead is skipped, so a valid character right behind it is still decoded.
            ++i;
            continue;
        }
        out.push_back(cp);
        i += 1 + static_cast<std::size_t>(extra);
    }
    return out;
}

void check_field(long long value, long long max, const char* what) {
    if (value < 0 || value > max) throw std::out_of_range(std::string("FIG field out of range: ") + what);
}

void put16(Bytes& out, int value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// The joined entries cut into pieces of `per_fig` entries, one FIG 0/`ext` each.
void append_split(std::vector<Bytes>& figs, int ext, const Bytes& entries, std::size_t entry_size,
                  std::size_t per_fig, int cn = 0) {
    // Cutting at whole entries keeps each FIG readable on its own: eight sub-channels of 4 bytes
    // become pieces of 24 and 8 bytes. Empty input adds no FIG at all.
    const std::size_t piece = entry_size * per_fig;
    for (std::size_t pos = 0; pos < entries.size(); pos += piece) {
        const std::size_t len = std::min(piece, entries.size() - pos);
        figs.push_back(fig0(ext, std::span(entries).subspan(pos, len), cn));
    }
}

// AL flag 0; the occurrence change field only while a change is announced.
Bytes fig0_0(int eid, int cif_count, const std::optional<SimChange>& next) {
    check_field(eid, 0xFFFF, "EId");
    Bytes d;
    put16(d, eid);
    const int flags = next ? next->flags : 0;
    if (next) {
        // Subtracting 1 shifts the permitted flags 1 to 3 onto the range 0 to 2 that check_field
        // tests.
        check_field(flags - 1, 2, "change flags");  // 0 would announce nothing
        check_field(next->cif, 4999, "CIF of the change");
    }
    // The CIF count travels as a high part and a remainder modulo 250: count 1003 gives 4 and 3.
    // The two change flags sit above the high part.
    d.push_back(static_cast<std::uint8_t>((flags << 6) | (dsp::floor_div(cif_count, 250) & 31)));
    d.push_back(static_cast<std::uint8_t>(dsp::floor_mod(cif_count, 250)));
    // Only the remainder of the change's CIF is sent, so CIF 1003 appears as 3.
    if (next) d.push_back(static_cast<std::uint8_t>(next->cif % 250));
    return fig0(0, d);
}

// FIG 0/1 (long form) and FIG 0/2 of one organisation, C/N as given.
void append_organisation(std::vector<Bytes>& figs, const std::vector<SimService>& services, int cn) {
    // One pass fills both entry lists, so they describe the same services in the same order. The
    // range checks come before the packing because an oversized value would spill into the
    // neighbouring bit field.
    Bytes subch, basic;
    for (const SimService& s : services) {
        check_field(s.sid, 0xFFFF, "SId");
        check_field(s.subch_id, 63, "SubChId");
        // FIG 0/1 long form: SubChId(6) start(10) | 1 option(3) level(2) size(10).
        check_field(s.start, 1023, "start address");
        check_field(s.option, 7, "protection option");
        check_field(s.level, 3, "protection level");
        check_field(s.size, 1023, "sub-channel size");
        // Sub-channel 5 at start 84 packs to 5 * 1024 + 84 = 0x1454.
        const unsigned a = (static_cast<unsigned>(s.subch_id) << 10) | static_cast<unsigned>(s.start);
        // The top bit selects the long form; option 0, level 2 and size 84 give 0x8854.
        const unsigned b = 0x8000u | (static_cast<unsigned>(s.option) << 12) |
                           (static_cast<unsigned>(s.level) << 10) | static_cast<unsigned>(s.size);
        put16(subch, static_cast<int>(a));
        put16(subch, static_cast<int>(b));
        // FIG 0/2: SId, one component; TMId 0, ASCTy, SubChId, primary.
        put16(basic, s.sid);
        basic.push_back(0x01);
        basic.push_back(s.mpeg_layer2 ? ASCTY_MPEG_LAYER2 : ASCTY_DAB_PLUS);
        // The SubChId fills the upper six bits and 0x02 marks the component as primary:
        // sub-channel 5 gives 0x16.
        basic.push_back(static_cast<std::uint8_t>((s.subch_id << 2) | 0x02));
    }
    append_split(figs, 1, subch, 4, SUBCH_ENTRIES_PER_FIG, cn);
    append_split(figs, 2, basic, 5, SERVICE_ENTRIES_PER_FIG, cn);
}

Bytes fig0_9(int lto, int ecc) {
    check_field(ecc, 0xFF, "ECC");
    // The offset is coded as sign and magnitude, not two's complement: 2 stays 2, while -2 becomes
    // 32 | 2 = 34.
    const int lto_byte = lto >= 0 ? (lto & 63) : (32 | ((-lto) & 31));
    const Bytes d{static_cast<std::uint8_t>(lto_byte), static_cast<std::uint8_t>(ecc), INTER_TABLE_ID};
    return fig0(9, d);
}

Bytes fig0_10(UtcTime utc) {
    using namespace std::chrono;
    // Rounding down rather than toward zero keeps the time of day non-negative for instants before
    // 1970 too.
    const auto day = floor<days>(utc);
    const hh_mm_ss tod(utc - day);
    const long long mjd_days = day.time_since_epoch().count() + MJD_OF_UNIX_EPOCH;
    // MJD gets 17 bits, which limits it to bits 30 to 46 of the word and leaves the top bit of the
    // six bytes zero.
    check_field(mjd_days, 0x1FFFF, "MJD");
    const auto mjd = static_cast<std::uint64_t>(mjd_days);
    const auto ms = static_cast<std::uint64_t>(duration_cast<milliseconds>(tod.subseconds()).count());
    // From the bottom up: milliseconds take 10 bits, seconds 6, minutes 6 and hours 5. Bit 27
    // selects the long form with seconds and milliseconds, and the two bits above it stay 0.
    const std::uint64_t word = (mjd << 30) | (1ULL << 27) |
                               (static_cast<std::uint64_t>(tod.hours().count()) << 22) |
                               (static_cast<std::uint64_t>(tod.minutes().count()) << 16) |
                               (static_cast<std::uint64_t>(tod.seconds().count()) << 10) | ms;
    Bytes d;
    // The 48-bit word goes out in six bytes, highest first.
    for (int shift = 40; shift >= 0; shift -= 8) d.push_back(static_cast<std::uint8_t>(word >> shift));
    return fig0(10, d);
}

}  // namespace

// The header byte holds the type in its upper three bits and the body length in the lower five:
// type 1 with 21 bytes gives 53. The header itself is not counted in the length.
Bytes fig_bytes(int ftype, std::span<const std::uint8_t> body) {
    if (body.size() > FIG_MAX_DATA) throw std::length_error("");
    Bytes out;
    out.reserve(body.size() + 1);
    out.push_back(static_cast<std::uint8_t>(ftype * 32 + static_cast<int>(body.size())));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The extension byte counts toward the body, so at most 28 data bytes fit before fig_bytes throws.
// The flags sit above the 5-bit extension: cn 1 with ext 2 gives 0x82.
Bytes fig0(int ext, std::span<const std::uint8_t> data, int cn, int oe, int pd) {
    Bytes body;
    body.reserve(data.size() + 1);
    body.push_back(static_cast<std::uint8_t>(cn * 128 + oe * 64 + pd * 32 + ext));
    body.insert(body.end(), data.begin(), data.end());
    return fig_bytes(0, body);
}

Bytes fig1(int ext, int charset, int ident, const std::string& label, std::uint16_t short_mask) {
    check_field(ident, 0xFFFF, "label identifier");
    Bytes body;
    body.push_back(static_cast<std::uint8_t>(charset * 16 + ext));
    put16(body, ident);
    const std::u32string chars = code_points(label);
    // The label field is always 16 bytes: longer labels are cut, shorter ones padded with spaces.
    // With the extension byte, identifier and mask the body is 21 bytes, whatever the label.
    for (std::size_t i = 0; i < LABEL_CHARS; ++i) {
        if (i >= chars.size()) {
            body.push_back(' ');
        } else {
            body.push_back(chars[i] <= 0xFF ? static_cast<std::uint8_t>(chars[i]) : LATIN1_REPLACEMENT);
        }
    }
    put16(body, short_mask);
    return fig_bytes(1, body);
}

// The short label is not sent as text but as a mask over the label's characters, the highest bit
// standing for the first one. Characters are matched greedily from the left: "R One" in "Radio
// One" picks positions 0, 5, 6, 7 and 8, giving 0x8780. If the short label is not contained in
// order, the mask covers only the characters matched up to the first one missing.
std::uint16_t short_label_mask(const std::string& label, const std::string& short_label) {
    const std::u32string chars = code_points(label);
    const std::u32string wanted = code_points(short_label);
    std::uint16_t mask = 0;
    std::size_t j = 0;
    for (std::size_t i = 0; i < std::min(chars.size(), LABEL_CHARS); ++i) {
        if (j < wanted.size() && chars[i] == wanted[j]) {
            mask |= static_cast<std::uint16_t>(0x8000u >> i);
            ++j;
        }
    }
    return mask;
}

// Builds one full cycle. FIG 0/0 must stay first, because FibAssembler takes the front element for
// the head of a CIF and feeds only the rest to its carousel.
std::vector<Bytes> SimEnsemble::figs(int cif_count, UtcTime utc) const {
    std::vector<Bytes> out;
    out.push_back(fig0_0(eid, cif_count, next));

    append_organisation(out, services, 0);
    // During an announced change the coming layout is sent beside the current one, told apart by
    // the C/N flag. The entries below still come from the current services alone.
    if (next) append_organisation(out, next->services, 1);
    Bytes pty_entries, lang;
    for (const SimService& s : services) {
        check_field(s.language, 0xFF, "language");
        // FIG 0/17: SId, static, programme type.
        put16(pty_entries, s.sid);
        pty_entries.push_back(0x00);
        pty_entries.push_back(static_cast<std::uint8_t>(s.pty & 31));
        // FIG 0/5 short form, component in the MSC.
        lang.push_back(static_cast<std::uint8_t>(s.subch_id & 63));
        lang.push_back(static_cast<std::uint8_t>(s.language));
    }
    out.push_back(fig0_9(lto, ecc));
    out.push_back(fig0_10(utc));
    // Unlike the language entries, programme types are not split: from the eighth service on they
    // are dropped, as a longer list would exceed the FIG limit.
    pty_entries.resize(std::min(pty_entries.size(), PTY_ENTRIES * 4));
    out.push_back(fig0(17, pty_entries));
    // An ensemble of many small services needs several; one without services still sends one.
    if (lang.empty())
        out.push_back(fig0(5, lang));
    else
        append_split(out, 5, lang, 2, LANGUAGE_ENTRIES_PER_FIG);
    if (!services.empty()) {
        // Announcement support is signalled for the first service only.
        Bytes d;
        put16(d, services.front().sid);
        put16(d, ANNOUNCEMENT_FLAGS);
        d.push_back(1);  // one cluster
        d.push_back(1);  // cluster id 1
        out.push_back(fig0(18, d));
    }
    // Extension 0 labels the ensemble under its EId; the service labels below use extension 1 and
    // their SId.
    out.push_back(fig1(0, 0, eid, label, short_label_mask(label, short_label)));
    for (const SimService& s : services)
        out.push_back(fig1(1, 0, s.sid, s.label, short_label_mask(s.label, s.short_label)));
    return out;
}

}  // namespace ombrix::sim
