#include "ombrix/ui/header_faces.h"

#include <QStringList>

#include "hxcommon/qt/qtext.h"
#include "ombrix/ui/deps.h"
#include "ombrix/ui/pages/page_kit.h"

namespace ombrix::ui {

using hx::qtext::NO_VALUE;

HeaderFaces header_faces(const dsp::Snapshot& s, std::optional<std::uint32_t> service,
                         config::LevelUnit level_unit, bool receiving) {
    HeaderFaces f;
    const bool locked = s.locked();
    const std::optional<double> fic = s.rf.fic_err;
    const auto& ens = s.ensemble;

    if (ens.eid && !ens.label.empty())
        f.ens = QString::fromStdString(ens.label);
    else
        // Without samples nothing searches either.
        f.ens = locked || !receiving || s.no_samples_s ? NO_VALUE : QStringLiteral("searching…");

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
    const QString quality = rf.mer && *rf.mer != 0.0
                                ? "CNR " + fmt_cnr(rf.cnr) + QString::asprintf(" dB · MER %.1f dB", *rf.mer)
                                : QString();
    if (!receiving) {
        // The calibration note gives way: the line has room for one of the two.
        f.level_sub = quality.isEmpty() ? QString(LAST_VALUES) : LAST_VALUES + (": " + quality);
    } else if (s.no_samples_s) {
        f.level_sub = NO_SAMPLES;
    } else {
        // A single space keeps the label's height while there is nothing to show.
        f.level_sub = quality.isEmpty() ? QString(" ") : quality;
        if (s.level_out_of_range)
            // Why there is no level comes first: the line keeps room for the quality and the
            // short "(uncalibrated)", and what is cut at a narrow window is the quality's end.
            f.level_sub = quality.isEmpty() ? QString(OUT_OF_RANGE) : OUT_OF_RANGE + ("  ·  " + quality);
        else if (!s.level_cal.value_or(false))
            f.level_sub += "  (uncalibrated)";
    }

    f.level_live = locked && receiving && !s.no_samples_s;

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
    // Without samples the figures are those of before: nothing is being received.
    if (!receiving || s.no_samples_s) f.sync = f.fic = f.audio = f.tii = f.err = f.clip = false;
    return f;
}

QString gps_line(const std::optional<std::string>& error, const std::optional<std::pair<double, double>>& pos,
                 std::optional<int> sats, std::uint64_t dropped) {
    if (error && !error->empty()) return QString::fromStdString(*error);
    QString line = "no fix";
    if (pos) {
        const QString count = sats && *sats != 0 ? QString::number(*sats) : QString("?");
        line = QString::asprintf("fix %.5f, %.5f (", pos->first, pos->second) + count + " sats)";
    }
    // A receiver on the wrong baud rate or a noisy line shows here rather than only as no fix.
    if (dropped == 1) line += "  ·  1 sentence dropped";
    if (dropped > 1) line += "  ·  " + QString::number(dropped) + " sentences dropped";
    return line;
}

QString gps_line(const GpsDevice& gps) {
    return gps_line(gps.error(), gps.position(), gps.sats(), gps.dropped());
}

}  // namespace ombrix::ui
