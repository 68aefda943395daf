// MOT objects in header mode, rebuilt from their data groups.
#include <algorithm>
#include <stdexcept>

#include "ombrix/dsp/fic/labels.h"
#include "ombrix/dsp/pad/pad.h"
#include "ombrix/dsp/pad/pad_internal.h"

namespace ombrix::dsp {
namespace {

using pad_internal::trailing_crc_ok;

// Bounds-checked cursor over a data group: a read past the end is an out-of-range error.
struct Cursor {
    std::span<const std::uint8_t> d;
    std::size_t pos = 0;
    std::uint8_t byte() {
        // Callers of datagroup() have to expect this exception from a malformed group.
        if (pos >= d.size()) throw std::out_of_range("MOT data group ends inside a field");
        return d[pos++];
    }
    void skip(std::size_t n) {
        // Comparing with the bytes that remain, instead of adding n to the position, rules out
        // overflow, and the inner minimum keeps the subtraction from wrapping below zero.
        if (n > d.size() - std::min(pos, d.size()))
            throw std::out_of_range("MOT data group ends inside a field");
        pos += n;
    }
};

// The segments 0 to `last` joined in number order; each leaves the store as it is copied, so that
// joining an object never holds it twice.
Bytes take_joined(std::map<int, Bytes>& store, int last) {
    // The total is summed first so that the output is allocated once and does not grow while
    // segments are being copied.
    std::size_t size = 0;
    for (auto it = store.begin(); it != store.end() && it->first <= last; ++it) size += it->second.size();
    Bytes out;
    out.reserve(size);
    while (!store.empty() && store.begin()->first <= last) {
        const Bytes& segment = store.begin()->second;
        out.insert(out.end(), segment.begin(), segment.end());
        store.erase(store.begin());
    }
    return out;
}

}  // namespace

// Frees memory until the shared total is within the limit, dropping one unfinished object per
// round. Returns false if the object `tid` that is growing had to go itself, after which the
// caller must not touch its entry.
bool MotBudget::make_room(MotAssembler& grower, int tid) {
    while (held_ > limit_) {
        // Every assembler has the same share, so the one holding the most is furthest over it.
        MotAssembler* payer = &grower;
        // Kept bytes count towards what an assembler holds, but only unfinished objects can be
        // dropped, so a member without any cannot pay.
        for (MotAssembler* a : members_)
            if (a->held_bytes() + a->kept_ > payer->held_bytes() + payer->kept_ && !a->objs_.empty())
                payer = a;
        // When the grower pays for itself, the object being extended is spared as long as it has
        // another one to give up.
        auto victim = payer->stalest(payer == &grower ? std::optional(tid) : std::nullopt);
        const bool refused = victim == payer->objs_.end();
        if (refused)
            victim = std::find_if(grower.objs_.begin(), grower.objs_.end(),
                                  [&](const MotAssembler::Entry& e) { return e.tid == tid; });
        // Has to come before the drop, which destroys the entry the id is read from.
        if (payer->first_drop_of(victim->tid)) {
            ++dropped_;
            ++payer->dropped_for_room_;
        }
        payer->drop(victim);
        if (refused) return false;
    }
    return true;
}

// A header and a body hold a segment each at least, and an object's name and body come from
// their bytes.
static_assert(sizeof(MotObject) <= 2 * MotAssembler::SEGMENT_COST);

// Without a shared budget the assembler creates its own, sized from the clamped object limit and
// not from the argument. The budget keeps a plain pointer to each member, which the destructor
// must take out again.
MotAssembler::MotAssembler(Handler on_object, std::size_t max_object_bytes, std::shared_ptr<MotBudget> budget)
    : on_object_(std::move(on_object)),
      max_object_bytes_(std::min(max_object_bytes, MAX_OBJECT_BYTES)),
      budget_(budget ? std::move(budget) : std::make_shared<MotBudget>(MAX_OBJECTS * max_object_bytes_)) {
    budget_->members_.push_back(this);
}

// The budget pointer is copied, not moved, because the destructor of the moved-from assembler
// still uses it. The kept bytes are set to zero there, so that they are not given back twice.
MotAssembler::MotAssembler(MotAssembler&& other)
    : on_object_(std::move(other.on_object_)),
      max_object_bytes_(other.max_object_bytes_),
      budget_(other.budget_),
      objs_(std::move(other.objs_)),
      oversized_(other.oversized_),
      dropped_for_room_(other.dropped_for_room_),
      kept_(std::exchange(other.kept_, 0)),
      dropped_tids_(std::move(other.dropped_tids_)),
      segments_(other.segments_),
      segments_completed_(other.segments_completed_) {
    // An emptied list makes the old assembler's destructor subtract nothing for entries that now
    // belong to this one.
    other.objs_.clear();
    budget_->members_.push_back(this);
}

MotAssembler::~MotAssembler() {
    budget_->held_ -= held_bytes() + kept_;
    std::erase(budget_->members_, this);
}

// Entries must leave the list through here: the shared total is the sum of the members' entry
// bytes and kept bytes, and a plain erase would leave it too high.
MotAssembler::Entries::iterator MotAssembler::drop(Entries::iterator it) {
    budget_->held_ -= it->bytes;
    return objs_.erase(it);
}

// Later segments of a dropped object open a new entry that may be dropped again; remembering the
// id counts that object once. The list is bounded, with the oldest id leaving first.
bool MotAssembler::first_drop_of(int tid) {
    if (std::find(dropped_tids_.begin(), dropped_tids_.end(), tid) != dropped_tids_.end()) return false;
    if (dropped_tids_.size() == MAX_OBJECTS) dropped_tids_.erase(dropped_tids_.begin());
    dropped_tids_.push_back(tid);
    return true;
}

// Picks the entry that has waited longest for a segment, or end() if none qualifies.
MotAssembler::Entries::iterator MotAssembler::stalest(std::optional<int> except) {
    auto found = objs_.end();
    for (auto it = objs_.begin(); it != objs_.end(); ++it)
        if (it->tid != except && (found == objs_.end() || it->latest_segment < found->latest_segment))
            found = it;
    return found;
}

// Replaces the earlier amount instead of adding to it: keep(500) followed by keep(200) leaves 200
// charged. Nothing is dropped here; that waits for the next stored segment.
void MotAssembler::keep(std::size_t bytes) {
    budget_->held_ = budget_->held_ - kept_ + bytes;
    kept_ = bytes;
}

void MotAssembler::datagroup(std::span<const std::uint8_t> dg) {
    if (dg.size() < 3) return;
    const bool extension = dg[0] & 0x80, has_crc = dg[0] & 0x40, segmented = dg[0] & 0x20,
               user_access = dg[0] & 0x10;
    const int type = dg[0] & 0x0F;
    if (has_crc) {
        if (!trailing_crc_ok(dg)) return;
        dg = dg.first(dg.size() - 2);
    }
    // The extension field adds two bytes to the two-byte header.
    Cursor c{dg, extension ? 4u : 2u};
    if (c.pos > dg.size()) throw std::out_of_range("MOT data group ends inside a field");
    int number = 0;
    bool last = false;
    if (segmented) {
        const int hi = c.byte(), lo = c.byte();
        last = hi & 0x80;
        number = ((hi & 0x7F) << 8) | lo;
    }
    std::optional<int> tid;
    if (user_access) {
        const int ua = c.byte();
        // The length includes the transport id: 0x12 means two bytes, both of them the id, which
        // leaves nothing to skip.
        const std::size_t len = ua & 0x0F;
        if ((ua & 0x10) && len >= 2) {
            const int hi = c.byte(), lo = c.byte();
            tid = (hi << 8) | lo;
            c.skip(len - 2);
        } else {
            c.skip(len);
        }
    }
    if (!tid || (type != 3 && type != 4)) return;
    const std::size_t size_hi = c.byte() & 0x1F;  // above it the repetition count
    const std::size_t size = (size_hi << 8) | c.byte();
    // The stored segment is limited to the bytes that are really there.
    const std::size_t avail = std::min(size, dg.size() - c.pos);
    Bytes data(dg.begin() + static_cast<std::ptrdiff_t>(c.pos),
               dg.begin() + static_cast<std::ptrdiff_t>(c.pos + avail));

    auto it = std::find_if(objs_.begin(), objs_.end(), [&](const Entry& e) { return e.tid == *tid; });
    if (it == objs_.end()) {
        objs_.push_back(Entry{*tid, {}, {}});
        it = objs_.end() - 1;
    }
    Entry& e = *it;
    // The running segment count serves as a clock, so a higher stamp means a more recent segment.
    e.latest_segment = ++segments_;
    Segments& store = type == 3 ? e.hdr : e.body;
    const auto [slot, is_new] = store.by_number.try_emplace(number);
    const std::size_t before = e.bytes;
    // A repeated segment replaces its earlier copy, so the old charge comes off first: 100 bytes
    // replaced by 120 add 20. This needs the old size and must precede the move into the slot.
    if (!is_new) e.bytes -= SEGMENT_COST + slot->second.size();
    e.bytes += SEGMENT_COST + data.size();
    budget_->held_ = budget_->held_ - before + e.bytes;
    slot->second = std::move(data);
    if (last) store.last = number;
    // Each stored number is passed over once in the object's life.
    for (auto next = slot; next != store.by_number.end() && next->first == store.contiguous; ++next)
        ++store.contiguous;

    // Tested before making room, so that an object over its own limit does not push out others
    // first. The drop invalidates the references into the entry, hence the immediate return.
    if (e.bytes > max_object_bytes_) {
        if (first_drop_of(*tid)) ++oversized_;
        drop(it);
        return;
    }
    if (!budget_->make_room(*this, *tid)) return;
    // Making room may have dropped older entries of this assembler.
    it = std::find_if(objs_.begin(), objs_.end(), [&](const Entry& x) { return x.tid == *tid; });
    check(static_cast<std::size_t>(it - objs_.begin()));
    // Comes after the check because a completed object has already freed its place.
    if (objs_.size() > MAX_OBJECTS) {
        drop(stalest(std::nullopt));
    }
}

void MotAssembler::check(std::size_t index) {
    if (!objs_[index].hdr.complete() || !objs_[index].body.complete()) return;
    // The entry is taken out of the list before the handler runs, so nothing below depends on the
    // list staying unchanged.
    Entry e = std::move(objs_[index]);
    drop(objs_.begin() + static_cast<std::ptrdiff_t>(index));
    segments_completed_ = segments_;
    // A completed id may be used for another object, whose drop should count again.
    std::erase(dropped_tids_, e.tid);
    std::optional<MotObject> obj = parse_header(take_joined(e.hdr.by_number, *e.hdr.last));
    if (!obj) return;
    Bytes body = take_joined(e.body.by_number, *e.body.last);
    // A body shorter than its header announces is discarded; a longer one is trimmed, so 1024
    // joined bytes with an announced size of 1000 become 1000.
    if (body.size() < static_cast<std::size_t>(obj->body_size)) return;
    body.resize(static_cast<std::size_t>(obj->body_size));
    obj->body = std::move(body);
    obj->transport_id = e.tid;
    if (on_object_) on_object_(std::move(*obj));
}

std::size_t MotAssembler::held_bytes() const {
    std::size_t bytes = 0;
    for (const Entry& e : objs_) bytes += e.bytes;
    return bytes;
}

std::optional<MotProgress> MotAssembler::progress() const {
    const auto latest = std::max_element(objs_.begin(), objs_.end(), [](const Entry& a, const Entry& b) {
        return a.latest_segment < b.latest_segment;
    });
    // Reports only an object that has received a segment since the last completion, so an older
    // stalled one does not reappear as current.
    if (latest == objs_.end() || latest->latest_segment <= segments_completed_) return std::nullopt;
    MotProgress p;
    p.received = static_cast<int>(latest->hdr.by_number.size() + latest->body.by_number.size());
    // Segment numbers start at zero: a last header segment 0 and a last body segment 4 make 1 + 5
    // = 6.
    if (latest->hdr.last && latest->body.last) p.total = *latest->hdr.last + 1 + *latest->body.last + 1;
    return p;
}

std::optional<MotObject> MotAssembler::parse_header(std::span<const std::uint8_t> h) {
    if (h.size() < 7) return std::nullopt;
    std::uint64_t core = 0;
    // The seven bytes form one 56-bit number: 28 bits of body size, 13 of header size, 6 of type
    // and 9 of subtype, from the top down.
    for (int i = 0; i < 7; ++i) core = (core << 8) | h[i];
    MotObject info;
    info.body_size = static_cast<std::int64_t>((core >> 28) & 0x0FFFFFFF);
    const std::size_t header_size = (core >> 15) & 0x1FFF;
    info.content_type = static_cast<int>((core >> 9) & 0x3F);
    info.content_subtype = static_cast<int>(core & 0x1FF);

    std::size_t pos = 7;
    // The header size includes the seven bytes already read, so it compares directly with the
    // position.
    while (pos < h.size() && pos < header_size) {
        const int pli = h[pos] >> 6, id = h[pos] & 0x3F;
        ++pos;
        std::size_t len = 0;
        if (pli == 1) {
            len = 1;
        } else if (pli == 2) {
            len = 4;
        } else if (pli == 3) {
            // A length indicator cut off by the end of the header ends the extension.
            if (pos >= h.size()) break;
            if (h[pos] & 0x80) {
                if (pos + 1 >= h.size()) break;
                // Bytes 0x80 0xC8 give a length of 200; a single byte covers lengths up to 127.
                len = ((h[pos] & 0x7F) << 8) | h[pos + 1];
                pos += 2;
            } else {
                len = h[pos] & 0x7F;
                pos += 1;
            }
        }
        const std::size_t take = std::min(len, h.size() - pos);
        // The first data byte holds the character set in its upper half, so the name is one byte
        // shorter than the field.
        if (id == 12 && take > 0) info.name = decode_label(h.subspan(pos + 1, take - 1), h[pos] >> 4);
        pos += take;
    }
    return info;
}

}  // namespace ombrix::dsp
