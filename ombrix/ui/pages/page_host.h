// What a page of the main window may ask of the window. Pages hold a PageHost& and never reach the
// receiver, the source or the window's widgets directly; the window implements this interface and
// tests drive pages with a fake of it.
#pragma once

#include <QObject>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ombrix/dsp/receiver/snapshot.h"

namespace ombrix::ui {

class Listening;

// One channel of a finished band scan, in scan order: the highest input level seen there (dBm),
// or no value when none was measured.
struct ScanLevel {
    std::string channel;
    std::optional<double> level;
};

// What the window tells every page, whether it is shown or not; a page connects to what it follows.
// The visible page's redraw is not among them: the window calls it directly.
class PageSignals : public QObject {
    Q_OBJECT
signals:
    // Every completed snapshot, of any chain.
    void snapshotReady(const dsp::Snapshot& s);
    // A completed snapshot at most once a second, for pages that keep a time series.
    void sampleReady(const dsp::Snapshot& s);
    // A new frequency was tuned, before the receiver is asked for it; `by_scan` when the band scan
    // tuned it.
    void tuned(bool by_scan);
    void serviceSelected(long sid);
    // Something the receiver chain did that no receiver logs: a lost connection, a dongle away and
    // back, a reconnection's attempt, a device opened.
    void chainEvent(const std::string& kind, const std::string& text);
};

// How the window is being closed: by the user, who may still be asked and may cancel, or by the
// program being ended from outside (a signal), when nothing may wait for an answer.
enum class Closing : int { by_user, from_outside };

// A request of the user's that would end a running measurement: a tune to `freq_hz`, the band scan,
// a stop of the receiver or another signal source.
struct RunEnd {
    enum class Kind : int { tune, band_scan, stop, source_change };
    Kind kind = Kind::tune;
    double freq_hz = 0.0;  // where a tune goes
};

class PageHost {
public:
    virtual ~PageHost() = default;

    // Makes `sid` the decoded and heard service; `show_tab` also shows the Service page.
    virtual void select_service(long sid, bool show_tab = false) = 0;
    // Tunes to `freq_hz`; `scan` marks a tune made by the band scan.
    virtual void tune(double freq_hz, bool scan = false) = 0;
    // Asked before a tune the user starts: to `freq_hz`, or over the whole band when none (the band
    // scan, whose own channel steps are not asked about). The pages are asked about what it would
    // end; false when the user keeps that, and then nothing may be tuned.
    virtual bool may_tune(std::optional<double> freq_hz) = 0;
    // Tunes again to the stored frequency, which restarts the receiver's counters.
    virtual void retune_now() = 0;
    // Whether the selected service is heard and how loud; the Audio page's controls show it.
    virtual Listening& listening() = 0;
    // Starts the receiver's loudness measurement afresh; nothing when no receiver runs.
    virtual void reset_audio_meter() = 0;
    // Asks for a transmitter list file and hands it to the receiver.
    virtual void load_tii_csv() = 0;
    virtual void scan_finished(const std::vector<ScanLevel>& found) = 0;
    virtual void start_receiver() = 0;

    // The settings map as loaded from settings.json; pages read it and may change their own keys.
    virtual nlohmann::ordered_json& settings() = 0;
    // Writes the settings file; false when it could not be written.
    virtual bool save_settings() = 0;

    virtual bool running() const = 0;
    // The receiver is down and a reconnection is bringing it back (after a failure, or once its
    // dongle is back on the bus).
    virtual bool reconnecting() const = 0;
    // "rtl", "airspy", "sdrplay" or "sim" for the configured source.
    virtual std::string source_kind() const = 0;
    // The configured source's name, with the running source's own description in brackets.
    virtual std::string source_info() const = 0;
    // Number of transmitters in the receiver's list.
    virtual std::size_t txdb_size() const = 0;
    // The receiver's transmitter list; null while none is loaded.
    virtual dsp::TxListPtr txdb() const = 0;
    // A page's word to the user in the window's status line (a file written and where): it stays
    // there a while before the receiver's own line comes back.
    virtual void show_message(const std::string& text) = 0;

    // Named so, as `signals` is Qt's keyword.
    virtual PageSignals& page_events() = 0;
};

}  // namespace ombrix::ui
