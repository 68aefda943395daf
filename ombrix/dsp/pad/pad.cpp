// PadDecoder: the X-PAD of each audio frame cut into its sub-fields, and the dynamic label and
// MOT data groups grown from them.
#include "ombrix/dsp/pad/pad.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "ombrix/dsp/pad/pad_internal.h"
#include "ombrix/native/binding.h"

namespace ombrix::dsp {
namespace {

using pad_internal::trailing_crc_ok;
using pad_internal::wall_clock;

// Sub-field lengths of the X-PAD contents indicator, by its 3-bit length indicator.
constexpr std::array<std::size_t, 8> XPAD_LEN = {4, 6, 8, 12, 16, 24, 32, 48};

}  // namespace

PadDecoder::PadDecoder(std::shared_ptr<MotBudget> mot_budget)
    : mot([this](MotObject obj) { on_mot(std::move(obj)); }, MotAssembler::MAX_OBJECT_BYTES,
          std::move(mot_budget)) {
    reset_xpad();
}

void PadDecoder::reset_xpad() {
    last_app_.reset();
    cont_len_.reset();
    length_indicator_.reset();
    dls_.reset();
    mot_group_.reset();
    dg_len_.reset();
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
    // At most four sub-fields: a contents indicator list ends after four entries.
    std::array<SubField, 4> subs;
    std::size_t sub_count = 0;
    auto add = [&](int app, std::span<const std::uint8_t> data) { subs[sub_count++] = {app, data}; };
    auto clip = [&](std::size_t from, std::size_t len) {
        from = std::min(from, x.size());
        return x.subspan(from, std::min(len, x.size() - from));
    };
    if (indicator == 1) {
        if (ci) {
            add(x[0] & 0x1F, clip(1, 3));
            cont_len_ = SHORT_XPAD;
        } else if (last_app_) {
            add(*last_app_, clip(0, SHORT_XPAD));
        }
    } else if (indicator == 2) {
        if (ci) {
            std::size_t pos = 0;
            std::array<std::pair<int, std::size_t>, 4> cis;
            std::size_t ci_count = 0;
            while (pos < x.size() && ci_count < cis.size()) {
                const std::uint8_t b = x[pos++];
                if ((b & 0x1F) == 0) break;
                cis[ci_count++] = {b & 0x1F, XPAD_LEN[b >> 5]};
            }
            for (const auto& [app, len] : std::span(cis).first(ci_count)) {
                add(app, clip(pos, len));
                pos += len;
            }
            // A field without indicators continues the last application over the whole size of
            // this field: indicators, end marker and every sub-field. Encoders that put several
            // applications in the indicated field rely on that; the length of the last
            // sub-field alone would keep only a few bytes of each following field. The window
            // handed in may be longer than the X-PAD (MPEG Layer II), so the field's own layout
            // sets the length, cut to what arrived.
            if (ci_count > 0) cont_len_ = std::min(pos, x.size());
        } else if (last_app_ && cont_len_ && *cont_len_ > 0) {
            add(*last_app_, clip(0, *cont_len_));
        }
    }
    for (const SubField& s : std::span(subs).first(sub_count)) {
        sub(s.app, s.data);
        last_app_ = (s.app == 2 || s.app == 12) ? s.app + 1 : s.app;
    }
}

void PadDecoder::sub(int app, std::span<const std::uint8_t> data) {
    switch (app) {
        case 1: {
            DataGroup& g = length_indicator_;
            g.reset();
            g.buf.assign(data.begin(), data.end());
            if (g.buf.size() >= 4 && native::crc16(std::span(g.buf).first(2)) == ((g.buf[2] << 8) | g.buf[3]))
                dg_len_ = ((g.buf[0] & 0x3F) << 8) | g.buf[1];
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
        // A MOT data group's length comes only from the length indicator: one started without
        // it can never be completed, so none of its bytes are kept. Every group collected has
        // a length, at most the indicator's 16383 bytes, and holds no more than that and one
        // PAD field.
        if (is_mot && !dg_len_) {
            ++mot_unsized;
            return;
        }
        if (is_mot) group.need = static_cast<std::size_t>(*dg_len_);
    } else if (group.buf.empty() && !group.need) {
        return;
    }
    group.buf.insert(group.buf.end(), data.begin(), data.end());
    // A DLS group tells its own length in its prefix.
    if (!group.need && group.buf.size() >= 2) {
        const int prefix = (group.buf[0] << 8) | group.buf[1];
        std::size_t field = ((prefix >> 8) & 15) + 1u;
        if (prefix & 0x1000) field = ((prefix >> 8) & 15) == 2 ? (prefix & 15) + 1u : 0u;
        group.need = 2 + field + 2;
    }
    if (!group.need || group.buf.size() < *group.need) return;

    complete_.assign(group.buf.begin(), group.buf.begin() + static_cast<std::ptrdiff_t>(*group.need));
    group.reset();
    if (!is_mot) {
        if (!trailing_crc_ok(complete_)) {
            ++dl.crc_errors;
            return;
        }
        dl.segment(complete_);
        return;
    }
    try {
        mot.datagroup(complete_);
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
    mot.keep(MotAssembler::kept_bytes(obj));
    slide = std::make_shared<const MotObject>(std::move(obj));
    ++slides;
}

}  // namespace ombrix::dsp
