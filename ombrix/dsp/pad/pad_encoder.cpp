// The PAD encoders: dynamic label data groups cut into X-PAD fields for the signal simulator,
// and MOT objects as data groups and X-PAD fields for test and fuzz inputs.
#include <algorithm>
#include <array>
#include <stdexcept>

#include "ombrix/dsp/fic/labels.h"
#include "ombrix/dsp/pad/pad.h"
#include "ombrix/native/binding.h"

namespace ombrix::dsp {
namespace {

void put16(Bytes& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

Bytes with_crc(Bytes g) {
    put16(g, native::crc16(g));
    return g;
}

// One MOT data group: CRC flag, segment field, user access field with the transport id, and the
// segmentation header before the segment's bytes.
Bytes mot_group(int type, int number, bool last, int transport_id, std::span<const std::uint8_t> segment) {
    Bytes g{static_cast<std::uint8_t>(0x40 | 0x20 | 0x10 | type), 0x00};
    put16(g, (last ? 0x8000u : 0u) | static_cast<unsigned>(number));
    g.push_back(0x12);  // transport id, 2 bytes
    put16(g, static_cast<std::size_t>(transport_id));
    put16(g, segment.size());
    g.insert(g.end(), segment.begin(), segment.end());
    return with_crc(std::move(g));
}

// What the segment size field and the segment number of a MOT data group hold.
constexpr std::size_t MOT_MAX_SEGMENT = 0x1FFF;
constexpr std::size_t MOT_MAX_SEGMENTS = 0x8000;
// The 14 bits of the data group length indicator.
constexpr std::size_t DATA_GROUP_MAX = 0x3FFF;

// The X-PAD sub-field sizes, by the length index of a contents indicator.
constexpr std::array<std::size_t, 8> SUBFIELD_SIZES = {4, 6, 8, 12, 16, 24, 32, 48};

// The contents indicator of a sub-field of `bytes` (one of SUBFIELD_SIZES) for application `app`.
std::uint8_t indicator(int app, std::size_t bytes) {
    const auto index =
        std::find(SUBFIELD_SIZES.begin(), SUBFIELD_SIZES.end(), bytes) - SUBFIELD_SIZES.begin();
    return static_cast<std::uint8_t>(index << 5 | app);
}

bool is_subfield_size(std::size_t bytes) {
    return std::find(SUBFIELD_SIZES.begin(), SUBFIELD_SIZES.end(), bytes) != SUBFIELD_SIZES.end();
}

// Data group length indicator: 14 bits of length and their CRC.
Bytes length_indicator(std::size_t group_bytes) {
    Bytes length;
    put16(length, group_bytes);
    return with_crc(length);
}

// One PAD field as sent: the X-PAD (contents indicators, then their sub-fields) reversed, then
// the F-PAD of type 0 with a variable-size X-PAD that has contents indicators.
Bytes pad_field(const Bytes& indicators, std::span<const std::uint8_t> data) {
    Bytes field(data.rbegin(), data.rend());
    field.insert(field.end(), indicators.rbegin(), indicators.rend());
    field.push_back(0x20);
    field.push_back(0x02);
    return field;
}

// Characters beyond ISO 8859-1 become '?'.
Bytes utf8_to_latin1(const std::string& s) {
    Bytes out;
    for (const char32_t cp : code_points(s)) out.push_back(cp <= 0xFF ? static_cast<std::uint8_t>(cp) : '?');
    return out;
}

}  // namespace

std::vector<Bytes> dls_groups(const std::string& text, int toggle, int charset,
                              std::optional<std::vector<DlPlusTag>> dlplus) {
    const Bytes bytes = charset == 15 ? Bytes(text.begin(), text.end()) : utf8_to_latin1(text);
    const std::uint8_t t = toggle ? 0x80 : 0x00;
    // A segment holds 1 to 16 bytes (its length field counts from one), so no segment can carry
    // an empty label: the command that removes the label says it.
    if (bytes.empty()) return {with_crc(Bytes{static_cast<std::uint8_t>(t | 0x71), 0x00})};
    // At most 8 segments of 16 bytes.
    const std::size_t pieces = std::min<std::size_t>((bytes.size() + 15) / 16, 8);
    std::vector<Bytes> groups;
    for (std::size_t n = 0; n < pieces; ++n) {
        const std::size_t from = std::min(n * 16, bytes.size());
        const std::size_t len = std::min<std::size_t>(16, bytes.size() - from);
        Bytes g;
        g.push_back(static_cast<std::uint8_t>(t | (n == 0 ? 0x40 : 0) | (n + 1 == pieces ? 0x20 : 0) |
                                              ((len - 1) & 0x0F)));
        g.push_back(static_cast<std::uint8_t>(n == 0 ? (charset & 15) << 4 : (n & 7) << 4));
        g.insert(g.end(), bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + len));
        groups.push_back(with_crc(std::move(g)));
    }
    if (dlplus && !dlplus->empty()) {
        const std::size_t tags = std::min<std::size_t>(dlplus->size(), 4);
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

void PadEncoder::set_groups(std::vector<Bytes> groups) { groups_.assign(groups.begin(), groups.end()); }

void PadEncoder::add_fields(std::vector<Bytes> fields) {
    for (Bytes& field : fields) fields_.push_back(std::move(field));
}

Bytes PadEncoder::next() {
    if (queue_.empty() && !fields_.empty()) {
        Bytes field = std::move(fields_.front());
        fields_.pop_front();
        return field;
    }
    if (queue_.empty()) {
        if (groups_.empty()) return {0x00, 0x00};
        queue_ = std::move(groups_.front());
        groups_.pop_front();
        app_start_ = true;
    }
    const std::size_t take = std::min(SUB, queue_.size());
    std::array<std::uint8_t, SUB> sub{};
    std::copy_n(queue_.begin(), take, sub.begin());
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(take));
    const std::uint8_t app = app_start_ ? 2 : 3;
    app_start_ = false;

    // Logical X-PAD: contents indicator, end marker, sub-field.
    return pad_field({indicator(app, SUB), 0x00}, sub);
}

std::vector<Bytes> mot_groups(std::span<const std::uint8_t> body, int content_type, int content_subtype,
                              const std::string& name, int transport_id, std::size_t segment_size) {
    if (segment_size == 0 || segment_size > MOT_MAX_SEGMENT)
        throw std::invalid_argument("MOT segment size of " + std::to_string(segment_size) +
                                    " bytes: the segment size field holds 1 to 8191");
    if (content_type < 0 || content_type > 0x3F || content_subtype < 0 || content_subtype > 0x1FF)
        throw std::invalid_argument("MOT content type " + std::to_string(content_type) + "/" +
                                    std::to_string(content_subtype) + ": the fields hold 0-63/0-511");
    if (transport_id < 0 || transport_id > 0xFFFF)
        throw std::invalid_argument("MOT transport id " + std::to_string(transport_id) + ": it has 16 bits");
    // 32768 segments of at most 8191 bytes also keep the body within its 28-bit size field.
    const std::size_t segments = std::max<std::size_t>((body.size() + segment_size - 1) / segment_size, 1);
    if (segments > MOT_MAX_SEGMENTS)
        throw std::invalid_argument("MOT body of " + std::to_string(segments) +
                                    " segments: the segment number holds 32768");
    // ContentName: parameter 12 with its data field length (one byte up to 127, else two with the
    // top bit set), then the character set (15, UTF-8) and the name. The header travels in one
    // segment, so the header size field and the segment size field bound it alike.
    const std::size_t field_size = name.size() + 1;
    const std::size_t header_bytes = 7 + 1 + (field_size > 0x7F ? 2 : 1) + field_size;
    if (header_bytes > MOT_MAX_SEGMENT)
        throw std::invalid_argument("MOT content name of " + std::to_string(name.size()) +
                                    " bytes: the header it makes exceeds the 8191 bytes of its size field");
    Bytes content_name{static_cast<std::uint8_t>(0xC0 | 12)};
    if (field_size > 0x7F)
        put16(content_name, 0x8000 | field_size);
    else
        content_name.push_back(static_cast<std::uint8_t>(field_size));
    content_name.push_back(0xF0);
    content_name.insert(content_name.end(), name.begin(), name.end());
    const std::uint64_t core =
        static_cast<std::uint64_t>(body.size()) << 28 | static_cast<std::uint64_t>(header_bytes) << 15 |
        static_cast<std::uint64_t>(content_type) << 9 | static_cast<std::uint64_t>(content_subtype);
    Bytes header;
    for (int i = 6; i >= 0; --i) header.push_back(static_cast<std::uint8_t>(core >> (8 * i)));
    header.insert(header.end(), content_name.begin(), content_name.end());

    std::vector<Bytes> groups{mot_group(3, 0, true, transport_id, header)};
    for (std::size_t n = 0; n < segments; ++n) {
        const std::size_t from = n * segment_size;
        groups.push_back(mot_group(4, static_cast<int>(n), n + 1 == segments, transport_id,
                                   body.subspan(from, std::min(segment_size, body.size() - from))));
    }
    return groups;
}

std::vector<Bytes> mot_packed_pad_fields(const std::vector<Bytes>& groups, std::size_t sub_bytes) {
    if (!is_subfield_size(sub_bytes)) throw std::invalid_argument("X-PAD sub-fields");
    if (std::any_of(groups.begin(), groups.end(), [&](const Bytes& g) { return g.size() != sub_bytes; }))
        throw std::invalid_argument("packed MOT data groups must fill one sub-field each");
    // A contents indicator list holds four entries.
    constexpr std::size_t PER_FIELD = 4;
    std::vector<Bytes> fields;
    for (std::size_t pos = 0; pos < groups.size();) {
        Bytes indicators, data;
        if (pos == 0) {
            const Bytes li = length_indicator(sub_bytes);
            indicators.push_back(indicator(1, li.size()));
            data.insert(data.end(), li.begin(), li.end());
        }
        for (; indicators.size() < PER_FIELD && pos < groups.size(); ++pos) {
            indicators.push_back(indicator(12, sub_bytes));
            data.insert(data.end(), groups[pos].begin(), groups[pos].end());
        }
        if (indicators.size() < PER_FIELD) indicators.push_back(0x00);  // end marker
        fields.push_back(pad_field(indicators, data));
    }
    return fields;
}

std::vector<Bytes> mot_pad_fields(const std::vector<Bytes>& groups, std::size_t sub_bytes,
                                  std::size_t subfields) {
    if (!is_subfield_size(sub_bytes) || subfields < 1 || subfields > 3)
        throw std::invalid_argument("X-PAD sub-fields");
    for (const Bytes& group : groups)
        if (group.size() > DATA_GROUP_MAX)
            throw std::invalid_argument("data group of " + std::to_string(group.size()) +
                                        " bytes: the length indicator holds 16383");
    std::vector<Bytes> fields;
    for (const Bytes& group : groups) {
        std::size_t pos = 0;
        bool starting = true;
        while (pos < group.size()) {
            Bytes indicators, data;
            if (starting) {
                const Bytes li = length_indicator(group.size());
                indicators.push_back(indicator(1, li.size()));
                data.insert(data.end(), li.begin(), li.end());
            }
            for (std::size_t carried = 0; carried < subfields && pos < group.size(); ++carried) {
                const std::size_t take = std::min(sub_bytes, group.size() - pos);
                indicators.push_back(indicator(starting ? 12 : 13, sub_bytes));
                data.insert(data.end(), group.begin() + static_cast<std::ptrdiff_t>(pos),
                            group.begin() + static_cast<std::ptrdiff_t>(pos + take));
                data.resize(data.size() + sub_bytes - take, 0);
                pos += take;
                starting = false;
            }
            if (indicators.size() < 4) indicators.push_back(0x00);  // end marker
            fields.push_back(pad_field(indicators, data));
        }
    }
    return fields;
}

}  // namespace ombrix::dsp
