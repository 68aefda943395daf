// libFuzzer target for the MOT assembler over sequences of data groups. The input is a list of
// records; the first byte of each tells its kind:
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
// budget of half what they could hold each; each object is bounded as in the product, so that an
// input reaches objects as large as the air allows. After every data group each assembler must
// hold no more than its cap, both together no more than the budget, which must agree with their
// own accounting, and under AddressSanitizer the heap must hold no more than that accounting says
// (segments are counted with their map nodes); the options' -rss_limit_mb bounds the whole
// process, and their -timeout a data group whose cost grows with the object it belongs to. Seeds:
// the recording's slides as data groups, bursts that take transport ids past the budget with
// empty and 63-byte segments, runs of ever-new transport ids, cut or foreign data groups, and an
// object of 32768 segments but one whose segments come again.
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

// The data groups that the bursts of one input generate together; the burst that reaches it is
// cut short and the later ones are skipped. Enough for an object of 32768 segments and all of
// them again three times, or for an object of 16384 segments and seven times all of them again.
constexpr std::size_t MAX_GENERATED = std::size_t{1} << 17;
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
    SharedAssembly shared{std::make_shared<MotBudget>(MotAssembler::MAX_BYTES / 2), {}};
    for (auto& a : shared.assemblers)
        a = std::make_unique<MotAssembler>(on_object, MotAssembler::MAX_OBJECT_BYTES, shared.budget);
    std::vector<uint8_t> dg;
    dg.reserve(9 + 255);  // the largest data group fed, so that it never grows
    shared.heap_before = heap_bytes();
    std::size_t generated = 0;
    for (std::size_t pos = 0, record = 0; pos < size; ++record) {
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
        for (int sent = 0; sent < segments && generated < MAX_GENERATED; ++sent)
            for (int t = 0; t < tids && generated < MAX_GENERATED; ++t, ++generated) {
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
