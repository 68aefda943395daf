#include "ombrix/dsp/pad.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <stdexcept>

#include "ombrix/dsp/labels.h"
#include "ombrix/native/binding.h"

namespace ombrix::dsp {
namespace {

double wall_clock() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The CRC of a data group: over all bytes but the last two, which hold it big-endian.
bool trailing_crc_ok(std::span<const std::uint8_t> grp) {
    if (grp.size() < 2) return false;
    const std::size_t n = grp.size() - 2;
    return native::crc16(grp.first(n)) == ((grp[n] << 8) | grp[n + 1]);
}

constexpr std::array<const char*, 53> DLPLUS_NAMES = {"ITEM.TITLE",
                                                      "ITEM.ALBUM",
                                                      "ITEM.TRACKNUMBER",
                                                      "ITEM.ARTIST",
                                                      "ITEM.COMPOSITION",
                                                      "ITEM.MOVEMENT",
                                                      "ITEM.CONDUCTOR",
                                                      "ITEM.COMPOSER",
                                                      "ITEM.BAND",
                                                      "ITEM.COMMENT",
                                                      "ITEM.GENRE",
                                                      "INFO.NEWS",
                                                      "INFO.NEWS.LOCAL",
                                                      "INFO.STOCKMARKET",
                                                      "INFO.SPORT",
                                                      "INFO.LOTTERY",
                                                      "INFO.HOROSCOPE",
                                                      "INFO.DAILY_DIVERSION",
                                                      "INFO.HEALTH",
                                                      "INFO.EVENT",
                                                      "INFO.SCENE",
                                                      "INFO.CINEMA",
                                                      "INFO.STUPIDITY.MACHINE",
                                                      "INFO.DATE_TIME",
                                                      "INFO.WEATHER",
                                                      "INFO.TRAFFIC",
                                                      "INFO.ALARM",
                                                      "INFO.ADVERTISEMENT",
                                                      "INFO.URL",
                                                      "INFO.OTHER",
                                                      "STATIONNAME.SHORT",
                                                      "STATIONNAME.LONG",
                                                      "PROGRAMME.NOW",
                                                      "PROGRAMME.NEXT",
                                                      "PROGRAMME.PART",
                                                      "PROGRAMME.HOST",
                                                      "PROGRAMME.EDITORIAL_STAFF",
                                                      "PROGRAMME.FREQUENCY",
                                                      "PROGRAMME.HOMEPAGE",
                                                      "PROGRAMME.SUBCHANNEL",
                                                      "PHONE.HOTLINE",
                                                      "PHONE.STUDIO",
                                                      "PHONE.OTHER",
                                                      "SMS.STUDIO",
                                                      "SMS.OTHER",
                                                      "EMAIL.HOTLINE",
                                                      "EMAIL.STUDIO",
                                                      "EMAIL.OTHER",
                                                      "MMS.OTHER",
                                                      "CHAT",
                                                      "CHAT.CENTER",
                                                      "VOTE.QUESTION",
                                                      "VOTE.CENTRE"};
constexpr std::array<const char*, 5> DLPLUS_NAMES_56 = {"PRIVATE.1", "PRIVATE.2", "PRIVATE.3",
                                                        "DESCRIPTOR.PLACE", "DESCRIPTOR.APPOINTMENT"};

// Sub-field lengths of the X-PAD contents indicator, by its 3-bit length indicator.
constexpr std::array<std::size_t, 8> XPAD_LEN = {4, 6, 8, 12, 16, 24, 32, 48};

}  // namespace

std::string dlplus_type_name(int content_type) {
    if (content_type >= 1 && content_type <= 53) return DLPLUS_NAMES[content_type - 1];
    if (content_type >= 56 && content_type <= 60) return DLPLUS_NAMES_56[content_type - 56];
    return "type " + std::to_string(content_type);
}

// ---------------------------------------------------------------------------------------------
// Dynamic label

void DynamicLabel::segment(std::span<const std::uint8_t> grp) {
    if (grp.size() < 2) return;
    const int h = (grp[0] << 8) | grp[1];
    const int t = (h >> 15) & 1, first = (h >> 14) & 1, last = (h >> 13) & 1, command = (h >> 12) & 1;
    if (command) {
        switch ((h >> 8) & 15) {
            case 1:
                text.clear();
                dlplus.clear();
                updated = wall_clock();
                break;
            case 2:
                if (grp.size() >= 4) apply_dlplus(grp.subspan(2, grp.size() - 4));
                break;
            default:
                break;
        }
        return;
    }
    const std::size_t n = std::min<std::size_t>(((h >> 8) & 15) + 1, grp.size() - 2);
    const int number = first ? 0 : (h >> 4) & 7;
    if (first) charset = (h >> 4) & 15;
    if (toggle != t) {
        toggle = t;
        segs_.clear();
    }
    Bytes bytes(grp.begin() + 2, grp.begin() + 2 + static_cast<std::ptrdiff_t>(n));
    auto it = std::find_if(segs_.begin(), segs_.end(), [&](const Segment& s) { return s.number == number; });
    if (it != segs_.end()) {
        it->bytes = std::move(bytes);
        it->last = last != 0;
    } else {
        segs_.push_back({number, std::move(bytes), last != 0});
    }

    auto end = std::find_if(segs_.begin(), segs_.end(), [](const Segment& s) { return s.last; });
    if (end == segs_.end()) return;
    Bytes joined;
    for (int k = 0; k <= end->number; ++k) {
        auto piece =
            std::find_if(segs_.begin(), segs_.end(), [&](const Segment& s) { return s.number == k; });
        if (piece == segs_.end()) return;
        joined.insert(joined.end(), piece->bytes.begin(), piece->bytes.end());
    }
    std::string label = decode_label(joined, charset);
    if (label != text) {
        text = std::move(label);
        updated = wall_clock();
        ++count;
    }
}

void DynamicLabel::apply_dlplus(std::span<const std::uint8_t> d) {
    if (d.empty() || (d[0] >> 4) != 0) return;
    dlplus_running = (d[0] & 0x04) != 0;
    const int tags = (d[0] & 3) + 1;
    const std::u32string chars = code_points(text);
    std::map<std::string, std::string> found;
    for (int k = 0; k < tags; ++k) {
        const std::size_t o = 1 + 3 * static_cast<std::size_t>(k);
        if (o + 2 >= d.size()) break;
        const int type = d[o] & 0x7F;
        const std::size_t start = d[o + 1] & 0x7F, length = (d[o + 2] & 0x7F) + 1u;
        if (type == 0) continue;
        // Markers count characters, not bytes.
        std::string tag;
        for (std::size_t c = start; c < std::min(start + length, chars.size()); ++c)
            append_utf8(tag, chars[c]);
        found[dlplus_type_name(type)] = std::move(tag);
    }
    if (!found.empty()) dlplus = std::move(found);
}

// ---------------------------------------------------------------------------------------------
// MOT objects

namespace {

// Bounds-checked cursor over a data group: a read past the end is an out-of-range error.
struct Cursor {
    std::span<const std::uint8_t> d;
    std::size_t pos = 0;
    std::uint8_t byte() {
        if (pos >= d.size()) throw std::out_of_range("MOT data group ends inside a field");
        return d[pos++];
    }
    void skip(std::size_t n) {
        if (n > d.size() - std::min(pos, d.size()))
            throw std::out_of_range("MOT data group ends inside a field");
        pos += n;
    }
};

}  // namespace

void MotAssembler::datagroup(std::span<const std::uint8_t> dg) {
    if (dg.size() < 3) return;
    const bool extension = dg[0] & 0x80, has_crc = dg[0] & 0x40, segmented = dg[0] & 0x20,
               user_access = dg[0] & 0x10;
    const int type = dg[0] & 0x0F;
    if (has_crc) {
        if (!trailing_crc_ok(dg)) return;
        dg = dg.first(dg.size() - 2);
    }
    Cursor c{dg, extension ? 4u : 2u};
    if (c.pos > dg.size()) throw std::out_of_range("MOT data group ends inside a field");
    int number = 0;
    bool last = false;
    if (segmented) {
        const int hi = c.byte(), lo = c.byte();
        last = hi & 0x80;
        number = ((hi & 0x7F) << 8) | lo;
    }
    std::optional<int> tid;
    if (user_access) {
        const int ua = c.byte();
        const std::size_t len = ua & 0x0F;
        if ((ua & 0x10) && len >= 2) {
            const int hi = c.byte(), lo = c.byte();
            tid = (hi << 8) | lo;
            c.skip(len - 2);
        } else {
            c.skip(len);
        }
    }
    if (!tid || (type != 3 && type != 4)) return;
    const std::size_t size_hi = c.byte() & 0x1F;  // above it the repetition count
    const std::size_t size = (size_hi << 8) | c.byte();
    const std::size_t avail = std::min(size, dg.size() - c.pos);
    Bytes data(dg.begin() + static_cast<std::ptrdiff_t>(c.pos),
               dg.begin() + static_cast<std::ptrdiff_t>(c.pos + avail));

    auto it = std::find_if(objs_.begin(), objs_.end(), [&](const Entry& e) { return e.tid == *tid; });
    if (it == objs_.end()) {
        objs_.push_back(Entry{*tid, {}, {}, std::nullopt, std::nullopt, wall_clock()});
        it = objs_.end() - 1;
    }
    Entry& e = *it;
    e.t = wall_clock();
    auto& store = type == 3 ? e.hdr : e.body;
    if (auto old = store.find(number); old != store.end()) e.bytes -= old->second.size();
    e.bytes += data.size();
    store[number] = std::move(data);
    if (last) (type == 3 ? e.hdr_last : e.body_last) = number;

    const std::size_t index = static_cast<std::size_t>(it - objs_.begin());
    if (e.bytes > MAX_OBJECT_BYTES) {
        ++oversized_;
        objs_.erase(objs_.begin() + static_cast<std::ptrdiff_t>(index));
        return;
    }
    check(index);
    if (objs_.size() > MAX_OBJECTS) {
        // Drop the entry whose latest segment is oldest; of equal ones the earliest created.
        auto oldest = std::min_element(objs_.begin(), objs_.end(),
                                       [](const Entry& a, const Entry& b) { return a.t < b.t; });
        objs_.erase(oldest);
    }
}

void MotAssembler::check(std::size_t index) {
    Entry& e = objs_[index];
    if (!e.hdr_last || !e.body_last) return;
    auto join = [](const std::map<int, Bytes>& store, int last_number, Bytes& out) {
        for (int k = 0; k <= last_number; ++k) {
            auto it = store.find(k);
            if (it == store.end()) return false;
            out.insert(out.end(), it->second.begin(), it->second.end());
        }
        return true;
    };
    Bytes header, body;
    if (!join(e.hdr, *e.hdr_last, header) || !join(e.body, *e.body_last, body)) return;
    const int tid = e.tid;
    objs_.erase(objs_.begin() + static_cast<std::ptrdiff_t>(index));
    std::optional<MotObject> obj = parse_header(header);
    if (!obj || body.size() < static_cast<std::size_t>(obj->body_size)) return;
    body.resize(static_cast<std::size_t>(obj->body_size));
    obj->body = std::move(body);
    obj->transport_id = tid;
    if (on_object_) on_object_(std::move(*obj));
}

std::optional<MotProgress> MotAssembler::progress() const {
    if (objs_.empty()) return std::nullopt;
    auto latest = objs_.begin();
    for (auto it = objs_.begin(); it != objs_.end(); ++it)
        if (it->t > latest->t) latest = it;
    MotProgress p;
    p.received = static_cast<int>(latest->hdr.size() + latest->body.size());
    if (latest->hdr_last && latest->body_last) p.total = *latest->hdr_last + 1 + *latest->body_last + 1;
    return p;
}

std::optional<MotObject> MotAssembler::parse_header(std::span<const std::uint8_t> h) {
    if (h.size() < 7) return std::nullopt;
    std::uint64_t core = 0;
    for (int i = 0; i < 7; ++i) core = (core << 8) | h[i];
    MotObject info;
    info.body_size = static_cast<std::int64_t>((core >> 28) & 0x0FFFFFFF);
    const std::size_t header_size = (core >> 15) & 0x1FFF;
    info.content_type = static_cast<int>((core >> 9) & 0x3F);
    info.content_subtype = static_cast<int>(core & 0x1FF);

    std::size_t pos = 7;
    while (pos < h.size() && pos < header_size) {
        const int pli = h[pos] >> 6, id = h[pos] & 0x3F;
        ++pos;
        std::size_t len = 0;
        if (pli == 1) {
            len = 1;
        } else if (pli == 2) {
            len = 4;
        } else if (pli == 3) {
            // A length indicator cut off by the end of the header ends the extension.
            if (pos >= h.size()) break;
            if (h[pos] & 0x80) {
                if (pos + 1 >= h.size()) break;
                len = ((h[pos] & 0x7F) << 8) | h[pos + 1];
                pos += 2;
            } else {
                len = h[pos] & 0x7F;
                pos += 1;
            }
        }
        const std::size_t take = std::min(len, h.size() - pos);
        if (id == 12 && take > 0) info.name = decode_label(h.subspan(pos + 1, take - 1), h[pos] >> 4);
        pos += take;
    }
    return info;
}

// ---------------------------------------------------------------------------------------------
// PAD decoder

PadDecoder::PadDecoder() : mot([this](MotObject obj) { on_mot(std::move(obj)); }) { reset_xpad(); }

void PadDecoder::reset_xpad() {
    last_app.reset();
    cont_len.reset();
    length_indicator_.reset();
    dls_.reset();
    mot_group_.reset();
    dg_len.reset();
}

void PadDecoder::feed(std::optional<std::span<const std::uint8_t>> xpad,
                      std::optional<std::span<const std::uint8_t>> fpad) {
    if (!fpad || fpad->size() < 2) return;
    ++pad_count;
    const std::uint8_t f0 = (*fpad)[0], f1 = (*fpad)[1];
    if ((f0 >> 6) != 0) return;
    const int indicator = (f0 >> 4) & 3;
    const bool ci = f1 & 0x02;
    if (indicator == 0 || !xpad || xpad->empty()) return;
    const std::span<const std::uint8_t> x = *xpad;
    xpad_bytes += static_cast<long long>(x.size());

    struct SubField {
        int app;
        std::span<const std::uint8_t> data;
    };
    std::vector<SubField> subs;
    auto clip = [&](std::size_t from, std::size_t len) {
        from = std::min(from, x.size());
        return x.subspan(from, std::min(len, x.size() - from));
    };
    if (indicator == 1) {
        if (ci) {
            subs.push_back({x[0] & 0x1F, clip(1, 3)});
            cont_len = SHORT_XPAD;
        } else if (last_app) {
            subs.push_back({*last_app, clip(0, SHORT_XPAD)});
        }
    } else if (indicator == 2) {
        if (ci) {
            std::size_t pos = 0;
            std::vector<std::pair<int, std::size_t>> cis;
            while (pos < x.size() && cis.size() < 4) {
                const std::uint8_t b = x[pos++];
                if ((b & 0x1F) == 0) break;
                cis.emplace_back(b & 0x1F, XPAD_LEN[b >> 5]);
            }
            for (const auto& [app, len] : cis) {
                subs.push_back({app, clip(pos, len)});
                pos += len;
            }
            // A field without indicators continues the last application over the whole size of
            // this field: indicators, end marker and every sub-field. Encoders that put several
            // applications in the indicated field rely on that; the length of the last
            // sub-field alone would keep only a few bytes of each following field. The window
            // handed in may be longer than the X-PAD (MPEG Layer II), so the field's own layout
            // sets the length, cut to what arrived.
            if (!cis.empty()) cont_len = std::min(pos, x.size());
        } else if (last_app && cont_len && *cont_len > 0) {
            subs.push_back({*last_app, clip(0, *cont_len)});
        }
    }
    for (const SubField& s : subs) {
        sub(s.app, s.data);
        last_app = (s.app == 2 || s.app == 12) ? s.app + 1 : s.app;
    }
}

void PadDecoder::sub(int app, std::span<const std::uint8_t> data) {
    switch (app) {
        case 1: {
            DataGroup& g = length_indicator_;
            g.reset();
            g.buf.assign(data.begin(), data.end());
            if (g.buf.size() >= 4 && native::crc16(std::span(g.buf).first(2)) == ((g.buf[2] << 8) | g.buf[3]))
                dg_len = ((g.buf[0] & 0x3F) << 8) | g.buf[1];
            break;
        }
        case 2:
        case 3:
            grow(dls_, app == 2, data, false);
            break;
        case 12:
        case 13:
            grow(mot_group_, app == 12, data, true);
            break;
        default:
            break;
    }
}

void PadDecoder::grow(DataGroup& group, bool start, std::span<const std::uint8_t> data, bool is_mot) {
    if (start) {
        group.reset();
        if (is_mot && dg_len) group.need = static_cast<std::size_t>(*dg_len);
    } else if (group.buf.empty() && !group.need) {
        return;
    }
    group.buf.insert(group.buf.end(), data.begin(), data.end());
    // A MOT data group's length comes only from the length indicator; a DLS group tells its own.
    if (!group.need && !is_mot && group.buf.size() >= 2) {
        const int prefix = (group.buf[0] << 8) | group.buf[1];
        std::size_t field = ((prefix >> 8) & 15) + 1u;
        if (prefix & 0x1000) field = ((prefix >> 8) & 15) == 2 ? (prefix & 15) + 1u : 0u;
        group.need = 2 + field + 2;
    }
    // An unlimited MOT group (no length indicator yet) must not grow without bound.
    if (!group.need && group.buf.size() > MotAssembler::MAX_OBJECT_BYTES) group.reset();
    if (!group.need || group.buf.size() < *group.need) return;

    Bytes grp(group.buf.begin(), group.buf.begin() + static_cast<std::ptrdiff_t>(*group.need));
    group.reset();
    if (!is_mot) {
        if (!trailing_crc_ok(grp)) {
            ++dl.crc_errors;
            return;
        }
        dl.segment(grp);
        return;
    }
    try {
        mot.datagroup(grp);
    } catch (const std::out_of_range&) {
        // A malformed data group of one service must not cost the rest of the sample block.
        ++mot_errors;
    }
}

void PadDecoder::on_mot(MotObject obj) {
    if (obj.content_type != 2) return;
    switch (obj.content_subtype) {
        case 0:
            obj.mime = "image/gif";
            break;
        case 1:
            obj.mime = "image/jpeg";
            break;
        case 3:
            obj.mime = "image/png";
            break;
        default:
            obj.mime = "image";
            break;
    }
    obj.time = wall_clock();
    slide = std::make_shared<const MotObject>(std::move(obj));
    ++slides;
}

// ---------------------------------------------------------------------------------------------
// PAD encoder

namespace {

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

Bytes PadEncoder::next() {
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

    // Logical X-PAD: contents indicator, end marker, sub-field; sent reversed, then the F-PAD.
    Bytes field;
    field.reserve(SUB + 4);
    field.insert(field.end(), sub.rbegin(), sub.rend());
    field.push_back(0x00);
    field.push_back(static_cast<std::uint8_t>(0x60 | app));
    field.push_back(0x20);
    field.push_back(0x02);
    return field;
}

}  // namespace ombrix::dsp
