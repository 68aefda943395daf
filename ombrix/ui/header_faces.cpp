#include "ombrix/ui/header_faces.h"

#include <QStringList>

#include "hxcommon/qt/qtext.h"

namespace ombrix::ui {

using hx::qtext::NO_VALUE;

HeaderFaces header_faces(const dsp::Snapshot& s, std::optional<std::uint32_t> service,
                         config::LevelUnit level_unit) {
    HeaderFaces f;
    const bool locked = s.locked();
    const std::optional<double> fic = s.rf.fic_err;
    const auto& ens = s.ensemble;

    if (ens.eid && !ens.label.empty())
        f.ens = QString::fromStdString(ens.label);
    else
        f.ens = locked ? NO_VALUE : QStringLiteral("searching…");

    const dsp::ServiceRow* row = service ? s.service(*service) : nullptr;

    QStringList parts;
    if (ens.eid) {
        parts << QString::asprintf("EId %04X", static_cast<unsigned>(*ens.eid) & 0xFFFFu);
        if (ens.country && !ens.country->empty()) parts << QString::fromStdString(*ens.country);
    }
    if (row) parts << "▶ " + QString::fromStdString(row->label);
    f.ens_sub = parts.join("  ·  ");

    if (const auto dbm = s.level_dbm) {
        if (level_unit == config::LevelUnit::dbuv)
            f.level = QString::asprintf("%.1f dBµV", *config::dbm_to_dbuv(dbm));
        else
            f.level = QString::asprintf("%.1f dBm", *dbm);
    } else {
        f.level = NO_VALUE;
    }

    const dsp::GatedRf rf = s.gated_rf();
    if (rf.mer && *rf.mer != 0.0) {
        const QString cnr = rf.cnr ? QString::asprintf("%.1f", *rf.cnr) : NO_VALUE;
        f.level_sub = "CNR " + cnr + QString::asprintf(" dB · MER %.1f dB", *rf.mer);
    } else {
        // A single space keeps the label's height while there is nothing to show.
        f.level_sub = " ";
    }
    if (!s.level_cal.value_or(false)) f.level_sub += "  (uncalibrated)";

    const std::optional<bool> audio_ok =
        row && row->decoding ? row->decoding->audio_ok : std::optional<bool>();
    f.sync = locked;
    f.fic = locked && fic && *fic == 0.0;
    f.audio = audio_ok.value_or(false);
    f.dabp = row && row->dab_plus();
    f.dabp_text = row && row->classic_dab() ? "DAB" : "DAB+";
    f.tii = !s.tii.empty();
    f.gps = s.pos_src == "GPS";
    f.err = locked && ((fic && *fic > 0.0) || audio_ok == false);
    f.clip = s.clip > 0.0001;
    return f;
}

QString gps_line(const std::optional<std::string>& error, const std::optional<std::pair<double, double>>& pos,
                 std::optional<int> sats) {
    if (error && !error->empty()) return QString::fromStdString(*error);
    if (!pos) return "no fix";
    const QString count = sats && *sats != 0 ? QString::number(*sats) : QString("?");
    return QString::asprintf("fix %.5f, %.5f (", pos->first, pos->second) + count + " sats)";
}

}  // namespace ombrix::ui
