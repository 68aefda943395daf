// The PAD decoder of one service over a sequence of PAD fields, as the audio path hands them on:
// each unit is the logical X-PAD followed by the two F-PAD bytes; a unit of fewer than two bytes
// stands for a frame without PAD data, after which the X-PAD state is reset. After every field
// the label must be UTF-8, the slide whole, the objects in progress within the assembler's cap,
// and their progress (as the slide page shows it) at least one segment, of at least two in all.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/support/checks.h"
#include "fuzz/support/units.h"
#include "ombrix/dsp/pad/pad.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    ombrix::dsp::PadDecoder pad;
    ombrix::fuzz::for_each_unit(std::span(data, size), [&](std::span<const uint8_t> unit) {
        if (unit.size() < 2) {
            pad.reset_xpad();
            return;
        }
        pad.feed(unit.first(unit.size() - 2), unit.last(2));
        ombrix::fuzz::require(ombrix::fuzz::well_formed_utf8(pad.dl.text), "label text is UTF-8");
        for (const ombrix::dsp::DlPlusItem& item : pad.dl.dlplus)
            ombrix::fuzz::require(ombrix::fuzz::well_formed_utf8(item.text), "DL Plus item text is UTF-8");
        if (pad.slide)
            ombrix::fuzz::require(pad.slide->body.size() == static_cast<std::size_t>(pad.slide->body_size),
                                  "a slide is whole");
        ombrix::fuzz::require_mot_bounds(pad.mot);
    });
    return 0;
}
