// libFuzzer target for the MOT assembler over sequences of data groups. The input's first byte
// sets the bound of each object: 0xFF the product's (MotAssembler::MAX_OBJECT_BYTES), so that an
// object grows as large as the air allows, any other value SMALL_OBJECT_BYTES, where the same
// accounting and the same drops are reached with a few hundred data groups. Few inputs start with
// 0xFF, and the fuzzer keeps few of them (they reach no code that the small ones do not), so that
// it spends most of its time on inputs that take milliseconds. The rest is a list of records; the
// first byte of each tells its kind:
//   0x00..0x7F  a data group of that many bytes, which follow, fed as they are (the CRC flag is
//               cleared: the CRC is checked before anything else is read, and a fuzzer would
//               rarely get one right);
//   0x80..0xFF  a burst of generated data groups, from the 6 bytes that follow: type (bit 0: 3 or
//               4) and last flag on the final segment (bit 1), first transport id (2 bytes), number
//               of transport ids (low 5 bits, plus one; bit 7 leaves out the third-to-last segment
//               number, sends the last one in its place and puts the last flag on the one before
//               the last, so that the object holds as many segments as it needs and cannot
//               complete), number of segments (low 4 bits: that plus one, or for the kind 0xFF 2
//               to that power), segment size (1 byte). Every transport id gets every segment
//               number in turn, so a few 0xFF records hold the long sequences of new transport ids
//               and segment numbers that a hostile transmitter sends, and the objects of tens of
//               thousands of segments, one missing, whose segments it repeats, while the other
//               bursts stay short.
// Two assemblers, as a receiver has one per sub-channel, take the records in turn and share one
// budget of half what they could hold each. After every data group each assembler must hold no
// more than its cap, both together no more than the budget, which must agree with their own
// accounting, and under AddressSanitizer the heap must hold no more than that accounting says
// (segments are counted with their map nodes); the options' -rss_limit_mb bounds the whole
// process, and their -timeout a data group whose cost grows with the object it belongs to. Seeds
// (all small but the three large ones): the recording's slides as data groups, bursts that take
// transport ids past the budget with empty and 63-byte segments, runs of ever-new transport ids,
// cut or foreign data groups; large, an object of 16384 segments but one whose segments come
// again, 32 objects of 255-byte segments sent in turn, and bursts of 32 new transport ids (the
// last two took seconds when only the count of the bursts' data groups was bounded).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "fuzz/support/checks.h"
#include "ombrix/dsp/pad/pad.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/allocator_interface.h>
#define MOT_FUZZ_WITH_ASAN 1
#endif
#endif

using ombrix::dsp::MotAssembler;
using ombrix::dsp::MotBudget;
using ombrix::dsp::MotObject;

namespace {

// The bytes allocated and not yet freed, as the sanitizer's allocator counts them; 0 without it.
std::size_t heap_bytes() {
#ifdef MOT_FUZZ_WITH_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return 0;
#endif
}

// The bound of each object, and what the bursts of one input generate together, their segments
// counted as the assembler counts them (the burst that reaches it is cut short and the later ones
// are skipped): an input's time is bounded whatever the size of its segments.
struct Scale {
    std::size_t object_bytes;
    std::size_t generated_bytes;
};
constexpr std::uint8_t AIR_SCALE = 0xFF;
// As the air allows: two objects' worth, enough for an object of 32768 empty segments and all of
// them again, or of 16384 and three times all of them again.
constexpr Scale AIR{MotAssembler::MAX_OBJECT_BYTES, 2 * MotAssembler::MAX_OBJECT_BYTES};
// 32 empty segments or 21 of 63 bytes fill an object; the bursts of one input generate twice the
// shared budget, or take 15 transport ids past the object bound.
constexpr std::size_t SMALL_OBJECT_BYTES = 4 * 1024;
constexpr Scale SMALL{SMALL_OBJECT_BYTES, 16 * SMALL_OBJECT_BYTES};
// What the heap holds besides the segments: the entries, the data group being fed. An assembler
// that left out the map nodes would exceed it after a few hundred segments.
constexpr std::size_t HEAP_SLACK = 16 * 1024;

struct SharedAssembly {
    std::shared_ptr<MotBudget> budget;
    std::array<std::unique_ptr<MotAssembler>, 2> assemblers;
    std::size_t heap_before = 0;

    void feed(std::size_t record, std::span<const uint8_t> dg) {
        MotAssembler& mot = *assemblers[record % assemblers.size()];
        try {
            mot.datagroup(dg);
        } catch (const std::out_of_range&) {
            // A data group that ends inside a field it announces: nothing of it is stored.
        }
        std::size_t held = 0;
        for (const auto& a : assemblers) {
            ombrix::fuzz::require_mot_bounds(*a);
            held += a->held_bytes();
        }
        ombrix::fuzz::require(held == budget->held() && held <= budget->limit(),
                              "MOT within the shared budget");
        ombrix::fuzz::require(heap_bytes() <= heap_before + held + HEAP_SLACK,
                              "heap within the MOT accounting");
    }
};

}  // namespace

#ifdef MOT_FUZZ_WITH_ASAN
// Freed memory waits in the sanitizer's quarantine (256 MiB by default) before it is reused; a
// smaller one keeps the process's size close to what the assembler holds, so that -rss_limit_mb
// measures the assembler.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=64"; }
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const auto on_object = [](MotObject obj) {
        if (obj.body.size() != static_cast<std::size_t>(obj.body_size)) std::abort();
    };
    if (size == 0) return 0;
    const Scale scale = data[0] == AIR_SCALE ? AIR : SMALL;
    SharedAssembly shared{std::make_shared<MotBudget>(MotAssembler::MAX_OBJECTS * scale.object_bytes / 2),
                          {}};
    for (auto& a : shared.assemblers)
        a = std::make_unique<MotAssembler>(on_object, scale.object_bytes, shared.budget);
    std::vector<uint8_t> dg;
    dg.reserve(9 + 255);  // the largest data group fed, so that it never grows
    shared.heap_before = heap_bytes();
    std::size_t generated = 0;
    for (std::size_t pos = 1, record = 0; pos < size; ++record) {
        const uint8_t kind = data[pos++];
        if (kind < 0x80) {
            const std::size_t n = std::min<std::size_t>(kind, size - pos);
            dg.assign(data + pos, data + pos + n);
            pos += n;
            if (!dg.empty()) dg[0] &= ~0x40;
            shared.feed(record, dg);
            continue;
        }
        if (size - pos < 6) break;
        const uint8_t* b = data + pos;
        pos += 6;
        const int type = (b[0] & 1) ? 4 : 3;
        const bool last = b[0] & 2;
        const int first_tid = (b[1] << 8) | b[2], tids = (b[3] & 0x1F) + 1;
        const bool gap = b[3] & 0x80;
        const int segments = kind == 0xFF ? 1 << (b[4] & 0x0F) : (b[4] & 0x0F) + 1;
        const std::size_t segment_size = b[5];
        for (int sent = 0; sent < segments && generated < scale.generated_bytes; ++sent)
            for (int t = 0; t < tids && generated < scale.generated_bytes; ++t) {
                generated += MotAssembler::SEGMENT_COST + segment_size;
                const int tid = (first_tid + t) & 0xFFFF;
                const int number = gap && sent == segments - 3 ? segments - 1 : sent;
                const bool flag = last && number == (gap ? segments - 2 : segments - 1);
                // Segment field, user access field with the transport id, segmentation header.
                dg = {static_cast<uint8_t>(0x30 | type),
                      0x00,
                      static_cast<uint8_t>((flag ? 0x80 : 0) | ((number >> 8) & 0x7F)),
                      static_cast<uint8_t>(number),
                      0x12,
                      static_cast<uint8_t>(tid >> 8),
                      static_cast<uint8_t>(tid),
                      static_cast<uint8_t>(segment_size >> 8),
                      static_cast<uint8_t>(segment_size)};
                dg.resize(dg.size() + segment_size, static_cast<uint8_t>(number));
                shared.feed(record, dg);
            }
    }
    return 0;
}
