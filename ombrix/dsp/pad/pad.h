// Programme-associated data of audio services: the dynamic label with DL Plus tags, MOT slideshow
// objects, the X-PAD parser that feeds both, and the PAD encoders (labels for the signal simulator,
// MOT objects for test and fuzz inputs).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace ombrix::dsp {

using Bytes = std::vector<std::uint8_t>;

// Tag name of a DL Plus content type, or "type N" where the registry has none.
std::string dlplus_type_name(int content_type);

// One tagged part of a dynamic label.
struct DlPlusItem {
    std::string name;  // tag name, see dlplus_type_name
    std::string text;
    bool operator==(const DlPlusItem&) const = default;
};

// The items of one DL Plus command, in the order of its tags (a title sent before the artist is
// shown before it); a tag name occurs at most once.
using DlPlusItems = std::vector<DlPlusItem>;

// One service's dynamic label, rebuilt from complete data groups whose CRC was verified.
class DynamicLabel {
public:
    std::string text;
    int charset = 0;
    DlPlusItems dlplus;
    bool dlplus_running = false;
    double updated = 0.0;  // wall clock of the last change or removal, seconds since 1970
    int count = 0;         // assembled labels that differed from the current text
    int crc_errors = 0;    // counted by the PAD decoder

    // One whole data group: prefix, field and CRC (at least 4 bytes).
    void segment(std::span<const std::uint8_t> grp);

private:
    struct Segment {
        int number;
        Bytes bytes;
        bool last;
    };
    void apply_dlplus(std::span<const std::uint8_t> d);
    std::optional<int> toggle_;  // of the label being collected
    std::vector<Segment> segs_;  // in the order the numbers were first entered
    Bytes joined_;               // the segments of a whole label, in order
    // The text of the last whole label and its bytes and character set: a label is repeated
    // over and over, and decoding it anew would make its text anew.
    Bytes decoded_bytes_;
    int decoded_charset_ = -1;
    std::string decoded_;
};

// A finished MOT object; the PAD decoder adds `mime` and `time` when it keeps it as a slide.
struct MotObject {
    std::int64_t body_size = 0;
    int content_type = 0;
    int content_subtype = 0;
    std::string name;
    Bytes body;
    int transport_id = 0;
    std::string mime;
    double time = 0.0;
};

struct MotProgress {
    int received = 0;
    std::optional<int> total;
};

class MotAssembler;

// One bound on the bytes that all MOT assemblers of a receiver hold together, so that a broadcast
// of many services cannot multiply what one assembler may hold, shared fairly among them: when a
// segment takes the bytes held past the bound, the assembler that holds the most gives up its
// unfinished object whose latest segment is oldest, until it fits. A service that sends more than
// the others thus pays for it, and one within its share keeps its objects. The object that grew
// goes only when its own assembler holds the most and has nothing else to give. Each dropped
// object is counted once, however many of its segments come after. The finished object that a
// PAD decoder keeps (its last slide) counts as its assembler's until the next one replaces it;
// one always fits where its segments were. The assemblers of one budget run on one thread.
class MotBudget {
public:
    // Sixteen slides of the largest size an assembler takes, many times what a broadcast sends.
    static constexpr std::size_t RECEIVER_BYTES = 64u << 20;
    explicit MotBudget(std::size_t limit = RECEIVER_BYTES) : limit_(limit) {}
    MotBudget(const MotBudget&) = delete;
    MotBudget& operator=(const MotBudget&) = delete;

    std::size_t limit() const { return limit_; }
    std::size_t held() const { return held_; }
    long dropped() const { return dropped_; }

private:
    friend class MotAssembler;
    // Drops objects until the held bytes fit; false when that dropped `grown` (the entry of
    // transport id `tid` in `grower`) itself.
    bool make_room(MotAssembler& grower, int tid);

    std::size_t limit_;
    std::size_t held_ = 0;
    long dropped_ = 0;
    std::vector<MotAssembler*> members_;
};

// Rebuilds MOT objects (header mode) from MSC data groups of types 3 and 4.
class MotAssembler {
public:
    static constexpr std::size_t MAX_OBJECTS = 16;
    // Objects that grow beyond this are dropped: a broadcast cannot make us hold more. A segment
    // counts with its bytes and SEGMENT_COST, so that many small or empty segments are held to the
    // same bound as a few large ones.
    static constexpr std::size_t MAX_OBJECT_BYTES = 4 * 1024 * 1024;
    // What a stored segment holds besides its bytes, rounded up: its map node (tree links, key and
    // vector, 64 bytes with libstdc++) and the allocator's header and rounding of the node and of
    // the bytes.
    static constexpr std::size_t SEGMENT_COST = 128;
    // What one assembler holds at most, whatever the broadcast sends.
    static constexpr std::size_t MAX_BYTES = MAX_OBJECTS * MAX_OBJECT_BYTES;

    using Handler = std::function<void(MotObject)>;
    // `max_object_bytes` below MAX_OBJECT_BYTES bounds the objects more tightly, so that a test
    // reaches the bound with a few hundred data groups instead of tens of thousands. Without a
    // `budget` shared with others, the assembler has one of its own of max_bytes().
    explicit MotAssembler(Handler on_object, std::size_t max_object_bytes = MAX_OBJECT_BYTES,
                          std::shared_ptr<MotBudget> budget = nullptr);
    // The budget knows its assemblers by address: a moved one takes the objects and the place.
    MotAssembler(MotAssembler&& other);
    MotAssembler& operator=(MotAssembler&&) = delete;
    ~MotAssembler();

    // One whole data group (with its CRC when flagged). Throws std::out_of_range when the data
    // group ends inside a field its own flags announce; nothing is stored then.
    void datagroup(std::span<const std::uint8_t> dg);
    // How far the object that got the latest segment has come. An object that has got no segment
    // since a later one was completed is taken for dead (its carousel moved on without it) and is
    // not shown, though it is kept while it may still complete.
    std::optional<MotProgress> progress() const;
    int oversized() const { return oversized_; }
    // Unfinished objects of this assembler that the shared budget dropped to make room.
    long dropped_for_room() const { return dropped_for_room_; }
    MotBudget& budget() const { return *budget_; }
    // The bytes held by the unfinished objects, segments counted as for MAX_OBJECT_BYTES.
    std::size_t held_bytes() const;
    // The finished object that the owner keeps, of kept_bytes(); it replaces the one kept before
    // and counts in the budget as this assembler's while the assembler lives.
    void keep(std::size_t bytes);
    // What this assembler holds at most: MAX_BYTES, or less with a tighter bound per object.
    std::size_t max_bytes() const { return MAX_OBJECTS * max_object_bytes_; }

    // What a finished object holds once kept: never more than its segments held, so that it
    // fits the budget where they were.
    static std::size_t kept_bytes(const MotObject& obj) {
        return sizeof(MotObject) + obj.body.size() + obj.name.size();
    }

    // The header core and ContentName of MOT header bytes, or nothing for fewer than 7 bytes.
    static std::optional<MotObject> parse_header(std::span<const std::uint8_t> h);

private:
    friend class MotBudget;
    // The segments of a header or a body stored so far. `contiguous` moves on only when the
    // segment it waits for arrives, so a repeated segment never makes a whole object be looked
    // over again: the cost of a data group does not grow with the object it belongs to.
    struct Segments {
        std::map<int, Bytes> by_number;
        std::optional<int> last;
        int contiguous = 0;  // the numbers 0 to contiguous - 1 are all stored
        bool complete() const { return last && contiguous > *last; }
    };
    struct Entry {
        int tid;
        Segments hdr, body;
        std::size_t bytes = 0;             // segments counted with SEGMENT_COST each
        std::uint64_t latest_segment = 0;  // the count of segments taken when it got its latest
    };
    using Entries = std::vector<Entry>;
    // Removes the entry, its bytes leave the budget.
    Entries::iterator drop(Entries::iterator it);
    // Whether the object of `tid` is dropped for the first time since it last completed; it is
    // remembered among the latest MAX_OBJECTS dropped.
    bool first_drop_of(int tid);
    // The entry whose latest segment is oldest, but for the one of `except`; end() when none.
    Entries::iterator stalest(std::optional<int> except);
    void check(std::size_t index);

    Handler on_object_;
    std::size_t max_object_bytes_;
    std::shared_ptr<MotBudget> budget_;
    Entries objs_;  // in creation order
    int oversized_ = 0;
    long dropped_for_room_ = 0;
    std::size_t kept_ = 0;
    std::vector<int> dropped_tids_;         // oldest first
    std::uint64_t segments_ = 0;            // segments taken
    std::uint64_t segments_completed_ = 0;  // segments_ when an object was last completed
};

// Parses the PAD field of each audio frame of one service and grows the dynamic label and MOT
// data groups it carries.
class PadDecoder {
public:
    static constexpr std::size_t SHORT_XPAD = 4;
    // `mot_budget`: shared by the MOT assemblers of one receiver; without it, one of its own.
    explicit PadDecoder(std::shared_ptr<MotBudget> mot_budget = nullptr);

    // `xpad` in logical order (may be empty or absent), `fpad` the 2 F-PAD bytes.
    void feed(std::optional<std::span<const std::uint8_t>> xpad,
              std::optional<std::span<const std::uint8_t>> fpad);
    void reset_xpad();

    DynamicLabel dl;
    std::shared_ptr<const MotObject> slide;  // the last completed image
    int slides = 0;
    MotAssembler mot;
    int pad_count = 0;
    long long xpad_bytes = 0;
    int mot_errors = 0;   // MOT data groups that ended inside a field they announce
    int mot_unsized = 0;  // MOT data groups started before any good length indicator, dropped
    // The MOT objects of this service dropped for memory: too large, or dropped by the shared
    // budget to make room.
    long mot_dropped() const { return mot.oversized() + mot.dropped_for_room(); }

private:
    // The bytes of one X-PAD data group while it is being collected.
    struct DataGroup {
        Bytes buf;
        std::optional<std::size_t> need;  // total length, once the collected bytes tell it
        void reset() {
            buf.clear();
            need.reset();
        }
    };

    void sub(int app, std::span<const std::uint8_t> data);
    void grow(DataGroup& group, bool start, std::span<const std::uint8_t> data, bool is_mot);
    Bytes complete_;  // the data group just completed, handed on from here
    void on_mot(MotObject obj);

    DataGroup length_indicator_, dls_, mot_group_;
    std::optional<int> last_app_;          // what a field without contents indicators continues
    std::optional<std::size_t> cont_len_;  // and over how many of its bytes
    std::optional<int> dg_len_;            // of the next MOT data group, from the length indicator
};

// The dynamic label data groups of one label (and its DL Plus tags), in sending order.
struct DlPlusTag {
    int content_type;
    int start;
    int length;
};
std::vector<Bytes> dls_groups(const std::string& text, int toggle, int charset = 15,
                              std::optional<std::vector<DlPlusTag>> dlplus = std::nullopt);

// The MOT data groups of one object in header mode: the header (core and a ContentName in
// UTF-8) in one type 3 data group, the body in type 4 data groups of at most `segment_size` bytes;
// each group is segmented, carries the transport id and ends in its CRC. What the fields cannot
// hold is refused with std::invalid_argument: a segment size outside 1 to 8191, a name over 8180
// bytes (the header then exceeds 8191), a body of over 32768 segments, a content type, subtype or
// transport id wider than its field.
std::vector<Bytes> mot_groups(std::span<const std::uint8_t> body, int content_type, int content_subtype,
                              const std::string& name, int transport_id, std::size_t segment_size);

// Cuts MOT data groups into PAD fields, one per access unit, as transmitted: the X-PAD reversed,
// then the two F-PAD bytes. Every field has a contents indicator list and carries `subfields` (1
// to 3) sub-fields of the data group, of `sub_bytes` bytes each (an X-PAD sub-field size: 4, 6, 8,
// 12, 16, 24, 32 or 48); the field that starts a data group has the data group length indicator
// in a sub-field before them. A data group's last sub-field is filled up with zeros; the next
// group starts a field of its own. Throws std::invalid_argument for another sub-field size or
// count, or a data group over the 16383 bytes its length indicator holds.
std::vector<Bytes> mot_pad_fields(const std::vector<Bytes>& groups, std::size_t sub_bytes,
                                  std::size_t subfields);

// Cuts MOT data groups of exactly `sub_bytes` bytes each (an X-PAD sub-field size) into PAD fields
// of four whole data groups each, as a transmitter sends short segments at the highest rate: one
// length indicator in the first field stands for all of them, so the first field carries three.
// Throws std::invalid_argument for another sub-field size or a data group of another length.
std::vector<Bytes> mot_packed_pad_fields(const std::vector<Bytes>& groups, std::size_t sub_bytes);

// Cuts data groups into PAD fields, one per access unit, in transmission order.
class PadEncoder {
public:
    static constexpr std::size_t SUB = 12;
    void set_groups(std::vector<Bytes> groups);
    // PAD fields made elsewhere (mot_pad_fields, mot_packed_pad_fields), sent as they are once
    // the data group being cut is out, before the groups still waiting.
    void add_fields(std::vector<Bytes> fields);
    Bytes next();
    bool idle() const { return queue_.empty() && groups_.empty() && fields_.empty(); }
    std::size_t fields_waiting() const { return fields_.size(); }

private:
    Bytes queue_;
    bool app_start_ = true;
    std::deque<Bytes> groups_;
    std::deque<Bytes> fields_;
};

}  // namespace ombrix::dsp
