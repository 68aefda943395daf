// Distances to the transmitters and the timing errors of a single-frequency network.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "ombrix/dsp/measure/measure.h"

namespace ombrix::dsp {
namespace {

constexpr double EARTH_DIAMETER_KM = 12742.0;

double radians(double deg) { return deg * std::numbers::pi / 180.0; }

}  // namespace

double distance_km(double lat1, double lon1, double lat2, double lon2) {
    const double phi1 = radians(lat1), phi2 = radians(lat2);
    const double half_dphi = (phi2 - phi1) / 2.0;
    const double half_dlambda = radians(lon2 - lon1) / 2.0;
    const double a = std::sin(half_dphi) * std::sin(half_dphi) +
                     std::cos(phi1) * std::cos(phi2) * std::sin(half_dlambda) * std::sin(half_dlambda);
    // Rounding can take a just above 1 for antipodal points. The comparison is written so that
    // a NaN stays NaN rather than becoming the antipode's distance.
    return EARTH_DIAMETER_KM * std::asin(std::sqrt(a > 1.0 ? 1.0 : a));
}

bool valid_position(double lat, double lon) {
    return std::isfinite(lat) && std::isfinite(lon) && std::abs(lat) <= 90.0 && std::abs(lon) <= 180.0;
}

std::vector<TiiEntry>& sfn_timing(std::vector<TiiEntry>& tii, std::optional<Position> pos) {
    for (TiiEntry& e : tii) {
        e.dist_km.reset();
        e.expected_us.reset();
        e.timing_err_us.reset();
        if (pos && valid_position(pos->lat, pos->lon) && e.lat && e.lon && valid_position(*e.lat, *e.lon))
            e.dist_km = distance_km(pos->lat, pos->lon, *e.lat, *e.lon);
    }
    // Transmitter 1, the strongest, is the timing reference: its own figures come out 0.
    const auto reference = std::find_if(tii.begin(), tii.end(), [](const TiiEntry& e) { return e.no == 1; });
    if (reference == tii.end() || !reference->dist_km || !reference->delay_us) return tii;
    const double ref_dist = *reference->dist_km, ref_delay = *reference->delay_us;
    for (TiiEntry& e : tii) {
        if (!e.dist_km || !e.delay_us) continue;
        e.expected_us = (*e.dist_km - ref_dist) / C_KM_PER_US;
        e.timing_err_us = (*e.delay_us - ref_delay) - *e.expected_us;
    }
    return tii;
}

}  // namespace ombrix::dsp
