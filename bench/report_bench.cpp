// A one-hour drive's report: the collector fed an hour of snapshots at the window's 5 Hz (one
// real snapshot of the simulated ensemble, moved along a road with fading readings and the SFN
// timing of two transmitters), then the verdict, the PDF, the JSON and the KML written as the
// Report page saves them. Counters: the series' and the route's points (memory stays bounded),
// the PDF's pages and the files' sizes.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <vector>

#include "hxcommon/files.h"
#include "hxcommon/qt/report_pdf.h"
#include "ombrix/app/config.h"
#include "ombrix/dsp/params.h"
#include "ombrix/dsp/receiver/receiver.h"
#include "ombrix/native/binding.h"
#include "ombrix/report/collector.h"
#include "ombrix/report/evaluate.h"
#include "ombrix/report/kml.h"
#include "ombrix/report/report_json.h"
#include "ombrix/sim/simulator.h"
#include "ombrix/ui/complete_snapshot.h"
#include "ombrix/ui/pages/report_page.h"

namespace dsp = ombrix::dsp;
namespace report = ombrix::report;

namespace {

constexpr double RUN_S = 3600.0;
constexpr double SNAPSHOT_S = 0.2;
// Enough frames for the lock, the ensemble, every service's audio and both transmitters' codes.
constexpr int WARM_UP_FRAMES = 80;

constexpr char TRANSMITTERS_CSV[] = "11;1;North Mast;;52.2000;5.0000\n11;5;South Tower;;52.0000;5.3000\n";

// A road at 30 to 120 km/h, bending slowly, `t` seconds in.
dsp::Position road_at(double t) {
    const double km = 75.0 * t / 3600.0 - 45.0 * 300.0 / (2.0 * std::numbers::pi * 3600.0) *
                                              std::sin(2.0 * std::numbers::pi * t / 300.0);
    const double bearing = (120.0 + 30.0 * std::sin(km / 7.0)) * std::numbers::pi / 180.0;
    return {52.16 + km * std::cos(bearing) / 111.2, 5.02 + km * std::sin(bearing) / (111.2 * 0.614)};
}

// A snapshot of the simulator's ensemble as the receiver gave it after locking.
dsp::Snapshot ensemble_snapshot() {
    ombrix::sim::DabSimulator simulator;
    dsp::DabReceiver rx;
    rx.set_txdb(std::make_shared<const dsp::TxList>(dsp::parse_tii_csv(TRANSMITTERS_CSV)));
    std::vector<dsp::cf32> frame(dsp::FRAME);
    for (int i = 0; i < WARM_UP_FRAMES; ++i) {
        simulator.next_frame(frame);
        rx.process(frame);
        if (i == WARM_UP_FRAMES / 2) rx.select(0x8F01);
    }
    dsp::Snapshot s = rx.snapshot(false);
    s.freq = simulator.freq;
    return s;
}

struct Run {
    std::shared_ptr<double> t = std::make_shared<double>(0.0);  // the run's clock
    std::unique_ptr<report::Collector> collector;
};

// An hour of snapshots: the readings fade along the road, with a stretch of lost lock every
// ten minutes.
Run one_hour(const dsp::Snapshot& base, const nlohmann::ordered_json& cfg) {
    Run run;
    run.collector = std::make_unique<report::Collector>(
        RUN_S, [t = run.t] { return *t; }, [] { return 1'798'000'000.0; });
    double& now = *run.t;
    for (long i = 0; now < RUN_S; ++i, now += SNAPSHOT_S) {
        dsp::Snapshot s = base;
        const double fade = 6.0 * std::sin(now / 17.0) + 3.0 * std::sin(now / 2.3);
        if (s.rf.frame)
            for (std::optional<double>* reading :
                 {&s.rf.frame->meas.mer, &s.rf.frame->meas.cnr, &s.rf.frame->meas.snr})
                if (*reading) **reading += fade - 10.0;
        if (std::fmod(now, 600.0) > 590.0) s.rf.sync = dsp::SyncState::searching;
        s.frames = i * 2;
        const dsp::Position here = road_at(now);
        run.collector->add(ombrix::ui::complete_snapshot(
            s, cfg, "sim", {.fix = std::pair(here.lat, here.lon), .connected = true, .last_fix_s = {}}));
    }
    run.collector->end();
    return run;
}

hx::report::Meta meta_of_drive() {
    hx::report::Meta meta;
    meta.title = "DAB+ Measurement Report";
    meta.report_id = "20261225-103818";
    meta.date = "2026-12-25 10:38";
    meta.station = {{"Ensemble", "HX Test DAB+"}, {"Channel / frequency", "12B \u00b7 225.648 MHz"}};
    meta.test = {{"Location", "one hour's drive"}, {"Duration", "3600 s"}};
    meta.disclaimer = "Benchmark report.";
    meta.footer = "Ombrix benchmark";
    return meta;
}

const nlohmann::ordered_json& settings() {
    static const nlohmann::ordered_json cfg = ombrix::config::defaults();
    return cfg;
}

const dsp::Snapshot& base_snapshot() {
    static const dsp::Snapshot s = ensemble_snapshot();
    return s;
}

}  // namespace

static void BM_CollectOneHour(benchmark::State& state) {
    const dsp::Snapshot& base = base_snapshot();
    std::size_t series = 0, route = 0;
    for (auto _ : state) {
        const Run run = one_hour(base, settings());
        series = run.collector->series.t.size();
        route = run.collector->route.points().size();
        benchmark::DoNotOptimize(series);
    }
    state.counters["series_points"] = static_cast<double>(series);
    state.counters["route_points"] = static_cast<double>(route);
}
BENCHMARK(BM_CollectOneHour)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_SaveOneHourReport(benchmark::State& state) {
    const Run run = one_hour(base_snapshot(), settings());
    const report::Collector& c = *run.collector;
    const nlohmann::ordered_json limits = ombrix::config::limits(settings());
    const hx::report::Meta meta = meta_of_drive();
    QTemporaryDir dir;
    const QString pdf = QDir(dir.path()).filePath("Report.pdf");
    int pages = 0;
    std::size_t json_bytes = 0, kml_bytes = 0;
    for (auto _ : state) {
        const report::Evaluation result = report::evaluate(c, limits, false);
        pages = hx::report::write_pdf(pdf, meta, result.rows, result.overall, ombrix::ui::report_charts(c),
                                      hx::report::blank_logo(), report::detail_sections(c));
        const std::string json = report::report_json(meta, result, c);
        const std::string kml =
            report::route_kml("Report", c.route, c.transmitters, limits.value("mer_min", 0.0));
        json_bytes = json.size();
        kml_bytes = kml.size();
        if (hx::files::write_whole(dir.filePath("Report.json").toStdString(), json) ||
            hx::files::write_whole(dir.filePath("Report.kml").toStdString(), kml))
            state.SkipWithError("a report file could not be written");
    }
    state.counters["pages"] = pages;
    state.counters["pdf_kB"] = static_cast<double>(std::filesystem::file_size(pdf.toStdString())) / 1e3;
    state.counters["json_kB"] = static_cast<double>(json_bytes) / 1e3;
    state.counters["kml_kB"] = static_cast<double>(kml_bytes) / 1e3;
}
BENCHMARK(BM_SaveOneHourReport)->Unit(benchmark::kMillisecond)->Iterations(3);

// The charts are drawn by plot widgets and the PDF laid out with their fonts; no screen is needed.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ombrix::native::load(OMBRIX_NATIVE_DIR);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
