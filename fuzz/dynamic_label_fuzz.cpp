// The dynamic label and its DL Plus tags over a sequence of whole data groups (each unit one
// group, prefix, field and CRC, as the PAD decoder passes on those whose CRC matched), in every
// character set the prefix can name.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/support/checks.h"
#include "fuzz/support/units.h"
#include "ombrix/dsp/pad/pad.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    ombrix::dsp::DynamicLabel dl;
    ombrix::fuzz::for_each_unit(std::span(data, size), [&](std::span<const uint8_t> group) {
        if (group.size() < 4) return;  // the PAD decoder hands on no shorter group
        dl.segment(group);
        ombrix::fuzz::require(ombrix::fuzz::well_formed_utf8(dl.text), "label text is UTF-8");
        for (const ombrix::dsp::DlPlusItem& item : dl.dlplus)
            ombrix::fuzz::require(ombrix::fuzz::well_formed_utf8(item.text), "DL Plus item text is UTF-8");
    });
    return 0;
}
