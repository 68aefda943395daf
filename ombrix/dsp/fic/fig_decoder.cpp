// FIB walk, FIG header decoding and dispatch, the FIG log, and the handler that fixes the
// ensemble's identity (FIG 0/0).
#include <algorithm>
#include <chrono>

#include "ombrix/base/numeric.h"
#include "ombrix/dsp/fic/fig.h"
#include "ombrix/dsp/params.h"

namespace ombrix::dsp {
namespace {

constexpr int CIF_COUNTS = FigDecoder::CIF_COUNTS;
constexpr int CIF_COUNT_LOW = 250;
constexpr int FIBS_PER_CIF = 3;

// Calls `fig(type, body)` for each FIG of a FIB in turn. FIGs live in the 30 data bytes; one whose
// length runs into the CRC would take the CRC for data, so it and anything after it are dropped.
template <typename Fig>
void walk_figs(std::span<const uint8_t> fib, Fig&& fig) {
    constexpr std::size_t FIB_DATA = 30;
    const std::size_t end = std::min(fib.size(), FIB_DATA);
    std::size_t i = 0;
    while (i < end) {
        const uint8_t h = fib[i];
        if (h == 0xFF) break;
        const std::size_t length = h & 31;
        const std::size_t first = i + 1;
        i = first + length;
        if (length == 0 || i > end) break;
        fig(h >> 5, fib.subspan(first, length));
    }
}

// The CIF count of a FIG 0/0 (the body after its type 0 header byte), when it is one the counter
// reaches.
std::optional<int> cif_count_of(std::span<const uint8_t> d) {
    if (d.size() < 4 || d[3] >= CIF_COUNT_LOW) return std::nullopt;
    const int count = (d[2] & 31) * CIF_COUNT_LOW + d[3];
    if (count >= CIF_COUNTS) return std::nullopt;
    return count;
}

// Whether CIF `count` is the CIF `change` or one of those that followed it. A change is
// announced less than one turn of the counter's low part ahead, so a count further on is one
// before the change.
bool reached(int change, int count) { return floor_mod(count - change, CIF_COUNTS) < CIF_COUNT_LOW; }

}  // namespace

uint32_t BitReader::get(int n) {
    uint32_t v = 0;
    for (int k = 0; k < n; ++k) {
        if (pos_ >= 8 * d_.size()) throw std::out_of_range("FIG data ends early");
        const uint32_t bit = (d_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u;
        v = (v << 1) | bit;
        ++pos_;
    }
    return v;
}

uint8_t byte_at(std::span<const uint8_t> d, std::size_t i) {
    if (i >= d.size()) throw std::out_of_range("FIG data ends early");
    return d[i];
}

std::chrono::year_month_day mjd_to_date(long mjd) {
    constexpr long MJD_OF_1970_01_01 = 40587;
    return std::chrono::year_month_day{std::chrono::sys_days{std::chrono::days{mjd - MJD_OF_1970_01_01}}};
}

std::string_view fig_name(int type, int ext) {
    for (const FigName& f : FIG_NAMES)
        if (f.type == type && f.ext == ext) return f.name;
    return {};
}

FigClock FigClock::system() {
    return {
        [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        },
        [] {
            return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        }};
}

FigDecoder::FigDecoder(std::shared_ptr<Ensemble> ensemble, FigClock clock)
    : ens_(ensemble ? std::move(ensemble) : std::make_shared<Ensemble>()), clock_(std::move(clock)) {}

void FigDecoder::reset() {
    ens_->reset();
    fib_ok_ = 0;
    fib_err_ = 0;
    figs_total_ = 0;
    fig2_segments_.clear();
    fig2_heads_.clear();
    fig1_texts_.clear();
    waiting_.clear();
    drop_next_organisation();
    frame_cif_.reset();
    fibs_in_frame_ = 0;
    other_eid_.reset();
}

void FigDecoder::next_frame() {
    ++frame_;
    fibs_in_frame_ = 0;
    if (!frame_cif_) return;
    // Counted on from the last FIG 0/0, so that a change takes effect on time even when the
    // frame's own FIG 0/0 is lost.
    frame_cif_ = floor_mod(*frame_cif_ + CIFS_PER_FRAME, CIF_COUNTS);
    if (change_cif_ && reached(*change_cif_, *frame_cif_ + CIFS_PER_FRAME - 1)) take_next_organisation();
}

void FigDecoder::feed_fib(std::span<const uint8_t> fib, bool crc_ok) {
    ++fibs_in_frame_;
    if (!crc_ok) {
        ++fib_err_;
        return;
    }
    ++fib_ok_;
    walk_figs(fib, [&](int type, std::span<const uint8_t> body) {
        // Malformed FIG data drops that FIG only; what its handler stored before stays.
        try {
            handle_fig(type, body);
        } catch (const std::out_of_range&) {
        } catch (const std::invalid_argument&) {
        } catch (const ConsistencyError&) {
        }
    });
}

std::optional<int> FigDecoder::first_cif_count(std::span<const uint8_t> fib, int index) {
    std::optional<int> first;
    walk_figs(fib, [&](int type, std::span<const uint8_t> body) {
        if (first || type != 0 || body.empty() || (body[0] & 31) != 0) return;
        if (const std::optional<int> count = cif_count_of(body.subspan(1)))
            first = floor_mod(*count - index / FIBS_PER_CIF, CIF_COUNTS);
    });
    return first;
}

void FigDecoder::log_fig(int ftype, int ext, std::span<const uint8_t> body) {
    const double now = clock_.monotonic();
    FigLogRecord* rec = ens_->fig_log.find({ftype, ext});
    if (!rec) rec = &ens_->fig_log.insert_or_assign({ftype, ext}, FigLogRecord{0, {}, now, now});
    ++rec->count;
    rec->raw.assign(body.begin(), body.end());
    rec->last = now;
    ++figs_total_;
}

void FigDecoder::handle_fig(int ftype, std::span<const uint8_t> body) {
    const uint8_t b0 = byte_at(body, 0);
    switch (ftype) {
        case 0: {
            const int cn = b0 >> 7, oe = (b0 >> 6) & 1, pd = (b0 >> 5) & 1, ext = b0 & 31;
            log_fig(0, ext, body);
            const auto d = body.subspan(1);
            switch (ext) {
                case 0:
                    fig0_0(d, cn, oe, pd);
                    break;
                case 1:
                    fig0_1(d, cn, oe, pd);
                    break;
                case 2:
                    fig0_2(d, cn, oe, pd);
                    break;
                case 3:
                    fig0_3(d, cn, oe, pd);
                    break;
                case 5:
                    fig0_5(d, cn, oe, pd);
                    break;
                case 8:
                    fig0_8(d, cn, oe, pd);
                    break;
                case 9:
                    fig0_9(d, cn, oe, pd);
                    break;
                case 10:
                    fig0_10(d, cn, oe, pd);
                    break;
                case 13:
                    fig0_13(d, cn, oe, pd);
                    break;
                case 14:
                    fig0_14(d, cn, oe, pd);
                    break;
                case 17:
                    fig0_17(d, cn, oe, pd);
                    break;
                case 18:
                    fig0_18(d, cn, oe, pd);
                    break;
                case 19:
                    fig0_19(d, cn, oe, pd);
                    break;
                case 21:
                    fig0_21(d, cn, oe, pd);
                    break;
                case 24:
                    fig0_24(d, cn, oe, pd);
                    break;
                default:
                    break;  // logged only
            }
            break;
        }
        case 1: {
            const int ext = b0 & 7;
            log_fig(1, ext, body);
            fig1(ext, b0 >> 4, (b0 >> 3) & 1, body.subspan(1));
            break;
        }
        case 2: {
            const int ext = b0 & 7;
            log_fig(2, ext, body);
            fig2(ext, body);
            break;
        }
        default:
            log_fig(ftype, 0, body);
            break;
    }
}

Service& FigDecoder::service_of(uint32_t sid) {
    if (Service* s = ens_->services.find(sid)) return *s;
    if (ens_->services.size() >= MAX_SERVICES) ens_->services.erase_oldest();
    ++ens_->version;
    return ens_->services.insert_or_assign(sid, Service(sid, clock_.monotonic()));
}

void FigDecoder::fig0_0(std::span<const uint8_t> d, int, int, int) {
    const int eid = (byte_at(d, 0) << 8) | byte_at(d, 1);
    if (ens_->eid && *ens_->eid != eid) {
        // One FIB whose CRC happens to pass proves little. Another ensemble must show its EId in
        // two different frames before everything known, the FIB counters included, is dropped.
        if (!other_eid_ || other_eid_->first != eid || other_eid_->second == frame_) {
            if (!other_eid_ || other_eid_->first != eid) other_eid_.emplace(eid, frame_);
            return;
        }
        reset();
    } else {
        other_eid_.reset();
    }
    ens_->eid = eid;
    const uint8_t flags = byte_at(d, 2);
    ens_->change_flags = flags >> 6;
    ens_->al_flag = (flags & 0x20) != 0;
    const int count = (flags & 31) * CIF_COUNT_LOW + byte_at(d, 3);
    // The announcement of the FIG 0/0 before this CIF decides whether the change occurs in it.
    if (change_cif_ && reached(*change_cif_, count)) take_next_organisation();
    ens_->cif_count = count;
    ens_->cif_time = clock_.monotonic();
    const long fib_index = fibs_in_frame_ - 1;
    if (fib_index < FIBS_PER_CIF * CIFS_PER_FRAME)
        frame_cif_ = floor_mod(count - static_cast<int>(fib_index / FIBS_PER_CIF), CIF_COUNTS);
    if (ens_->change_flags == 0) {
        drop_next_organisation();
        return;
    }
    // A low part the counter never reaches announces nothing.
    if (d.size() < 5 || d[4] >= CIF_COUNT_LOW) return;
    const int ahead = floor_mod(d[4] - count % CIF_COUNT_LOW, CIF_COUNT_LOW);
    change_cif_ = (count + ahead) % CIF_COUNTS;
    if (ahead == 0) take_next_organisation();
}

}  // namespace ombrix::dsp
