// The PAD encoder of the signal simulator: dynamic label data groups cut into X-PAD fields.
#include <algorithm>
#include <array>

#include "ombrix/dsp/labels.h"
#include "ombrix/dsp/pad.h"
#include "ombrix/native/binding.h"

namespace ombrix::dsp {
namespace {

// The checksum covers the group before it grows and goes on high byte first. The group is taken by
// value, so the caller's bytes change only if it moves them in.
Bytes with_crc(Bytes g) {
    const std::uint16_t crc = native::crc16(g);
    g.push_back(static_cast<std::uint8_t>(crc >> 8));
    g.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    return g;
}

// Characters beyond ISO 8859-1 become '?'.
Bytes utf8_to_latin1(const std::string& s) {
    Bytes out;
    for (const char32_t cp : code_points(s)) out.push_back(cp <= 0xFF ? static_cast<std::uint8_t>(cp) : '?');
    return out;
}

}  // namespace

// Returns complete groups in sending order, label segments first and the tag group last, all with
// the same toggle bit. An empty label yields its command alone, whatever tags were passed.
std::vector<Bytes> dls_groups(const std::string& text, int toggle, int charset,
                              std::optional<std::vector<DlPlusTag>> dlplus) {
    const Bytes bytes = charset == 15 ? Bytes(text.begin(), text.end()) : utf8_to_latin1(text);
    const std::uint8_t t = toggle ? 0x80 : 0x00;
    // A segment holds 1 to 16 bytes (its length field counts from one), so no segment can carry
    // an empty label: the command that removes the label says it.
    if (bytes.empty()) return {with_crc(Bytes{static_cast<std::uint8_t>(t | 0x71), 0x00})};
    // At most 8 segments of 16 bytes.
    const std::size_t pieces = std::min<std::size_t>((bytes.size() + 15) / 16, 8);
    // Text past 128 bytes is dropped.
    std::vector<Bytes> groups;
    for (std::size_t n = 0; n < pieces; ++n) {
        const std::size_t from = std::min(n * 16, bytes.size());
        const std::size_t len = std::min<std::size_t>(16, bytes.size() - from);
        Bytes g;
        // The first and last flags are both set on a label of one segment. With toggle 0, a
        // 20-byte label gives 0x4F for its first 16 bytes and 0x23 for the last 4.
        g.push_back(static_cast<std::uint8_t>(t | (n == 0 ? 0x40 : 0) | (n + 1 == pieces ? 0x20 : 0) |
                                              ((len - 1) & 0x0F)));
        // The first segment has no need of a number, so this nibble holds the charset there and
        // the segment index in the later ones.
        g.push_back(static_cast<std::uint8_t>(n == 0 ? (charset & 15) << 4 : (n & 7) << 4));
        g.insert(g.end(), bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + len));
        groups.push_back(with_crc(std::move(g)));
    }
    if (dlplus && !dlplus->empty()) {
        const std::size_t tags = std::min<std::size_t>(dlplus->size(), 4);
        // Four tags at most, so the field is no longer than 1 + 4 * 3 = 13 bytes and its length
        // less one fits the four bits below.
        Bytes field{static_cast<std::uint8_t>((tags - 1) | 0x0C)};
        for (std::size_t k = 0; k < tags; ++k) {
            const DlPlusTag& tag = (*dlplus)[k];
            field.push_back(static_cast<std::uint8_t>(tag.content_type & 0x7F));
            field.push_back(static_cast<std::uint8_t>(tag.start & 0x7F));
            field.push_back(static_cast<std::uint8_t>((tag.length - 1) & 0x7F));
        }
        Bytes g{static_cast<std::uint8_t>(t | 0x72), static_cast<std::uint8_t>((field.size() - 1) & 0x0F)};
        g.insert(g.end(), field.begin(), field.end());
        groups.push_back(with_crc(std::move(g)));
    }
    return groups;
}

// A group already being cut up stays in queue_ and is finished before the new ones start.
void PadEncoder::set_groups(std::vector<Bytes> groups) { groups_.assign(groups.begin(), groups.end()); }

// Each call sends one piece of the current group; a group is dropped once taken, so the list is
// sent once. With nothing left, two zero bytes stand in for a whole field.
Bytes PadEncoder::next() {
    if (queue_.empty()) {
        if (groups_.empty()) return {0x00, 0x00};
        queue_ = std::move(groups_.front());
        groups_.pop_front();
        app_start_ = true;
    }
    const std::size_t take = std::min(SUB, queue_.size());
    // Zeroed so that a short last piece is padded.
    std::array<std::uint8_t, SUB> sub{};
    std::copy_n(queue_.begin(), take, sub.begin());
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(take));
    const std::uint8_t app = app_start_ ? 2 : 3;
    app_start_ = false;

    // Logical X-PAD: contents indicator, end marker, sub-field; sent reversed, then the F-PAD.
    Bytes field;
    field.reserve(SUB + 4);
    // Reversed, any padding leads and the piece's first byte comes last.
    field.insert(field.end(), sub.rbegin(), sub.rend());
    field.push_back(0x00);
    field.push_back(static_cast<std::uint8_t>(0x60 | app));
    field.push_back(0x20);
    field.push_back(0x02);
    return field;
}

}  // namespace ombrix::dsp
