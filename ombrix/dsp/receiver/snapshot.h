// The receiver snapshot: everything the GUI shows, copied out of the receiver on the DSP thread.
// Each snapshot is built anew and handed over as shared_ptr<const Snapshot>. The window copies it
// to add its own keys, so a copy must stay cheap: the large arrays (per-carrier figures,
// constellation, impulse response, spectrum, FIG statistics, events) and the records that the
// receiver replaces whole and never changes (audio format, slides) sit behind shared pointers to
// const data; the rest is small. Absent values are std::optional; keys that appear together are
// one optional group. `to_json` writes the keys in the order the GUI, the history and the replay
// tool read them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hxcommon/json.h"
#include "ombrix/dsp/measure/audiometer.h"
#include "ombrix/dsp/fic/fig.h"
#include "ombrix/dsp/measure/measure.h"
#include "ombrix/dsp/pad/pad.h"

namespace ombrix::dsp {

struct Event {
    double time = 0.0;  // wall clock, POSIX seconds
    std::string kind;   // "Sync", "FIC", "Service", "Tune", "Receiver"
    std::string text;
};

// Format of the last superframe (DAB+) or valid frame header (MPEG Layer II).
struct AudioFormat {
    std::string codec;
    int sample_rate = 0;
    std::string channels;
    bool sbr = false;
    bool ps = false;
    std::optional<int> num_aus;  // DAB+ only
    std::optional<int> mps;      // DAB+ only
};

// A pause of the sample stream longer than this is time without reception (a server that stalls,
// one that greets and sends nothing), not a signal measured.
inline constexpr double NO_SAMPLES_S = 1.0;

// Locked while the demodulator holds frame sync and the last frames decoded without a fault.
enum class SyncState { searching, locked };

// The state's text in the JSON form: "searching" or "locked".
std::string_view sync_text(SyncState state);

// The RF quality record: the latest frame's measurements (absent before the first frame after a
// reset), then the figures the receiver derives.
struct FrameRf {
    RfMeasurement meas;
    double freq_offset = 0.0;  // Hz
    double power = 0.0;        // mean |x|^2 of the frame
};

// The span in seconds of the recent error ratios: fic_ber, ber and au_err of the RF record.
inline constexpr double RECENT_RATIO_S = 4.0;
// A snapshot's CNR, MER or SNR was measured in its second when a frame fed it within this much
// signal before the snapshot; otherwise it is the last reading, held.
inline constexpr double MEASURED_WITHIN_S = 1.0;

struct RfRecord {
    std::optional<FrameRf> frame;
    std::optional<double> fic_err;  // percent
    std::optional<double> fic_ber;
    std::optional<double> ber;
    std::string ber_src = "FIC";
    std::optional<double> au_err;  // percent
    SyncState sync = SyncState::searching;
    long sync_events = 0;
    // Which of the frame's CNR, MER and SNR no frame fed within MEASURED_WITHIN_S.
    RfHeld held;
    // Added by the window: the demodulator's frequency offset again, for the views.
    std::optional<double> freq_offset_tx;
};

struct FigStatsRow {
    int type = 0;
    int ext = 0;
    std::string name;
    long count = 0;
    double rate = 0.0;  // per second
    std::string raw;    // "00 1f ab"
    std::vector<std::string> lines;
};

struct SubchannelRow {
    int id = 0;
    int start = 0;
    int size = 0;
    std::string prot;
    std::optional<int> bitrate;
    int fec = 0;
};

struct EnsembleSummary {
    std::optional<int> eid;
    std::string label;
    std::string short_label;  // key "short"
    std::optional<int> ecc;
    std::optional<std::string> country;
    std::optional<int> lto;
    int inter_table = 1;
    std::optional<int> cif_count;
    std::optional<double> datetime;  // POSIX seconds
    int used_cu = 0;
    int n_services = 0;
    int n_subch = 0;
    bool al_flag = false;
    SharedArray<FigStatsRow> figs = std::make_shared<const std::vector<FigStatsRow>>();
    std::vector<FrequencyInfo> frequencies;
    std::vector<std::pair<int, AnnouncementCluster>> clusters;
    std::vector<SubchannelRow> subchannels;
};

// Reception figures of a service whose audio sub-channel is decoded. The superframe counters
// have no value for MPEG Layer II services, the frame counters none for DAB+.
struct DecodingFigures {
    std::shared_ptr<const AudioFormat> audio;
    // Whether the last 50 audio units were all good: a 6-s hold for the live status.
    std::optional<bool> audio_ok;
    // Every audio error since the service's decoding began, cumulative: what changed between two
    // snapshots tells when the errors happened. It starts again from 0 with a new receiver.
    long audio_errors = 0;
    std::optional<double> ber;
    // The counts `ber` is the ratio of, since the decoding began; they too start again with a
    // new receiver, so the stretches of a run that restarted add up.
    std::int64_t ber_errors = 0;
    std::int64_t ber_bits = 0;
    // Which decoding of its receiver these counts are of: a decoding that began again (the
    // sub-channel's place, size or protection changed) has another number and counts from 0.
    std::uint64_t serial = 0;
    std::string dls;
    DlPlusItems dlplus;
    int slides = 0;
    // Slideshow objects of the service dropped for memory: too large, dropped by the receiver's
    // MOT budget to make room, or finished but not kept beside the others' slides.
    long mot_dropped = 0;
    std::optional<long> rs_corr;
    std::optional<long> rs_fail;
    std::optional<long> rs_packets;
    std::optional<long> au_err;
    std::optional<long> au_total;
    long sf_total = 0;
    std::optional<long> sf_ok;
    std::optional<long> fire_err;
    std::optional<long> frames_total;  // MPEG Layer II frames judged
    std::optional<long> frames_ok;     // of them with a header, a good CRC and no decoding error
};

struct ServiceRow {
    std::uint32_t sid = 0;
    std::string label;
    std::string short_label;  // key "short"
    std::optional<int> pty;
    std::string kind;
    std::optional<int> subch;
    std::optional<int> bitrate;
    std::string prot;
    std::optional<int> start;
    std::optional<int> size;
    std::optional<int> language;
    int asu = 0;
    std::vector<int> apps;
    bool ca = false;
    std::optional<DecodingFigures> decoding;

    // An audio service in the coding `kind` names: "DAB+" (HE-AAC) or "DAB" (MPEG Layer II).
    bool dab_plus() const { return kind == "DAB+"; }
    bool classic_dab() const { return kind == "DAB"; }
    bool dab_audio() const { return dab_plus() || classic_dab(); }
};

struct SelectedRecord {
    std::uint32_t sid = 0;
    std::shared_ptr<const MotObject> slide;
    std::optional<MotProgress> slide_progress;
    std::string dls;
    DlPlusItems dlplus;
    int dls_count = 0;
    std::shared_ptr<const AudioFormat> audio;
    AudioMeterRecord meter;
};

// A GPS that is connected but has no fix: when its last fix came (wall clock, POSIX seconds), none
// before its first.
struct GpsSilence {
    std::optional<double> last_fix;
};

// CNR, MER and SNR of the latest frame as the pages show them: without sync the demodulator
// measures noise, not an ensemble, so every figure is absent then. A figure that was not measured
// in the snapshot's second is its last reading, held.
struct GatedRf {
    std::optional<double> cnr;
    std::optional<double> mer;
    std::optional<double> snr;
    RfHeld held;
};

struct Snapshot {
    RfRecord rf;
    EnsembleSummary ensemble;
    std::vector<ServiceRow> services;
    std::optional<SelectedRecord> selected;
    CirCurve cir;
    std::vector<CirPeak> peaks;
    std::vector<TiiEntry> tii;
    std::shared_ptr<const SpectrumResult> spectrum;
    long frames = 0;
    long fib_ok = 0;
    long fib_err = 0;  // in error, with the 12 of every frame the demodulator missed
    // Added by the DSP worker.
    std::optional<double> dbfs;
    double clip = 0.0;
    std::optional<double> gain_db;
    long overruns = 0;
    int backlog = 0;
    std::optional<double> load;  // percent of real time
    // Samples a second that the source delivered over the last measuring window, against the
    // nominal FS; none until one window is complete.
    std::optional<double> input_rate;
    double freq = 0.0;        // Hz, the tuning of the blocks processed
    std::optional<long> seq;  // retune sequence number of those blocks; none before the first
    // Seconds since the last sample block, when none came for over NO_SAMPLES_S: the figures are
    // those of before, and nothing is being received.
    std::optional<double> no_samples_s;
    // Seconds of the stream since the worker began whose samples never came, stalls shorter than
    // NO_SAMPLES_S included; it never decreases.
    double input_missing_s = 0.0;
    SharedArray<Event> events = std::make_shared<const std::vector<Event>>();  // oldest first
    // Added by the window.
    std::optional<double> level_dbm;  // input level at the antenna socket
    std::optional<bool> level_cal;    // the level comes from a stored calibration
    // The calibration gave a level no receiver's input meets; `level_dbm` is then none.
    bool level_out_of_range = false;
    std::optional<Position> gps;         // receiver position
    std::optional<std::string> pos_src;  // "GPS" or "manual" while `gps` has a value
    std::optional<GpsSilence> gps_silent;

    bool locked() const { return rf.sync == SyncState::locked; }
    GatedRf gated_rf() const;
    // The same without the held readings: what a series of measurements takes.
    GatedRf measured_rf() const;
    // The row of the service `sid`, or null. Takes any integer, as a stored choice may be out of
    // range; such a number names no service.
    const ServiceRow* service(std::int64_t sid) const;

    // `full` includes the large arrays (constellation, per-carrier figures, CIR, spectrum).
    std::string to_json(bool full = false) const;
};

using SnapshotPtr = std::shared_ptr<const Snapshot>;

// ---- JSON ---------------------------------------------------------------------------------------
// The JSON form of every record the snapshot carries, the measurement records included, so the
// records stay plain data and the key order lives in one file.

void to_json(hx::JsonWriter& w, const Event& e);
void to_json(hx::JsonWriter& w, const AudioFormat& a);
// `full` adds the per-carrier arrays and the constellation.
void to_json(hx::JsonWriter& w, const RfRecord& r, bool full);
void to_json(hx::JsonWriter& w, const FigStatsRow& f);
void to_json(hx::JsonWriter& w, const SubchannelRow& sc);
void to_json(hx::JsonWriter& w, const EnsembleSummary& e);
void to_json(hx::JsonWriter& w, const ServiceRow& row);
void to_json(hx::JsonWriter& w, const SelectedRecord& sel);
void to_json(hx::JsonWriter& w, const RfMeasurement& m);
void to_json(hx::JsonWriter& w, const CirCurve& c);  // the pair [delays, levels]
void to_json(hx::JsonWriter& w, const CirPeak& p);
void to_json(hx::JsonWriter& w, const TiiEntry& t);
void to_json(hx::JsonWriter& w, const SpectrumResult& s);

}  // namespace ombrix::dsp
