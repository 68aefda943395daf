#include "ombrix/dsp/snapshot.h"

namespace ombrix::dsp {

void Event::to_json(hx::JsonWriter& w) const {
    w.begin_array().value(time).value(kind).value(text).end_array();
}

void AudioFormat::to_json(hx::JsonWriter& w) const {
    w.begin_object()
        .field("codec", codec)
        .field("sample_rate", sample_rate)
        .field("channels", channels)
        .field("sbr", sbr)
        .field("ps", ps);
    if (num_aus) w.field("num_aus", *num_aus);
    if (mps) w.field("mps", *mps);
    w.end_object();
}

namespace {

template <typename T>
void shared_to_json(hx::JsonWriter& w, const std::shared_ptr<const T>& p) {
    if (p)
        p->to_json(w);
    else
        w.null();
}

void dlplus_to_json(hx::JsonWriter& w, const std::map<std::string, std::string>& tags) {
    w.begin_object();
    for (const auto& [name, text] : tags) w.field(name, text);
    w.end_object();
}

void meter_to_json(hx::JsonWriter& w, const AudioMeterRecord& m) {
    auto pair = [&](const char* key, const std::array<double, 2>& v) {
        w.key(key).begin_array().value(v[0]).value(v[1]).end_array();
    };
    w.begin_object();
    pair("peak", m.peak);
    pair("tp", m.tp);
    pair("rms", m.rms);
    w.field("corr", m.corr)
        .field("lufs_m", m.lufs_m)
        .field("lufs_s", m.lufs_s)
        .field("lufs_i", m.lufs_i)
        .field("lra", m.lra)
        .field("max_tp", m.max_tp)
        .field("max_m", m.max_m)
        .field("silence_s", m.silence_s)
        .end_object();
}

}  // namespace

void RfRecord::to_json(hx::JsonWriter& w, bool full) const {
    w.begin_object();
    if (frame) {
        const RfMeasurement& m = frame->meas;
        w.field("cnr", m.cnr).field("mer", m.mer).field("snr", m.snr);
        if (full) {
            w.key("mer_carrier");
            if (m.mer_carrier)
                w.value(*m.mer_carrier);
            else
                w.null();
            w.key("phase_err_carrier");
            if (m.phase_err_carrier)
                w.value(*m.phase_err_carrier);
            else
                w.null();
            w.key("const").begin_array();
            if (m.constellation)
                for (const cf32& c : *m.constellation)
                    w.begin_array().value(c.real()).value(c.imag()).end_array();
            w.end_array();
        }
        w.field("freq_offset", frame->freq_offset).field("power", frame->power);
    }
    w.field("fic_err", fic_err)
        .field("fic_ber", fic_ber)
        .field("ber", ber)
        .field("ber_src", ber_src)
        .field("au_err", au_err)
        .field("sync", sync)
        .field("sync_events", sync_events);
    w.field("freq_offset_tx", freq_offset_tx);
    w.end_object();
}

void FigStatsRow::to_json(hx::JsonWriter& w) const {
    w.begin_object()
        .field("type", type)
        .field("ext", ext)
        .field("name", name)
        .field("count", count)
        .field("rate", rate)
        .field("raw", raw)
        .field("lines", lines)
        .end_object();
}

void SubchannelRow::to_json(hx::JsonWriter& w) const {
    w.begin_object()
        .field("id", id)
        .field("start", start)
        .field("size", size)
        .field("prot", prot)
        .field("bitrate", bitrate)
        .field("fec", fec)
        .end_object();
}

void EnsembleSummary::to_json(hx::JsonWriter& w) const {
    w.begin_object()
        .field("eid", eid)
        .field("label", label)
        .field("short", short_label)
        .field("ecc", ecc)
        .field("country", country)
        .field("lto", lto)
        .field("inter_table", inter_table)
        .field("cif_count", cif_count)
        .field("datetime", datetime)
        .field("used_cu", used_cu)
        .field("n_services", n_services)
        .field("n_subch", n_subch)
        .field("al_flag", al_flag);
    w.key("figs").begin_array();
    for (const auto& f : *figs) f.to_json(w);
    w.end_array();
    w.key("frequencies").begin_array();
    for (const auto& f : frequencies) {
        w.begin_object()
            .field("id", f.id)
            .field("rm", f.rm)
            .field("continuity", f.continuity)
            .field("oe", f.oe)
            .key("freqs")
            .begin_array();
        for (const auto& [kind, hz] : f.freqs) w.begin_array().value(kind).value(hz).end_array();
        w.end_array().end_object();
    }
    w.end_array();
    w.key("clusters").begin_object();
    for (const auto& [id, c] : clusters) {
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
    for (const auto& sc : subchannels) sc.to_json(w);
    w.end_array();
    w.end_object();
}

void ServiceRow::to_json(hx::JsonWriter& w) const {
    w.begin_object()
        .field("sid", static_cast<long long>(sid))
        .field("label", label)
        .field("short", short_label)
        .field("pty", pty)
        .field("kind", kind)
        .field("subch", subch)
        .field("bitrate", bitrate)
        .field("prot", prot)
        .field("start", start)
        .field("size", size)
        .field("language", language)
        .field("asu", asu)
        .field("apps", apps)
        .field("ca", ca);
    if (decoding) {
        const DecodingFigures& d = *decoding;
        w.key("audio");
        shared_to_json(w, d.audio);
        w.field("audio_ok", d.audio_ok).field("ber", d.ber).field("dls", d.dls).key("dlplus");
        dlplus_to_json(w, d.dlplus);
        w.field("slides", d.slides)
            .field("rs_corr", d.rs_corr)
            .field("rs_fail", d.rs_fail)
            .field("rs_packets", d.rs_packets)
            .field("au_err", d.au_err)
            .field("au_total", d.au_total)
            .field("sf_total", d.sf_total)
            .field("sf_ok", d.sf_ok)
            .field("fire_err", d.fire_err);
    }
    w.end_object();
}

void SelectedRecord::to_json(hx::JsonWriter& w) const {
    w.begin_object().field("sid", static_cast<long long>(sid)).key("slide");
    if (slide) {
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
    if (slide_progress)
        w.begin_array().value(slide_progress->received).value(slide_progress->total).end_array();
    else
        w.null();
    w.field("dls", dls).key("dlplus");
    dlplus_to_json(w, dlplus);
    w.field("dls_count", dls_count).key("audio");
    shared_to_json(w, audio);
    w.key("meter");
    meter_to_json(w, meter);
    w.end_object();
}

std::string Snapshot::to_json(bool full) const {
    hx::JsonWriter w;
    w.begin_object().key("rf");
    rf.to_json(w, full);
    w.key("ensemble");
    ensemble.to_json(w);
    w.key("services").begin_array();
    for (const auto& row : services) row.to_json(w);
    w.end_array().key("selected");
    if (selected)
        selected->to_json(w);
    else
        w.null();
    if (full) {
        w.key("cir");
        cir.to_json(w);
    }
    w.key("peaks").begin_array();
    for (const auto& p : peaks) p.to_json(w);
    w.end_array().key("tii").begin_array();
    for (const auto& t : tii) t.to_json(w);
    w.end_array();
    if (full) {
        w.key("spectrum");
        shared_to_json(w, spectrum);
    }
    w.field("frames", frames)
        .field("fib_ok", fib_ok)
        .field("fib_err", fib_err)
        .field("dbfs", dbfs)
        .field("clip", clip)
        .field("gain_db", gain_db)
        .field("overruns", overruns)
        .field("backlog", backlog)
        .field("load", load)
        .field("freq", freq)
        .field("seq", seq)
        .key("events")
        .begin_array();
    for (const auto& e : *events) e.to_json(w);
    w.end_array().field("level_dbm", level_dbm).field("level_cal", level_cal).key("gps");
    if (gps)
        w.begin_array().value(gps->lat).value(gps->lon).end_array();
    else
        w.null();
    w.field("pos_src", pos_src).end_object();
    return w.str();
}

}  // namespace ombrix::dsp
