// Display texts of readings at the ends of what the RF measurements resolve.
#include <algorithm>
#include <cmath>

#include "hxcommon/numfmt.h"
#include "ombrix/dsp/measure/measure.h"

namespace ombrix::dsp {

std::string cnr_text(double cnr_db) { return hx::bounded_text(cnr_db, {.ceiling = CNR_CEILING_DB}); }

double ber_db(double ber) {
    if (std::isnan(ber)) return ber;
    return std::max(10.0 * std::log10(std::max(ber, 0.0)), BER_FLOOR_DB);
}

std::string ber_db_text(double ber) { return hx::bounded_text(ber_db(ber), {.floor = BER_FLOOR_DB}); }

}  // namespace ombrix::dsp
