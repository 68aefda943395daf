// Labels: FIG 1 (16-character labels with their short labels) and FIG 2 (extended labels in up
// to eight segments, UTF-8 or UCS-2).
#include <algorithm>

#include "ombrix/dsp/fic/fig.h"
#include "ombrix/dsp/fic/labels.h"

namespace ombrix::dsp {

namespace {

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Removes trailing white space of the UTF-8 text (the Unicode white-space class; U+0000 is not
// white space and stays).
std::string strip_trailing_space(std::string text) {
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80 && text.size() - start < 4)
            --start;
        const auto lead = static_cast<uint8_t>(text[start]);
        char32_t c = lead;
        if (lead >= 0xC0) {
            const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
            if (start + 1 + extra != text.size()) break;
            c = lead & (0x3F >> extra);
            for (std::size_t k = start + 1; k < text.size(); ++k)
                c = (c << 6) | (static_cast<uint8_t>(text[k]) & 0x3F);
        } else if (lead >= 0x80) {
            break;
        }
        if (!is_unicode_space(c)) break;
        text.erase(start);
    }
    return text;
}

// FIG 2 text must decode strictly: a label that does not is not stored.
std::optional<std::string> strict_text(std::span<const uint8_t> bytes, bool ucs2) {
    try {
        return ucs2 ? decode_utf16be(bytes, BadText::raise) : decode_utf8(bytes, BadText::raise);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

}  // namespace

void FigDecoder::fig1(int ext, int charset, int oe, std::span<const uint8_t> d) {
    if (oe) return;  // labels of other ensembles are not kept
    uint32_t id = 0;
    std::size_t offset = 0;
    int scids = 0;
    switch (ext) {
        case 0:
        case 1:
            id = (uint32_t{byte_at(d, 0)} << 8) | byte_at(d, 1);
            offset = 2;
            break;
        case 5:
            for (std::size_t k = 0; k < 4; ++k) id = (id << 8) | byte_at(d, k);
            offset = 4;
            break;
        case 4: {
            const uint8_t b0 = byte_at(d, 0);
            scids = b0 & 15;
            const std::size_t sid_bytes = (b0 & 0x80) ? 4 : 2;
            for (std::size_t k = 1; k <= sid_bytes; ++k) id = (id << 8) | byte_at(d, k);
            offset = 1 + sid_bytes;
            break;
        }
        default:
            return;
    }
    if (d.size() < offset + 18) return;
    LabelBytes raw;
    raw[0] = static_cast<uint8_t>(charset);
    std::copy_n(d.begin() + static_cast<std::ptrdiff_t>(offset), 18, raw.begin() + 1);
    const DecodedLabel* decoded = fig1_texts_.find(raw);
    if (!decoded) {
        const std::string text = decode_label(d.subspan(offset, 16), charset);
        const int flags = (d[offset + 16] << 8) | d[offset + 17];
        if (fig1_texts_.size() >= FIG1_TEXTS_KEPT) fig1_texts_.erase_oldest();
        // The short label is taken from the untrimmed text: trailing spaces that the flags pick
        // stay in it.
        decoded = &fig1_texts_.insert_or_assign(
            raw, DecodedLabel{strip_trailing_space(text), short_label(text, flags)});
    }
    const std::string& label = decoded->label;
    const std::string& short_text = decoded->short_label;

    switch (ext) {
        case 0:
            if (ens_->eid && *ens_->eid != static_cast<int>(id)) return;
            ens_->label = label;
            ens_->short_label = short_text;
            ens_->charset = charset;
            break;
        case 1:
        case 5: {
            Service& service = service_of(id);
            service.label = label;
            service.charset = charset;
            service.short_label = short_text;
            break;
        }
        case 4:
            if (Service* service = ens_->services.find(id))
                for (Component& c : service->components)
                    if (c.scids == scids) c.label = label;
            break;
        default:
            break;
    }
}

void FigDecoder::fig2(int ext, std::span<const uint8_t> body) {
    const uint8_t b0 = byte_at(body, 0);
    const int toggle = b0 >> 7;
    const int segment = (b0 >> 4) & 7;
    if ((b0 & 0x08) || (ext != 0 && ext != 1) || body.size() < 3) return;
    const int id = (body[1] << 8) | body[2];

    const SegmentKey key{ext, id, toggle};
    if (!fig2_segments_.contains(key) && fig2_segments_.size() >= MAX_LABEL_SEGMENT_MAPS) fig2_segments_.erase_oldest();
    Segments& segs = fig2_segments_[key];
    if (segment == 0) {
        // The toggle only alternates, so a label two changes back has the same key: a first
        // segment unlike the last one seen for this label starts its segments afresh.
        const std::pair<int, int> label{ext, id};
        LabelHead head{toggle, std::vector<uint8_t>(body.begin() + 3, body.end())};
        const LabelHead* seen = fig2_heads_.find(label);
        if (seen && *seen != head) segs.clear();
        if (!seen && fig2_heads_.size() >= MAX_LABEL_SEGMENT_MAPS) fig2_heads_.erase_oldest();
        fig2_heads_.insert_or_assign(label, std::move(head));
    }
    segs[segment].assign(body.begin() + 3, body.end());

    const auto first = segs.find(0);
    if (first == segs.end() || first->second.size() < 3) return;
    const std::vector<uint8_t>& head = first->second;
    const int last = (head[0] >> 4) & 7;
    for (int k = 1; k <= last; ++k)
        if (!segs.count(k)) return;
    std::vector<uint8_t> bytes(head.begin() + 3, head.end());
    for (int k = 1; k <= last; ++k) bytes.insert(bytes.end(), segs[k].begin(), segs[k].end());

    std::optional<std::string> text = strict_text(bytes, (head[0] & 0x80) != 0);
    if (!text) return;  // the segments stay for the next repetition
    // U+0000 and the space are single bytes in UTF-8 and never part of a longer sequence.
    while (!text->empty() && (text->back() == '\0' || text->back() == ' ')) text->pop_back();

    if (ext == 0) {
        if (ens_->eid && *ens_->eid == id) ens_->label_ext = *text;
    } else if (Service* service = ens_->services.find(static_cast<uint32_t>(id))) {
        service->label_ext = *text;
    }
}

}  // namespace ombrix::dsp
