// The ensemble model and the FIG decoder: the Fast Information Blocks of the FIC (EN 300 401
// clauses 5.2, 6 and 8) become one `Ensemble` with its services, components and sub-channels,
// labels, time, announcements, frequency information and a log of the FIGs seen.
//
// Everything here runs on the DSP thread; the receiver reads the model between two FIB feeds.
// FIB bytes come over the air and are untrusted: every read goes through a bounds-checked
// `BitReader` or a checked byte access, a malformed FIG is dropped at its own boundary, and the
// tables that grow with every new key seen are capped.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "ombrix/dsp/errors.h"
#include "ombrix/dsp/tables.h"

namespace ombrix::dsp {

// A map that iterates in the order in which its keys were first added; storing a new value under
// a present key keeps the key's place. The model's readers list services, sub-channels and
// clusters in this order, so it is part of the model's contract.
template <typename K, typename V>
class InsertionMap {
public:
    using value_type = std::pair<K, V>;
    using iterator = typename std::deque<value_type>::iterator;
    using const_iterator = typename std::deque<value_type>::const_iterator;

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    bool contains(const K& key) const { return index_.count(key) != 0; }

    V* find(const K& key) {
        const auto it = index_.find(key);
        return it == index_.end() ? nullptr : &entries_[it->second - base_].second;
    }
    const V* find(const K& key) const {
        const auto it = index_.find(key);
        return it == index_.end() ? nullptr : &entries_[it->second - base_].second;
    }

    // The value under `key`, default-constructed at the end when absent.
    V& operator[](const K& key) {
        if (V* v = find(key)) return *v;
        return insert_new(key, V{});
    }
    V& insert_or_assign(const K& key, V value) {
        if (V* v = find(key)) return *v = std::move(value);
        return insert_new(key, std::move(value));
    }

    // Drops the entry under `key`, if any; the others keep their order.
    void erase(const K& key) {
        const auto it = index_.find(key);
        if (it == index_.end()) return;
        const std::size_t number = it->second;
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(number - base_));
        index_.erase(it);
        for (auto& [k, later] : index_)
            if (later > number) --later;
    }

    // Drops the first-added entry; used only to keep over-the-air tables bounded.
    void erase_oldest() {
        if (entries_.empty()) return;
        index_.erase(entries_.front().first);
        entries_.pop_front();
        ++base_;
    }

    void clear() {
        entries_.clear();
        index_.clear();
        base_ = 0;
    }

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

private:
    V& insert_new(const K& key, V value) {
        index_.emplace(key, base_ + entries_.size());
        entries_.emplace_back(key, std::move(value));
        return entries_.back().second;
    }

    std::deque<value_type> entries_;
    std::map<K, std::size_t> index_;  // key -> insertion number; its place is that minus base_
    std::size_t base_ = 0;            // insertion number of the oldest entry
};

// Caps for the tables that over-the-air data can grow with every new key. A real ensemble uses
// a few dozen entries of each; beyond these the oldest entry is dropped.
inline constexpr std::size_t MAX_SERVICES = 4096;
inline constexpr std::size_t MAX_FREQUENCIES = 4096;
inline constexpr std::size_t MAX_OE_SERVICES = 4096;
inline constexpr std::size_t MAX_LABEL_SEGMENT_MAPS = 4096;

// The sub-channel's organisation as FIG 0/1 announces it; a decoder built from a sub-channel is
// replaced when this changes. Absent values compare equal only to absent values.
struct SubchannelKey {
    int start = 0;
    int size = 0;
    std::string form;
    std::optional<int> table_index;
    std::optional<int> option;
    std::optional<int> level;
    bool operator==(const SubchannelKey&) const = default;
};

struct Subchannel {
    explicit Subchannel(int subch_id) : id(subch_id) {}

    int id;
    int start = 0;
    int size = 0;      // CU
    std::string form;  // "short" (UEP) or "long" (EEP and others); empty until FIG 0/1
    std::optional<int> table_index;
    std::optional<int> option;
    std::optional<int> level;  // protection level field 0..3 (levels 1..4)
    // Shared read-only with the sub-channel decoders built from it; null while no profile exists.
    std::shared_ptr<const SubchannelProtection> protection;
    int fec_scheme = 0;
    double announced = 0;  // monotonic seconds of the latest FIG 0/1 that carried this organisation

    std::optional<int> bitrate() const;  // kbit/s
    std::string prot_label() const;      // "UEP 3", "EEP 3-A", or "?" without a profile
    SubchannelKey key() const;
};

struct Component {
    Component(uint32_t service_id, int position) : sid(service_id), index(position) {}

    uint32_t sid;
    int index;
    int tmid = 0;  // 0 stream audio, 1 stream data, 3 packet data
    std::optional<int> ascty;
    std::optional<int> dscty;
    std::optional<int> subch_id;
    std::optional<int> scid;
    bool primary = false;
    bool ca = false;
    std::optional<int> scids;
    std::string label;
    std::optional<int> language;
    std::vector<std::pair<int, std::vector<uint8_t>>> user_apps;  // (type, data bytes)
    std::optional<int> packet_address;

    std::string kind() const;  // "DAB+", "DAB", "audio 5", "data (MOT)", "packet (None)"...
};

struct Service {
    Service(uint32_t service_id, double created) : sid(service_id), first_seen(created) {}

    uint32_t sid;  // 16 bits for programme services, 32 bits for data services
    std::string label;
    std::string short_label;  // key text "short"
    int charset = 0;
    std::optional<int> pty;
    bool pty_dynamic = false;
    std::optional<int> language;
    int ca_id = 0;
    std::vector<Component> components;  // in the order of the last FIG 0/2
    int asu = 0;                        // bit n: announcement type n supported
    std::vector<int> clusters;
    std::string label_ext;
    std::vector<int> oe_eids;
    double first_seen;  // monotonic seconds

    bool is_data() const { return sid > 0xFFFF; }
    const Component* primary() const;
    std::string name() const;
};

// One entry of a FIG 0/2 component list as transmitted.
struct ListedComponent {
    int tmid = 0;
    int type = 0;   // ASCTy or DSCTy of a stream component
    int subch = 0;  // SubChId of a stream component
    int scid = 0;   // SCId of a packet component
    bool primary = false;
    bool ca = false;
};

struct PacketComponent {
    int dscty = 0;
    int subch = 0;
    int address = 0;
    bool dg = false;  // data groups are used (the DG flag is 0)
    bool operator==(const PacketComponent&) const = default;
};

struct AnnouncementCluster {
    int asw = 0;
    bool is_new = false;  // key text "new"
    int subch = 0;
    double time = 0.0;  // monotonic seconds
    std::vector<std::string> types;
};

struct FrequencyInfo {
    int id = 0;
    int rm = 0;
    bool continuity = false;
    bool oe = false;
    std::vector<std::pair<std::string, double>> freqs;  // ("DAB"/"FM"/"DRM"/"AMSS", Hz)
};

struct OeService {
    std::vector<int> eids;
    bool oe = false;
};

struct FigLogRecord {
    long count = 0;
    std::vector<uint8_t> raw;  // data field of the latest one, its first byte included
    double first = 0.0;        // monotonic seconds
    double last = 0.0;
};

// A UTC date and time of day as FIG 0/10 announces it.
struct UtcDateTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;
    bool operator==(const UtcDateTime&) const = default;
    double posix_seconds() const;
};

struct Ensemble {
    Ensemble() { reset(); }

    std::optional<int> eid;
    std::string label;
    std::string label_ext;
    std::string short_label;  // key text "short"
    int charset = 0;
    std::optional<int> ecc;
    std::optional<int> lto;  // signed half hours
    int inter_table = 1;
    std::optional<int> cif_count;
    std::optional<double> cif_time;  // monotonic seconds
    int change_flags = 0;
    bool al_flag = false;
    std::optional<UtcDateTime> datetime;
    std::optional<double> datetime_rx;  // POSIX seconds
    InsertionMap<int, Subchannel> subchannels;
    InsertionMap<uint32_t, Service> services;
    InsertionMap<int, PacketComponent> packet;
    InsertionMap<int, AnnouncementCluster> clusters;
    std::vector<FrequencyInfo> frequencies;  // the most recently received last
    InsertionMap<uint32_t, OeService> oe_services;
    InsertionMap<std::pair<int, int>, FigLogRecord> fig_log;  // (type, extension)
    int version = 0;  // structural changes; compare for inequality, a reset returns it to 0
    // FIG 0/1 entries refused because their sub-channel would reach past the CIF or overlap
    // another of the organisation in force: `subchannels` always describes a multiplex that fits
    // the CIF. An entry of a new organisation that waited for the rest of it is no refusal once
    // it was taken.
    long subchannels_refused = 0;

    void reset();
    std::optional<int> country_id() const;
    std::optional<std::string> country() const;
    int used_cu() const;
};

// Malformed FIG data shows as one of the error kinds of errors.h: std::out_of_range (a read past
// the end, a missing key), std::invalid_argument (an invalid value) or ConsistencyError (a failed
// check). `FigDecoder::feed_fib` drops the FIG on exactly these; any other error passes out.

// Reads a byte string most significant bit first; a read past the end throws std::out_of_range
// and leaves the position at the first missing bit.
class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> data) : d_(data) {}
    uint32_t get(int n);
    std::size_t left() const { return 8 * d_.size() - pos_; }

private:
    std::span<const uint8_t> d_;
    std::size_t pos_ = 0;
};

// Byte `i` of a FIG data field, or std::out_of_range.
uint8_t byte_at(std::span<const uint8_t> d, std::size_t i);

// The calendar date `mjd` days after 1858-11-17 (the Modified Julian Date epoch).
std::chrono::year_month_day mjd_to_date(long mjd);

struct FigName {
    int type;
    int ext;
    std::string_view name;
};
inline constexpr std::array<FigName, 29> FIG_NAMES = {{
    {0, 0, "Ensemble information"},
    {0, 1, "Sub-channel organization"},
    {0, 2, "Service organization"},
    {0, 3, "Packet mode service component"},
    {0, 5, "Service component language"},
    {0, 6, "Service linking"},
    {0, 7, "Configuration information"},
    {0, 8, "Service component global definition"},
    {0, 9, "Country, LTO & international table"},
    {0, 10, "Date and time"},
    {0, 13, "User application information"},
    {0, 14, "FEC sub-channel organization"},
    {0, 17, "Programme type"},
    {0, 18, "Announcement support"},
    {0, 19, "Announcement switching"},
    {0, 20, "Service component information"},
    {0, 21, "Frequency information"},
    {0, 24, "OE services"},
    {0, 25, "OE announcement support"},
    {0, 26, "OE announcement switching"},
    {1, 0, "Ensemble label"},
    {1, 1, "Programme service label"},
    {1, 4, "Service component label"},
    {1, 5, "Data service label"},
    {1, 6, "X-PAD user application label"},
    {2, 0, "Extended ensemble label"},
    {2, 1, "Extended service label"},
    {2, 4, "Extended component label"},
    {2, 5, "Extended data service label"},
}};
// The name of FIG type/extension, or "" where FIG_NAMES has none.
std::string_view fig_name(int type, int ext);

// Clocks in seconds: `monotonic` never goes backwards, `wall` is POSIX time.
struct FigClock {
    std::function<double()> monotonic;
    std::function<double()> wall;
    static FigClock system();
};

class FigDecoder {
public:
    // A sub-channel whose organisation has not been announced for this long is no longer part of
    // the ensemble's organisation: it gives way to a newer one on its capacity units. A real
    // ensemble repeats its FIG 0/1 several times a second, so only an organisation the ensemble
    // has left behind (a sub-channel that a reconfiguration removed) grows this old.
    static constexpr double SUBCHANNEL_STALE_S = 2.0;
    // Fills `ensemble` when given (the caller may share it), else an ensemble of its own.
    explicit FigDecoder(std::shared_ptr<Ensemble> ensemble = nullptr, FigClock clock = FigClock::system());
    // A copy would share the model with the original: not allowed, moving is.
    FigDecoder(const FigDecoder&) = delete;
    FigDecoder& operator=(const FigDecoder&) = delete;
    FigDecoder(FigDecoder&&) = default;
    FigDecoder& operator=(FigDecoder&&) = default;

    // The CIF counter runs through 0 ... CIF_COUNTS - 1.
    static constexpr int CIF_COUNTS = 5000;

    // One 32-byte FIB (30 data bytes and the CRC) with its CRC verdict.
    void feed_fib(std::span<const uint8_t> fib, bool crc_ok);
    // The CIF count of the first CIF of a transmission frame, from the FIG 0/0 that the frame's
    // FIB `index` (0 ... 11) carries, if any: FIBs 3 c to 3 c + 2 belong to its CIF c.
    static std::optional<int> first_cif_count(std::span<const uint8_t> fib, int index);
    void reset();
    // Marks the start of the next transmission frame's FIBs; an announced reconfiguration that
    // occurs in one of its CIFs is taken here, before any of its sub-channels is decoded.
    void next_frame();

    const Ensemble& ens() const { return *ens_; }
    long fib_ok() const { return fib_ok_; }
    long fib_err() const { return fib_err_; }
    long figs_total() const { return figs_total_; }

private:
    using Segments = std::map<int, std::vector<uint8_t>>;
    using SegmentKey = std::tuple<int, int, int>;            // (extension, identifier, toggle)
    using LabelHead = std::pair<int, std::vector<uint8_t>>;  // toggle and bytes of segment 0
    // A FIG 1 label as transmitted: character set, 16 characters, character flag field.
    using LabelBytes = std::array<uint8_t, 19>;
    struct DecodedLabel {
        std::string label;        // trailing white space removed
        std::string short_label;  // from the untrimmed text
    };
    // Distinct FIG 1 labels whose text is kept; a real ensemble sends a few dozen.
    static constexpr std::size_t FIG1_TEXTS_KEPT = 256;

    void handle_fig(int ftype, std::span<const uint8_t> body);
    void log_fig(int ftype, int ext, std::span<const uint8_t> body);
    Service& service_of(uint32_t sid);  // finds or creates; creation counts in `version`
    // Whether `sc` fits beside the other stored sub-channels; stale ones in its way are dropped
    // (counted in `version`).
    bool place_subchannel(const Subchannel& sc, double now);
    // Whether the sub-channel's organisation was announced within SUBCHANNEL_STALE_S.
    static bool current(const Subchannel& sc, double now);
    // Whether the stored sub-channels, each waiting entry in place of its own, overlap nowhere.
    bool waiting_organisation_fits(double now) const;
    // Takes the waiting entries into the model: all at once when their organisation fits as a
    // whole, else each just announced one that fits beside what is stored; the rest is refused.
    void settle_organisation(double now);
    void take_waiting(int id);
    // Reads the rest of a FIG 0/1 entry after its start address onto `sc`; false when it is cut.
    static bool read_organisation(BitReader& r, Subchannel& sc);
    void set_components(Service& service, std::span<const ListedComponent> listed);
    // The announced organisation, when its CIF has come and the announcement stood until then.
    void take_next_organisation();
    void drop_next_organisation();

    void fig0_0(std::span<const uint8_t> d, int cn, int oe, int pd);
    void fig0_1(std::span<const uint8_t> d, int cn, int oe, int pd);
    void fig0_2(std::span<const uint8_t> d, int cn, int oe, int pd);
    void fig0_3(std::span<const uint8_t> d, int cn, int oe, int pd);
    void fig0_5(std::span<const uint8_t> d, int cn, int oe, int pd);
    void fig0_8(std::span<const uint8_t> d, int cn, int oe, int pd);
    void fig0_9(std::span<const uint8_t> d, int cn, int oe, int pd);
    void fig0_10(std::span<const uint8_t> d, int cn, int oe, int pd);
    void fig0_13(std::span<const uint8_t> d, int cn, int oe, int pd);
    void fig0_14(std::span<const uint8_t> d, int cn, int oe, int pd);
    void fig0_17(std::span<const uint8_t> d, int cn, int oe, int pd);
    void fig0_18(std::span<const uint8_t> d, int cn, int oe, int pd);
    void fig0_19(std::span<const uint8_t> d, int cn, int oe, int pd);
    void fig0_21(std::span<const uint8_t> d, int cn, int oe, int pd);
    void fig0_24(std::span<const uint8_t> d, int cn, int oe, int pd);
    void fig1(int ext, int charset, int oe, std::span<const uint8_t> d);
    void fig2(int ext, std::span<const uint8_t> body);

    std::shared_ptr<Ensemble> ens_;
    FigClock clock_;
    long fib_ok_ = 0;
    long fib_err_ = 0;
    long figs_total_ = 0;
    InsertionMap<SegmentKey, Segments> fig2_segments_;
    InsertionMap<std::pair<int, int>, LabelHead> fig2_heads_;  // by (extension, identifier)
    // The text of each FIG 1 label, decoded once: every label comes again every few seconds, and
    // decoding it anew would make its strings anew.
    InsertionMap<LabelBytes, DecodedLabel> fig1_texts_;
    // A FIG 0/1 entry that differs from the stored sub-channel and does not fit beside the stored
    // organisation yet: one of a new organisation whose other entries are still to come, or of
    // a multiplex that overlaps itself.
    struct WaitingEntry {
        Subchannel sc;
        long refusals = 0;            // counted in `subchannels_refused` while it waited
        bool just_announced = false;  // by the FIG being handled
    };
    InsertionMap<int, WaitingEntry> waiting_;
    // The organisation announced for after a reconfiguration (FIG 0/1 and 0/2 with the C/N flag
    // set), kept apart from the one in force until the CIF of the change; taken whole then, or
    // dropped when FIG 0/0 stops announcing the change before it.
    struct NextService {
        int ca_id = 0;
        std::vector<ListedComponent> components;
    };
    InsertionMap<int, Subchannel> next_subchannels_;
    InsertionMap<uint32_t, NextService> next_services_;
    std::optional<int> change_cif_;  // the CIF count at which the announced change occurs
    std::optional<int> frame_cif_;   // the CIF count of the first CIF of the frame being fed
    long fibs_in_frame_ = 0;
    long frame_ = 0;
    std::optional<std::pair<int, long>> other_eid_;  // another EId and the frame it was first seen in
};

// Readable lines of what the model holds for one FIG type and extension (the FIG view's text);
// empty for a FIG without a description.
std::vector<std::string> describe_fig(const Ensemble& ens, int ftype, int ext);

}  // namespace ombrix::dsp
