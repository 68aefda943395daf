#include "support/ui_fakes.h"

#include <stdexcept>

#include "ombrix/sources/registry.h"

namespace ombrix::test {

std::vector<int> ManualScheduler::delays() const {
    std::vector<int> out;
    for (const auto& [handle, timer] : timers) out.push_back(timer.ms);
    return out;
}

void ManualScheduler::fire_all() {
    auto due = std::move(timers);
    timers.clear();
    for (auto& [handle, timer] : due) timer.fn();
}

ui::SourceFactory FakeSourceFactory::factory() {
    return [this](const std::string& name) -> std::shared_ptr<sources::BaseSource> {
        if (fail) throw std::runtime_error(*fail);
        const sources::SourceType* type = sources::find_source(name);
        auto src =
            std::make_shared<FakeSource>(name, kind.value_or(type ? std::string(type->kind) : "rtl"), gains);
        made.push_back(src);
        return src;
    };
}

ui::WorkerFactory parked_workers() {
    return [](std::shared_ptr<SampleSource> src, std::shared_ptr<dsp::DabReceiver> rx,
              std::shared_ptr<hx::AudioSink> audio) -> DspWorker* {
        return new ParkedWorker(std::move(src), std::move(rx), std::move(audio));
    };
}

hx::usbdriver::Dongle dongle(std::string name, std::string service, bool ok) {
    hx::usbdriver::Dongle d;
    d.name = std::move(name);
    d.service = std::move(service);
    d.ok = ok;
    return d;
}

ui::GpsFactory FakeGpsFactory::factory() {
    return [this](const std::string& port, int baud) -> std::shared_ptr<ui::GpsDevice> {
        events.push_back("create " + port + " " + std::to_string(baud));
        made.push_back(std::make_shared<FakeGps>(port, baud, events));
        return made.back();
    };
}

ui::PortLister FakeGpsFactory::lister() {
    return [this] { return ports; };
}

SnapshotBuilder& SnapshotBuilder::locked(bool on) {
    s_.rf.sync = on ? dsp::SyncState::locked : dsp::SyncState::searching;
    if (on && !s_.rf.frame) s_.rf.frame = dsp::FrameRf{};
    return *this;
}

SnapshotBuilder& SnapshotBuilder::eid(int id, std::string label) {
    s_.ensemble.eid = id;
    s_.ensemble.label = std::move(label);
    return *this;
}

SnapshotBuilder& SnapshotBuilder::service(std::uint32_t sid, std::string label, std::string kind,
                                          std::optional<int> bitrate) {
    dsp::ServiceRow row;
    row.sid = sid;
    row.label = std::move(label);
    row.kind = std::move(kind);
    row.bitrate = bitrate;
    s_.services.push_back(std::move(row));
    return *this;
}

SnapshotBuilder& SnapshotBuilder::dbfs(std::optional<double> v) {
    s_.dbfs = v;
    return *this;
}

SnapshotBuilder& SnapshotBuilder::gain(std::optional<double> v) {
    s_.gain_db = v;
    return *this;
}

SnapshotBuilder& SnapshotBuilder::seq(long v) {
    s_.seq = v;
    return *this;
}

SnapshotBuilder& SnapshotBuilder::frames(long n) {
    s_.frames = n;
    return *this;
}

SnapshotBuilder& SnapshotBuilder::load(std::optional<double> percent) {
    s_.load = percent;
    return *this;
}

SnapshotBuilder& SnapshotBuilder::backlog(int n) {
    s_.backlog = n;
    return *this;
}

SnapshotBuilder& SnapshotBuilder::fig(int type, int ext, long count) {
    auto rows = std::make_shared<std::vector<dsp::FigStatsRow>>(*s_.ensemble.figs);
    dsp::FigStatsRow row;
    row.type = type;
    row.ext = ext;
    row.count = count;
    rows->push_back(std::move(row));
    s_.ensemble.figs = std::move(rows);
    return *this;
}

SnapshotBuilder& SnapshotBuilder::tii(int main, int sub, int no, std::optional<double> delay_us,
                                      std::optional<double> lat, std::optional<double> lon) {
    dsp::TiiEntry e;
    e.main = main;
    e.sub = sub;
    e.no = no;
    e.delay_us = delay_us;
    e.lat = lat;
    e.lon = lon;
    s_.tii.push_back(std::move(e));
    return *this;
}

}  // namespace ombrix::test
