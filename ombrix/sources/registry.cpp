/*
 * Ties each source class's name and settings key to a factory, in one fixed table that is searched
 * by display name.
 */
#include "ombrix/sources/registry.h"

#include "ombrix/sources/airspy.h"
#include "ombrix/sources/rtl.h"
#include "ombrix/sources/sdrplay.h"
#include "ombrix/sources/sim.h"

namespace ombrix::sources {

const std::vector<SourceType> SOURCES = {
    {RtlSource::NAME, RtlSource::KIND,
     [] { return std::shared_ptr<BaseSource>(std::make_shared<RtlSource>()); }},
    {AirspySource::NAME, AirspySource::KIND,
     [] { return std::shared_ptr<BaseSource>(std::make_shared<AirspySource>()); }},
    {SdrplaySource::NAME, SdrplaySource::KIND,
     [] { return std::shared_ptr<BaseSource>(std::make_shared<SdrplaySource>()); }},
    {SimSource::NAME, SimSource::KIND,
     [] { return std::shared_ptr<BaseSource>(std::make_shared<SimSource>()); }},
};

// Compares the display name exactly: "RTL-SDR" finds the first entry, while its key "rtl" finds
// none. The pointer leads into SOURCES itself, so nobody frees it.
const SourceType* find_source(std::string_view name) {
    for (const SourceType& t : SOURCES)
        if (t.name == name) return &t;
    return nullptr;
}

}  // namespace ombrix::sources
