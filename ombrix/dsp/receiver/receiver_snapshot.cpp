// What the receiver hands the GUI: the snapshot, its error-ratio windows, the service rows and
// the ensemble summary.
#include <locale.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwctype>

#include "ombrix/dsp/fic/labels.h"
#include "ombrix/dsp/receiver/receiver.h"

namespace ombrix::dsp {
namespace {

// A steady clock does not step when the system time is set, so the ages of entries in a window
// stay true. Rolling falls back to this clock when it is given none.
double monotonic_clock() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Unlike the clock above, this one counts from the POSIX epoch. ensemble_info subtracts
// datetime_rx from it, so that value has to be on the same scale.
double wall_clock() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Bytes are separated by single spaces with none at the front: 0x00, 0x1f, 0xab give "00 1f ab",
// and empty input gives an empty string.
std::string hex_bytes(const std::vector<std::uint8_t>& raw) {
    std::string out;
    // Four characters hold the longest piece exactly: a space, two digits and the terminating
    // null.
    char buf[4];
    for (std::size_t i = 0; i < raw.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02x" : "%02x", raw[i]);
        out += buf;
    }
    return out;
}

// Case mapping comes from the UTF-8 C locale, whatever locale the program runs under.
locale_t utf8_locale() {
    // Built once, on first use, and kept for the life of the process, so callers must not free the
    // handle.
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
        // Where the system has no C.UTF-8 locale, the plain C locale still folds the ASCII
        // letters, so sorting goes on with less complete case mapping.
        return l ? l : newlocale(LC_CTYPE_MASK, "C", nullptr);
    }();
    return loc;
}

// Full Unicode lower-casing of a UTF-8 text, compared code point by code point.
std::u32string lower_code_points(const std::string& s) {
    std::u32string out = code_points(s);
    for (char32_t& cp : out) cp = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8_locale()));
    return out;
}

// The windows of a decoding's recent error ratios begin again at every lock, so that no bit of a
// fade before it counts: a decoding's serial and the demodulator's count of acquisitions.
std::uint64_t since_lock(std::uint64_t serial, long sync_events) {
    // The serial fills the upper half and the count the lower: serial 3 with count 5 gives
    // 0x0000000300000005. The cast to 32 bits keeps the count from reaching into the serial's
    // half.
    return (serial << 32) ^ static_cast<std::uint32_t>(sync_events);
}

// While the receiver searches, nothing is received: the FIBs, audio units, TII carriers and
// loudness of the last frames before the loss are not what the signal does now. The counters
// stay, since what they counted until the loss is still so.
void without_reception(Snapshot& s) {
    s.rf.fic_err.reset();
    for (ServiceRow& row : s.services)
        if (row.decoding) row.decoding->audio_ok.reset();
    s.tii.clear();
    // The impulse response, its peaks and the constellation figures are those of the last frame
    // before the loss: none of them is received now.
    s.cir = {};
    s.peaks.clear();
    if (s.rf.frame) {
        // Only this snapshot's pointer is replaced, by an empty array rather than null; snapshots
        // that share the old array keep it. The scalar CNR, MER and SNR stay in the record, and
        // Snapshot::gated_rf withholds them while there is no lock.
        s.rf.frame->meas.constellation = std::make_shared<const std::vector<cf32>>();
        s.rf.frame->meas.mer_carrier.reset();
        s.rf.frame->meas.phase_err_carrier.reset();
    }
    if (s.selected) {
        s.selected->meter.lufs_m.reset();
        s.selected->meter.lufs_s.reset();
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Error-ratio window

Rolling::Rolling(double seconds, std::function<double()> clock)
    : seconds_(seconds), clock_(clock ? std::move(clock) : monotonic_clock) {}

// Takes running totals, not increments, and returns the ratio of their growth between the oldest
// and the newest entry kept. From 10 errors in 1000 to 16 in 3000 that is 6 / 2000 = 0.003.
std::optional<double> Rolling::update(std::uint64_t key, long long errs, long long total) {
    const double now = clock_();
    // A new key or a total that went down means the counting began again. Differences against the
    // old entries would then be negative or mix two runs, so the window starts empty.
    if (key_ != key || (!hist_.empty() && (errs < hist_.back().errs || total < hist_.back().total))) {
        hist_.clear();
        key_ = key;
    }
    // The new entry goes in before old ones are dropped, and two are kept whatever their age, so
    // sparse calls still give a ratio. With a 4 s window and entries at 0, 1 and 6 s, the first is
    // dropped and the one at 1 s stays.
    hist_.push_back({now, errs, total});
    while (hist_.size() > 2 && now - hist_.front().time > seconds_) hist_.pop_front();
    const Entry& oldest = hist_.front();
    const Entry& newest = hist_.back();
    // True after the first call on a cleared window, where both ends are the same entry, and
    // whenever nothing was counted since. It also keeps the division below from a zero divisor.
    if (newest.total <= oldest.total) return std::nullopt;
    return static_cast<double>(newest.errs - oldest.errs) / static_cast<double>(newest.total - oldest.total);
}

// ---------------------------------------------------------------------------------------------
// Snapshot

std::optional<double> DabReceiver::fic_error_rate() const {
    if (fic_ok_hist_.empty()) return std::nullopt;
    // Each history entry is the number of good FIBs among a frame's 12. Ten frames with 117 good
    // give n = 120 and a result of 100 * 3 / 120 = 2.5 percent.
    long good = 0;
    for (const int ok : fic_ok_hist_.values()) good += ok;
    const double n = 12.0 * static_cast<double>(fic_ok_hist_.size());
    return 100.0 * (n - static_cast<double>(good)) / n;
}

// Taking a snapshot is not a pure read: each call adds an entry to the error-ratio windows, so how
// often it is called sets how finely they are sampled.
Snapshot DabReceiver::snapshot(bool figs) {
    Snapshot s;
    RfRecord& rf = s.rf;
    rf.frame = snap_rf_;
    rf.held = meas_.held_after(MEASURED_WITHIN_S);
    rf.fic_err = fic_error_rate();
    // The FIC has no decoding serial, so the acquisition count alone is the key and a new lock
    // restarts the window.
    rf.fic_ber =
        roll_fic_.update(static_cast<std::uint64_t>(demod_.sync_events()), fic_.ber_err(), fic_.ber_bits());
    // The FIC ratio stands in until the selected service's own window yields one; ber_src tells
    // the reader which of the two it is.
    rf.ber = rf.fic_ber;
    rf.ber_src = "FIC";
    rf.sync = sync_state_;
    rf.sync_events = static_cast<long>(demod_.sync_events());

    if (selected_) {
        // Each step of this chain can fail: the service not in the ensemble, no primary component,
        // no sub-channel, or no decoding state. The selection then stays absent and the FIC ratio
        // remains.
        const Service* service = figs_.ens().services.find(*selected_);
        const Component* primary = service ? service->primary() : nullptr;
        ServiceState* st = primary && primary->subch_id ? state_for_(*primary->subch_id) : nullptr;
        if (st) {
            const std::uint64_t window = since_lock(st->serial, rf.sync_events);
            if (auto ber = roll_ber_.update(window, st->dec.ber_err(), st->dec.ber_bits())) {
                rf.ber = ber;
                rf.ber_src = "service";
            }
            if (st->sync) {
                const auto& c = st->sync->counters();
                const auto ratio = roll_au_.update(window, c.au_errors, c.au_total);
                // Converted to percent here, while the bit error ratios stay plain fractions.
                if (ratio) rf.au_err = 100.0 * *ratio;
            }
            SelectedRecord sel;
            sel.sid = *selected_;
            sel.slide = st->pad.slide;
            sel.slide_progress = st->pad.mot.progress();
            sel.dls = st->pad.dl.text;
            sel.dlplus = st->pad.dl.dlplus;
            sel.dls_count = st->pad.dl.count;
            sel.audio = st->audio;
            sel.meter = audio_meter_.snapshot();
            s.selected = std::move(sel);
        }
    }

    s.ensemble = ensemble_info(figs);
    s.services = service_rows();
    s.cir = meas_.cir_db();
    s.peaks = meas_.cir_peaks();
    // Held in a local so that the same list serves for the whole TII lookup, which sees it only
    // through a raw pointer.
    const TxListPtr txdb = txdb_.get();
    s.tii = meas_.tii_list(txdb.get(), RfMeasure::TII_REL_DB,
                           channel ? std::optional<std::string_view>(*channel) : std::nullopt);
    s.spectrum = spectrum_meter_.shared_result();
    s.frames = frames_;
    s.fib_ok = figs_.fib_ok();
    s.fib_err = figs_.fib_err() + fibs_missed_;
    // This has to come last: it strips values filled in above, and any assignment after it would
    // bring them back.
    if (sync_state_ == SyncState::searching) without_reception(s);
    return s;
}

std::vector<ServiceRow> DabReceiver::service_rows() const {
    const Ensemble& ens = figs_.ens();
    std::vector<const Service*> order;
    for (const auto& [sid, service] : ens.services) order.push_back(&service);
    // The folded names are worked out once per service, not at each comparison. Sorting positions
    // instead of services keeps `order` and `keys` aligned: "beta", "Alpha" gives idx {1, 0}.
    std::vector<std::u32string> keys;
    for (const Service* s : order) keys.push_back(lower_code_points(s->name()));
    std::vector<std::size_t> idx(order.size());
    for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
    // Stable, so services with equal folded names keep the order in which the ensemble holds them.
    std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });

    std::vector<ServiceRow> rows;
    for (const std::size_t i : idx) {
        const Service& service = *order[i];
        const Component* c = service.primary();
        // A service without a primary component gets no row, so there can be fewer rows than the
        // summary's n_services.
        if (!c) continue;
        ServiceRow row;
        row.sid = service.sid;
        row.label = service.name();
        row.short_label = service.short_label;
        row.pty = service.pty;
        row.kind = c->kind();
        row.subch = c->subch_id;
        // The sub-channel may not be known; bitrate, start and size then stay absent and the
        // protection text empty.
        const Subchannel* sc = c->subch_id ? ens.subchannels.find(*c->subch_id) : nullptr;
        if (sc) {
            row.bitrate = sc->bitrate();
            row.prot = sc->prot_label();
            row.start = sc->start;
            row.size = sc->size;
        }
        row.language = service.language;
        row.asu = service.asu;
        // Applications are gathered from all components, not just the primary one, and repeats are
        // kept.
        for (const Component& comp : service.components)
            for (const auto& app : comp.user_apps) row.apps.push_back(app.first);
        row.ca = c->ca;

        // A component with a non-zero tmid gets no decoding figures, even if its sub-channel has a
        // state.
        const ServiceState* st = c->tmid == 0 && c->subch_id ? state_for_(*c->subch_id) : nullptr;
        if (st) {
            DecodingFigures d;
            d.audio = st->audio;
            d.audio_ok = st->audio_ok();
            d.audio_errors = st->audio_errors;
            d.ber = st->ber();
            d.ber_errors = st->dec.ber_err();
            d.ber_bits = st->dec.ber_bits();
            d.serial = st->serial;
            d.dls = st->pad.dl.text;
            d.dlplus = st->pad.dl.dlplus;
            d.slides = st->pad.slides;
            d.mot_dropped = st->pad.mot_dropped();
            // The two branches fill different optional counters, and those of the other coding
            // stay absent. Only sf_total is set in both, from the MPEG Layer II frame count in the
            // second.
            if (st->sync) {
                const SuperframeCounters& k = st->sync->counters();
                d.rs_corr = k.rs_corrected;
                d.rs_fail = k.rs_uncorrectable;
                d.rs_packets = k.rs_packets;
                d.au_err = k.au_errors;
                d.au_total = k.au_total;
                d.sf_total = k.sf_total;
                d.sf_ok = k.sf_ok;
                d.fire_err = k.fire_errors;
            } else {
                d.sf_total = st->mp2_frames;
                d.frames_total = st->mp2_judged;
                d.frames_ok = st->mp2_good;
            }
            row.decoding = std::move(d);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

EnsembleSummary DabReceiver::ensemble_info(bool with_figs) const {
    const Ensemble& ens = figs_.ens();
    const double now = signal_seconds();
    EnsembleSummary e;
    if (with_figs) {
        std::vector<FigStatsRow> rows;
        // Pointers into the ensemble's log avoid copying the records for the sort; they hold only
        // while the log is unchanged. The order is by type, then extension: 0/2, 0/10, 1/0.
        std::vector<std::pair<std::pair<int, int>, const FigLogRecord*>> logged;
        for (const auto& [key, rec] : ens.fig_log) logged.emplace_back(key, &rec);
        std::stable_sort(logged.begin(), logged.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [key, rec] : logged) {
            FigStatsRow row;
            row.type = key.first;
            row.ext = key.second;
            row.name = std::string(fig_name(key.first, key.second));
            row.count = rec->count;
            // The floor of 0.001 s avoids dividing by zero for a FIG first seen at this very
            // moment. Fifty received over 10 s give 5 per second.
            row.rate = static_cast<double>(rec->count) / std::max(now - rec->first, 0.001);
            row.raw = hex_bytes(rec->raw);
            // A FIG whose description throws keeps its row with count, rate and raw bytes, and the
            // remaining FIGs are still listed.
            try {
                row.lines = describe_fig(ens, key.first, key.second);
            } catch (const std::exception&) {
                row.lines.clear();
            }
            rows.push_back(std::move(row));
        }
        e.figs = std::make_shared<const std::vector<FigStatsRow>>(std::move(rows));
    }
    e.eid = ens.eid;
    e.label = ens.label_ext.empty() ? ens.label : ens.label_ext;
    e.short_label = ens.short_label;
    e.ecc = ens.ecc;
    e.country = ens.country();
    e.lto = ens.lto;
    e.inter_table = ens.inter_table;
    e.cif_count = ens.cif_count;
    // The received time is carried forward by the wall time elapsed since it arrived: 1000
    // received at 5000 reads 1003 at 5003. A constant error of the local clock cancels out.
    if (ens.datetime && ens.datetime_rx)
        e.datetime = ens.datetime->posix_seconds() + (wall_clock() - *ens.datetime_rx);
    e.used_cu = ens.used_cu();
    e.n_services = static_cast<int>(ens.services.size());
    e.n_subch = static_cast<int>(ens.subchannels.size());
    e.al_flag = ens.al_flag;
    e.frequencies = ens.frequencies;
    for (const auto& [id, cluster] : ens.clusters) e.clusters.emplace_back(id, cluster);
    std::vector<const Subchannel*> subs;
    for (const auto& [id, sc] : ens.subchannels) subs.push_back(&sc);
    // Sub-channels are listed by start position, not by id; the sort moves pointers, so only the
    // final rows are built.
    std::stable_sort(subs.begin(), subs.end(),
                     [](const Subchannel* a, const Subchannel* b) { return a->start < b->start; });
    for (const Subchannel* sc : subs)
        e.subchannels.push_back(
            SubchannelRow{sc->id, sc->start, sc->size, sc->prot_label(), sc->bitrate(), sc->fec_scheme});
    return e;
}

}  // namespace ombrix::dsp
