// Saving a finished run: the PDF report and, beside it, a JSON file and the route's KML file with
// the same stem.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <cmath>
#include <exception>

#include "hxcommon/diaglog.h"
#include "hxcommon/files.h"
#include "hxcommon/numfmt.h"
#include "hxcommon/product.h"
#include "hxcommon/qt/qtext.h"
#include "ombrix/app/config.h"
#include "ombrix/dsp/tables.h"
#include "ombrix/report/kml.h"
#include "ombrix/report/report_json.h"
#include "ombrix/ui/pages/page_host.h"
#include "ombrix/ui/pages/report_page.h"

namespace ombrix::ui {

namespace {

constexpr char TITLE[] = "Report";

using hx::qtext::qs;

std::string or_dash(const std::string& s) { return s.empty() ? hx::NO_VALUE : s; }

// The PDF's name without its suffix: the part of the last path component before its last dot,
// unless only dots precede that dot.
QString stem_of(const QString& pdf) {
    const QString name = QFileInfo(pdf).fileName();
    const int dot = name.lastIndexOf('.');
    const bool has_suffix = dot > 0 && name.left(dot).count('.') != dot;
    return has_suffix ? name.left(dot) : name;
}

// A file beside the PDF with its stem and `suffix` (".json").
QString companion_path(const QString& pdf, const char* suffix) {
    return QFileInfo(pdf).dir().filePath(stem_of(pdf) + suffix);
}

void write_text(const QString& path, const std::string& text) {
    if (const std::error_code error = hx::files::write_whole(QFile::encodeName(path).toStdString(), text))
        throw std::runtime_error(path.toStdString() + ": " + error.message());
}

}  // namespace

QString file_label(const std::string& label) {
    QString out = label.empty() ? QString("unknown") : qs(label);
    for (QChar& ch : out)
        if (ch.category() == QChar::Other_Control || QStringLiteral("/\\:*?\"<>|").contains(ch)) ch = '-';
    return out.trimmed();
}

bool ReportPage::save_pdf() {
    if (!data_ || !result_) return false;
    const report::Collector& c = *data_;
    static const dsp::Snapshot EMPTY;
    const dsp::Snapshot& s = c.last ? *c.last : EMPTY;
    // Named after the ensemble it measured, not the noise of a signal lost before the end.
    const dsp::EnsembleSummary& ens = (c.described() ? *c.described() : EMPTY).ensemble;
    const QString channel = qs(std::string(dsp::channel_of(s.freq).value_or("")));
    // Named after when the run began, as its files are found by the time it was measured.
    const QString report_id =
        QDateTime::fromMSecsSinceEpoch(std::llround(c.t0_wall * 1000.0)).toString("yyyyMMdd-HHmmss");
    auto& cfg = host_.settings();

    // A stored folder on removed media is not recreated: the report would land in a folder that
    // the next mount hides.
    QString folder = qs(config::report_dir(cfg));
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = env_.default_folder();
    if (!QDir().mkpath(folder)) {
        env_.prompts->warning(this, TITLE,
                              "Could not write the report:\n" + folder + ": the folder cannot be created");
        return false;
    }
    const QString proposed =
        QDir(folder).filePath("Report_" + report_id + "_" + channel + "_" + file_label(ens.label) + ".pdf");
    QString pdf = env_.prompts->save_file(this, "Save report", proposed, "PDF (*.pdf)");
    if (pdf.isEmpty()) return false;
    // Another suffix would make the JSON path the PDF's own path.
    if (!pdf.endsWith(".pdf", Qt::CaseInsensitive)) {
        pdf += ".pdf";
        if (QFileInfo::exists(pdf) &&
            !env_.prompts->question(this, TITLE, "Replace " + QFileInfo(pdf).fileName() + "?"))
            return false;
    }
    const QString json = companion_path(pdf, ".json");
    const QString kml = companion_path(pdf, ".kml");
    // The dialog asked about the PDF only; a companion without its PDF may belong to another report.
    if (!QFileInfo::exists(pdf))
        for (const QString& companion : {json, kml})
            if (QFileInfo::exists(companion) &&
                !env_.prompts->question(this, TITLE, "Replace " + QFileInfo(companion).fileName() + "?"))
                return false;
    config::set_report_dir(cfg, QFileInfo(pdf).absolutePath().toStdString());

    const hx::report::Meta meta = report_meta(s, ens, report_id, channel);
    if (!write_files(pdf, json, kml, meta)) return false;
    result_saved_ = true;
    if (!host_.save_settings())
        hx::log::get("ombx").warning(
            "report saved, but the report folder could not be stored in the settings");
    env_.prompts->info(this, TITLE, "Report saved:\n" + pdf);
    return true;
}

hx::report::Meta ReportPage::report_meta(const dsp::Snapshot& s, const dsp::EnsembleSummary& ens,
                                         const QString& report_id, const QString& channel) const {
    const report::Collector& c = *data_;
    const hx::Product product = hx::product::get();
    hx::report::Meta meta;
    meta.title = "DAB+ Measurement Report";
    meta.report_id = report_id.toStdString();
    meta.date = env_.now().toString("yyyy-MM-dd HH:mm").toStdString();
    meta.station = {
        {"Ensemble", or_dash(ens.label)},
        {"Ensemble ID",
         ens.eid ? report::hex(static_cast<unsigned>(*ens.eid), 4) : std::string(hx::NO_VALUE)},
        {"Channel / frequency", channel.toStdString() + " \u00b7 " + hx::fixed(s.freq / 1e6, 3) + " MHz"},
        {"Country", or_dash(ens.country.value_or(""))},
    };
    meta.test = {
        {"Location", or_dash(location_edit()->text().toStdString())},
        {"Measured by", or_dash(operator_edit()->text().toStdString())},
        {"Duration", std::to_string(static_cast<long long>(c.duration)) + " s"},
        {"Measured", report::measured_span(c)},
        {"Receiver", data_receiver_},
    };
    // Named by its source as the SFN page names it: a typed-in position is no GPS fix.
    if (s.gps)
        meta.test.push_back({s.pos_src ? "Position (" + *s.pos_src + ")" : std::string("Position"),
                             hx::fixed(s.gps->lat, 5) + ", " + hx::fixed(s.gps->lon, 5)});
    if (!remark_edit()->text().isEmpty())
        meta.test.push_back({"Remark", remark_edit()->text().toStdString()});
    meta.disclaimer = REPORT_DISCLAIMER;
    meta.sections_title = "Multiplex details";
    meta.creator = product.name + " " + product.version + " \u2014 " + hx::branding::COMPANY;
    meta.footer = product.name + " " + product.version + " \u00b7 " + hx::branding::COMPANY;
    return meta;
}

bool ReportPage::write_files(const QString& pdf, const QString& json, const QString& kml,
                             const hx::report::Meta& meta) {
    try {
        QImage logo = env_.logo_path.isEmpty() ? QImage() : QImage(env_.logo_path);
        if (logo.isNull()) logo = hx::report::blank_logo();
        hx::report::write_pdf(pdf, meta, result_->rows, result_->overall, report_charts(*data_), logo,
                              report::detail_sections(*data_));
        write_text(json, report::report_json(meta, *result_, *data_));
        const double mer_limit = config::limits(host_.settings()).value("mer_min", 0.0);
        write_text(
            kml, report::route_kml(stem_of(pdf).toStdString(), data_->route, data_->transmitters, mer_limit));
        return true;
    } catch (const std::exception& e) {
        env_.prompts->warning(this, TITLE, QString("Could not write the report:\n") + e.what());
        return false;
    }
}

}  // namespace ombrix::ui
