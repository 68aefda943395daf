// A window stand-in for page tests: records every call a page makes and lets the test set what
// the page reads (running flag, settings).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ombrix/ui/listening.h"
#include "ombrix/ui/pages/page_host.h"

namespace ombrix::test {

class RecordingHost : public ui::PageHost {
public:
    struct Tune {
        double freq_hz;
        bool scan;
    };

    void select_service(long sid, bool show_tab) override {
        selected.emplace_back(sid, show_tab);
        cfg["service"] = sid;
    }
    void tune(double freq_hz, bool scan) override { tunes.push_back({freq_hz, scan}); }
    bool may_tune(std::optional<double> freq_hz) override {
        tune_questions.push_back(freq_hz);
        return tunes_allowed;
    }
    void retune_now() override { ++retunes; }
    ui::Listening& listening() override { return listening_state; }
    void reset_audio_meter() override { ++meter_resets; }
    void load_tii_csv() override { ++tii_loads; }
    void scan_finished(const std::vector<ui::ScanLevel>& found) override { finished.push_back(found); }
    void start_receiver() override {
        ++starts;
        is_running = starts_succeed;
    }
    nlohmann::ordered_json& settings() override { return cfg; }
    bool save_settings() override { return true; }
    bool running() const override { return is_running; }
    bool reconnecting() const override { return is_reconnecting; }
    std::string source_kind() const override { return "sim"; }
    std::string source_info() const override { return info; }
    std::size_t txdb_size() const override { return tx_count; }
    dsp::TxListPtr txdb() const override { return txlist; }
    void show_message(const std::string& text) override { messages.push_back(text); }
    ui::PageSignals& page_events() override { return events; }

    nlohmann::ordered_json cfg = nlohmann::ordered_json::object();
    std::string info = "Simulator";
    bool is_running = true;
    bool is_reconnecting = false;
    bool starts_succeed = true;
    bool tunes_allowed = true;  // the answer to may_tune
    int starts = 0;
    int retunes = 0;
    int tii_loads = 0;
    int meter_resets = 0;
    std::size_t tx_count = 0;  // what the window's transmitter list holds
    dsp::TxListPtr txlist;     // the list itself
    std::vector<Tune> tunes;
    std::vector<std::string> messages;  // shown in the status line
    std::vector<std::optional<double>> tune_questions;
    std::vector<std::pair<long, bool>> selected;
    ui::Listening listening_state{0.5};
    std::vector<std::vector<ui::ScanLevel>> finished;
    ui::PageSignals events;  // a test emits what the window would
};

}  // namespace ombrix::test
