/*
 * Formats the receiver's per-service figures as display texts and keeps them in rows. set_services
 * refills the list through row_of, which reads only its argument and so also works without a
 * table. sid_at answers from the latest refill, so displayed rows must come from that same one.
 */
#include "ombrix/ui/pages/service_table.h"

#include "hxcommon/qt/qtext.h"
#include "ombrix/dsp/fic/labels.h"
#include "ombrix/ui/pages/page_kit.h"
#include "ombrix/ui/service_text.h"

namespace ombrix::ui {

namespace {

using hx::qtext::qs;

QString audio_text(std::optional<bool> ok) {
    // No verdict differs from a false one, and an empty optional must not be dereferenced.
    if (!ok) return NO_VALUE;
    return *ok ? "OK" : "ERROR";
}

}  // namespace

ServiceTableRow ServiceTable::row_of(const dsp::ServiceRow& r) {
    // Points into r, and is null without decoding figures, so each use below checks it first.
    const dsp::DecodingFigures* dec = r.decoding ? &*r.decoding : nullptr;
    const bool audio_decoded = dec && dec->audio;
    ServiceTableRow row;
    row.sid = r.sid;
    row.label = QString::fromStdString(r.label);
    row.sid_text = hex_id(r.sid);
    row.pty = r.pty ? qs(dsp::pty_name(*r.pty)) : QString();
    row.kind = QString::fromStdString(r.kind);
    row.codec = audio_decoded ? QString::fromStdString(dec->audio->codec) : QString();
    // Needs codec set above: "DAB+" stands here until decoded audio names its codec.
    row.type = row.codec.isEmpty() ? row.kind : row.codec;
    row.bitrate = fmt(r.bitrate, "{} kbit/s");
    row.protection = QString::fromStdString(r.prot);
    row.subch = fmt(r.subch, "{}");
    row.start_cu = fmt(r.start, "{}");
    row.size_cu = fmt(r.size, "{}");
    row.language = r.language ? language_name(*r.language) : std::nullopt;
    row.apps = app_names(r.apps, 3).join(", ");
    row.announcements = announcement_names(r.asu).join(", ");
    row.audio_ok = dec ? dec->audio_ok : std::nullopt;
    row.audio = audio_text(row.audio_ok);
    row.ber = fmt_ber(dec ? dec->ber : std::nullopt);
    row.rs_fail = fmt(dec ? dec->rs_fail : std::nullopt, "{}");
    // Data services are not offered for listening.
    row.listenable = audio_decoded || r.dab_audio();
    return row;
}

void ServiceTable::set_services(const std::vector<dsp::ServiceRow>& services, ServiceListing listing) {
    rows_.clear();
    for (const dsp::ServiceRow& service : services) {
        ServiceTableRow row = row_of(service);
        // A skipped service leaves no gap: if the second of three is dropped, the third becomes
        // row 1.
        if (listing == ServiceListing::all || row.listenable) rows_.push_back(std::move(row));
    }
}

std::optional<std::uint32_t> ServiceTable::sid_at(int row) const {
    // Testing for negatives first keeps -1 from becoming a huge index in the cast; with two rows,
    // only 0 and 1 pass.
    if (row < 0 || row >= size()) return std::nullopt;
    return rows_[static_cast<std::size_t>(row)].sid;
}

}  // namespace ombrix::ui
