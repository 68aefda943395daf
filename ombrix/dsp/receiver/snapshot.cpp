/*
 * Turns a finished snapshot into JSON text and answers the questions pages ask of it, such as
 * which RF figures may be shown. Snapshot::to_json creates one writer and passes it down through
 * snapshot_to_json to an overload for each record, so the order of the calls is the order of the
 * keys. The overloads append to the shared writer, and each must close what it opens before
 * returning. The full flag decides whether the large arrays are written; without it their keys are
 * left out. Nothing here changes the snapshot.
 */
#include "ombrix/dsp/receiver/snapshot.h"

namespace ombrix::dsp {

namespace {

// A pointer that was never set becomes null, while a set but empty array is written as an array,
// so a reader can tell the two apart.
template <typename T>
void array_to_json(hx::JsonWriter& w, const SharedArray<T>& a) {
    if (a)
        w.value(*a);
    else
        w.null();
}

// The same rule for whole records: the overload of to_json for T writes the object, and a null
// pointer gives null. The key must have been written already.
template <typename T>
void shared_to_json(hx::JsonWriter& w, const std::shared_ptr<const T>& p) {
    if (p)
        to_json(w, *p);
    else
        w.null();
}

// An object from tag name to text, its keys in the order of the tags.
void dlplus_to_json(hx::JsonWriter& w, const DlPlusItems& items) {
    w.begin_object();
    for (const DlPlusItem& item : items) w.field(item.name, item.text);
    w.end_object();
}

void meter_to_json(hx::JsonWriter& w, const AudioMeterRecord& m) {
    // Both values go out as one two-element array under the key, in the order the meter stores
    // them.
    auto pair = [&](const char* key, const std::array<double, 2>& v) {
        w.key(key).begin_array().value(v[0]).value(v[1]).end_array();
    };
    w.begin_object();
    pair("peak", m.peak);
    pair("tp", m.tp);
    pair("rms", m.rms);
    w.field("corr", m.corr)
        .field("lufs_m", loudness_reading(m.lufs_m))
        .field("lufs_s", loudness_reading(m.lufs_s))
        .field("lufs_i", m.lufs_i)
        .field("lra", m.lra)
        .field("max_tp", m.max_tp)
        .field("max_m", m.max_m)
        .field("silence_s", m.silence_s)
        .end_object();
}

// The measurement's keys without the enclosing object: the snapshot's RF record carries them among
// its own. The arrays are large, so only a full record has them.
void measurement_fields(hx::JsonWriter& w, const RfMeasurement& m, bool with_arrays) {
    // The caller must have an object open, since these keys go straight into it. The three scalars
    // are written in short and full records alike.
    w.field("cnr", m.cnr).field("mer", m.mer).field("snr", m.snr);
    // Returning here leaves the array keys out altogether, so a reader of a short record finds no
    // key instead of a null.
    if (!with_arrays) return;
    w.key("mer_carrier");
    array_to_json(w, m.mer_carrier);
    w.key("phase_err_carrier");
    array_to_json(w, m.phase_err_carrier);
    // Complex points as [re, im] pairs.
    w.key("const").begin_array();
    // Without a constellation the loop is skipped but the array is still opened and closed, which
    // gives an empty list, not null.
    if (m.constellation)
        for (const cf32 p : *m.constellation) w.begin_array().value(p.real()).value(p.imag()).end_array();
    w.end_array();
}

// The short form keeps peaks, TII entries and services, and drops the impulse response, the
// spectrum and the arrays inside the RF record. Of the snapshot's own fields, input_missing_s and
// gps_silent are written in neither form.
void snapshot_to_json(hx::JsonWriter& w, const Snapshot& s, bool full) {
    w.begin_object().key("rf");
    to_json(w, s.rf, full);
    w.key("ensemble");
    to_json(w, s.ensemble);
    w.key("services").begin_array();
    for (const auto& row : s.services) to_json(w, row);
    w.end_array().key("selected");
    if (s.selected)
        to_json(w, *s.selected);
    else
        w.null();
    // The key is inside the condition too, so a short record has no "cir" at all; "spectrum" below
    // follows the same rule.
    if (full) {
        w.key("cir");
        to_json(w, s.cir);
    }
    w.key("peaks").begin_array();
    for (const auto& p : s.peaks) to_json(w, p);
    w.end_array().key("tii").begin_array();
    for (const auto& t : s.tii) to_json(w, t);
    w.end_array();
    if (full) {
        w.key("spectrum");
        shared_to_json(w, s.spectrum);
    }
    w.field("frames", s.frames)
        .field("fib_ok", s.fib_ok)
        .field("fib_err", s.fib_err)
        .field("dbfs", s.dbfs)
        .field("clip", s.clip)
        .field("gain_db", s.gain_db)
        .field("overruns", s.overruns)
        .field("backlog", s.backlog)
        .field("load", s.load)
        .field("input_rate", s.input_rate)
        .field("freq", s.freq)
        .field("seq", s.seq)
        .field("no_samples_s", s.no_samples_s)
        .key("events")
        .begin_array();
    // The list is dereferenced without a test. It starts out as an empty shared vector, and
    // whoever replaces it must supply a non-null pointer.
    for (const auto& e : *s.events) to_json(w, e);
    w.end_array()
        .field("level_dbm", s.level_dbm)
        .field("level_cal", s.level_cal)
        .field("level_out_of_range", s.level_out_of_range)
        .key("gps");
    // Latitude comes first, then longitude; without a position the key is kept with null.
    if (s.gps)
        w.begin_array().value(s.gps->lat).value(s.gps->lon).end_array();
    else
        w.null();
    w.field("pos_src", s.pos_src).end_object();
}

}  // namespace

// Anything other than locked reads as searching.
std::string_view sync_text(SyncState state) { return state == SyncState::locked ? "locked" : "searching"; }

// Without lock or without a frame the result is a default GatedRf, whose three figures are absent.
// Callers should take the figures from here and not from rf.frame, which can still hold readings
// from before a loss.
GatedRf Snapshot::gated_rf() const {
    if (!locked() || !rf.frame) return {};
    const RfMeasurement& m = rf.frame->meas;
    // The values are matched by position, so this list has to follow the order in which GatedRf
    // declares its members.
    return {m.cnr, m.mer, m.snr, rf.held};
}

// Starting from gated_rf keeps the lock test in one place. If only held.mer is set, MER is dropped
// while CNR and SNR stay. The held flags remain in the result, so a caller can still see that a
// figure was dropped for being held.
GatedRf Snapshot::measured_rf() const {
    GatedRf g = gated_rf();
    if (g.held.cnr) g.cnr.reset();
    if (g.held.mer) g.mer.reset();
    if (g.held.snr) g.snr.reset();
    return g;
}

const ServiceRow* Snapshot::service(std::int64_t sid) const {
    // The row's id is widened instead of narrowing the argument. Cut to 32 bits, -1 would become
    // 0xFFFFFFFF and could match a service; compared in 64 bits it matches none. The returned
    // pointer refers into `services` and lasts only as long as that vector is unchanged.
    for (const ServiceRow& row : services)
        if (static_cast<std::int64_t>(row.sid) == sid) return &row;
    return nullptr;
}

std::string Snapshot::to_json(bool full) const {
    hx::JsonWriter w;
    // Inside this member the name to_json finds the member itself and hides the free overloads, so
    // the writing is done by a function with another name.
    snapshot_to_json(w, *this, full);
    return w.str();
}

// An event is a bare array of time, kind and text, so readers depend on the position of each
// value.
void to_json(hx::JsonWriter& w, const Event& e) {
    w.begin_array().value(e.time).value(e.kind).value(e.text).end_array();
}

void to_json(hx::JsonWriter& w, const AudioFormat& a) {
    w.begin_object()
        .field("codec", a.codec)
        .field("sample_rate", a.sample_rate)
        .field("channels", a.channels)
        .field("sbr", a.sbr)
        .field("ps", a.ps);
    // These two keys are missing when they have no value, as for MPEG Layer II.
    if (a.num_aus) w.field("num_aus", *a.num_aus);
    if (a.mps) w.field("mps", *a.mps);
    w.end_object();
}

void to_json(hx::JsonWriter& w, const RfRecord& r, bool full) {
    w.begin_object();
    // Before the first frame the measurement keys, the frequency offset and the power are missing
    // as a group, while the derived figures below are still written.
    if (r.frame) {
        measurement_fields(w, r.frame->meas, full);
        w.field("freq_offset", r.frame->freq_offset).field("power", r.frame->power);
    }
    w.field("fic_err", r.fic_err)
        .field("fic_ber", r.fic_ber)
        .field("ber", r.ber)
        .field("ber_src", r.ber_src)
        .field("au_err", r.au_err)
        .field("sync", sync_text(r.sync))
        .field("sync_events", r.sync_events);
    w.field("freq_offset_tx", r.freq_offset_tx);
    // The figures that no frame fed within the last second: their last readings, held.
    w.key("held")
        .begin_object()
        .field("cnr", r.held.cnr)
        .field("mer", r.held.mer)
        .field("snr", r.held.snr)
        .end_object();
    w.end_object();
}

void to_json(hx::JsonWriter& w, const FigStatsRow& f) {
    w.begin_object()
        .field("type", f.type)
        .field("ext", f.ext)
        .field("name", f.name)
        .field("count", f.count)
        .field("rate", f.rate)
        .field("raw", f.raw)
        .field("lines", f.lines)
        .end_object();
}

void to_json(hx::JsonWriter& w, const SubchannelRow& sc) {
    w.begin_object()
        .field("id", sc.id)
        .field("start", sc.start)
        .field("size", sc.size)
        .field("prot", sc.prot)
        .field("bitrate", sc.bitrate)
        .field("fec", sc.fec)
        .end_object();
}

void to_json(hx::JsonWriter& w, const EnsembleSummary& e) {
    w.begin_object()
        .field("eid", e.eid)
        .field("label", e.label)
        .field("short", e.short_label)
        .field("ecc", e.ecc)
        .field("country", e.country)
        .field("lto", e.lto)
        .field("inter_table", e.inter_table)
        .field("cif_count", e.cif_count)
        .field("datetime", e.datetime)
        .field("used_cu", e.used_cu)
        .field("n_services", e.n_services)
        .field("n_subch", e.n_subch)
        .field("al_flag", e.al_flag);
    // The pointer must not be null. A summary built without FIG statistics keeps its default empty
    // vector and so gives an empty list here.
    w.key("figs").begin_array();
    for (const auto& f : *e.figs) to_json(w, f);
    w.end_array();
    w.key("frequencies").begin_array();
    for (const auto& f : e.frequencies) {
        w.begin_object()
            .field("id", f.id)
            .field("rm", f.rm)
            .field("continuity", f.continuity)
            .field("oe", f.oe)
            .key("freqs")
            .begin_array();
        // Each frequency is a pair of its kind and its value in Hz, read by position.
        for (const auto& [kind, hz] : f.freqs) w.begin_array().value(kind).value(hz).end_array();
        w.end_array().end_object();
    }
    w.end_array();
    w.key("clusters").begin_object();
    for (const auto& [id, c] : e.clusters) {
        // JSON object keys are strings, so the numeric cluster id is written as text: cluster 3
        // appears under "3".
        w.key(std::to_string(id))
            .begin_object()
            .field("asw", c.asw)
            .field("new", c.is_new)
            .field("subch", c.subch)
            .field("time", c.time)
            .field("types", c.types)
            .end_object();
    }
    w.end_object();
    w.key("subchannels").begin_array();
    for (const auto& sc : e.subchannels) to_json(w, sc);
    w.end_array();
    w.end_object();
}

void to_json(hx::JsonWriter& w, const ServiceRow& row) {
    // The id is unsigned 32-bit; widening it to a signed 64-bit number keeps ids above 0x7FFFFFFF
    // positive.
    w.begin_object()
        .field("sid", static_cast<long long>(row.sid))
        .field("label", row.label)
        .field("short", row.short_label)
        .field("pty", row.pty)
        .field("kind", row.kind)
        .field("subch", row.subch)
        .field("bitrate", row.bitrate)
        .field("prot", row.prot)
        .field("start", row.start)
        .field("size", row.size)
        .field("language", row.language)
        .field("asu", row.asu)
        .field("apps", row.apps)
        .field("ca", row.ca);
    // For a service that is not decoded all these keys are missing together, so the presence of
    // one tells about the rest. The raw counts ber_errors and ber_bits and the decoding's serial
    // are not part of the JSON; code that adds up several runs must take them from the record.
    if (row.decoding) {
        const DecodingFigures& d = *row.decoding;
        w.key("audio");
        shared_to_json(w, d.audio);
        w.field("audio_ok", d.audio_ok)
            .field("audio_errors", d.audio_errors)
            .field("ber", d.ber)
            .field("dls", d.dls)
            .key("dlplus");
        dlplus_to_json(w, d.dlplus);
        w.field("slides", d.slides)
            .field("mot_dropped", d.mot_dropped)
            .field("rs_corr", d.rs_corr)
            .field("rs_fail", d.rs_fail)
            .field("rs_packets", d.rs_packets)
            .field("au_err", d.au_err)
            .field("au_total", d.au_total)
            .field("sf_total", d.sf_total)
            .field("sf_ok", d.sf_ok)
            .field("fire_err", d.fire_err)
            .field("frames_total", d.frames_total)
            .field("frames_ok", d.frames_ok);
    }
    w.end_object();
}

void to_json(hx::JsonWriter& w, const SelectedRecord& sel) {
    w.begin_object().field("sid", static_cast<long long>(sel.sid)).key("slide");
    // Of the slide itself only descriptive fields are written, with the size of the body in place
    // of its content. No slide gives null under the key written above.
    if (const MotObject* slide = sel.slide.get()) {
        w.begin_object()
            .field("body_size", static_cast<long long>(slide->body_size))
            .field("content_type", slide->content_type)
            .field("content_subtype", slide->content_subtype)
            .field("name", slide->name)
            .field("transport_id", slide->transport_id)
            .field("mime", slide->mime)
            .field("time", slide->time)
            .end_object();
    } else {
        w.null();
    }
    w.key("slide_progress");
    // Progress is the pair of received and total, or null when there is none to report.
    if (sel.slide_progress)
        w.begin_array().value(sel.slide_progress->received).value(sel.slide_progress->total).end_array();
    else
        w.null();
    w.field("dls", sel.dls).key("dlplus");
    dlplus_to_json(w, sel.dlplus);
    w.field("dls_count", sel.dls_count).key("audio");
    shared_to_json(w, sel.audio);
    w.key("meter");
    meter_to_json(w, sel.meter);
    w.end_object();
}

// Written on its own, a measurement always includes its arrays; the choice of a short form exists
// only inside the RF record.
void to_json(hx::JsonWriter& w, const RfMeasurement& m) {
    w.begin_object();
    measurement_fields(w, m, true);
    w.end_object();
}

// The outer array always has two members, delays then levels. A curve with unset arrays gives
// [null, null], so the positions never shift.
void to_json(hx::JsonWriter& w, const CirCurve& c) {
    w.begin_array();
    array_to_json(w, c.delay_us);
    array_to_json(w, c.level_db);
    w.end_array();
}

void to_json(hx::JsonWriter& w, const CirPeak& p) {
    w.begin_object();
    w.field("lag", p.lag).field("level_db", p.level_db).field("power", p.power);
    w.field("delay_us", p.delay_us).field("km", p.km);
    w.end_object();
}

void to_json(hx::JsonWriter& w, const TiiEntry& t) {
    w.begin_object();
    w.field("main", t.main).field("sub", t.sub).field("power", t.power).field("ambiguous", t.ambiguous);
    w.field("delay_us", t.delay_us).field("level_db", t.level_db).field("name", t.name);
    w.field("lat", t.lat).field("lon", t.lon).field("km", t.km).field("no", t.no).field("peak", t.peak);
    // The peak figures are missing keys, not absent values, when no peak matched.
    if (t.peak) w.field("peak_delay_us", t.peak_delay_us).field("peak_level_db", t.peak_level_db);
    w.field("dist_km", t.dist_km).field("expected_us", t.expected_us).field("timing_err_us", t.timing_err_us);
    w.end_object();
}

// The curve's two arrays go out under separate keys, each null if unset, and the figures derived
// from the spectrum follow in either case.
void to_json(hx::JsonWriter& w, const SpectrumResult& s) {
    w.begin_object();
    w.key("f");
    array_to_json(w, s.f);
    w.key("db");
    array_to_json(w, s.db);
    w.field("inband_db", s.inband_db).field("shoulder_l", s.shoulder_l).field("shoulder_r", s.shoulder_r);
    w.field("edge", s.edge).field("lo", s.lo).field("bw99", s.bw99);
    w.end_object();
}

}  // namespace ombrix::dsp
