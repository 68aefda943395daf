/*
 * Converts between latitude and longitude in degrees and flat kilometres around a centre, working
 * in radians inside. The constructor keeps the sine and cosine of the centre's latitude, which
 * both directions of the conversion reuse. The bearing needs no centre and is computed from its
 * two places alone.
 */
#include "ombrix/ui/pages/map_projection.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ombrix::ui {

namespace {

constexpr double EARTH_RADIUS_KM = 6371.0;  // as the distances of the TII list
constexpr double RAD = std::numbers::pi / 180.0;

}  // namespace

LocalProjection::LocalProjection(dsp::Position centre)
    : centre_(centre), sin_lat0_(std::sin(centre.lat * RAD)), cos_lat0_(std::cos(centre.lat * RAD)) {}

MapKm LocalProjection::to_km(const dsp::Position& p) const {
    const double lat = p.lat * RAD;
    const double dlon = (p.lon - centre_.lon) * RAD;
    // Rounding can push the cosine of the angular distance just past 1, where acos gives NaN.
    const double cos_c =
        std::clamp(sin_lat0_ * std::sin(lat) + cos_lat0_ * std::cos(lat) * std::cos(dlon), -1.0, 1.0);
    const double c = std::acos(cos_c);
    // Near the centre c / sin c tends to 1.
    const double k = c < 1e-9 ? 1.0 : c / std::sin(c);
    // From a centre on the equator, a place one degree north has c = 0.01745 and lands 111.19 km
    // north, 0 km east.
    return {EARTH_RADIUS_KM * k * std::cos(lat) * std::sin(dlon),
            EARTH_RADIUS_KM * k * (cos_lat0_ * std::sin(lat) - sin_lat0_ * std::cos(lat) * std::cos(dlon))};
}

dsp::Position LocalProjection::to_position(const MapKm& km) const {
    const double rho = std::hypot(km.east, km.north);
    // At the centre itself rho is zero, and the latitude below divides by it.
    if (rho < 1e-12) return centre_;
    const double c = rho / EARTH_RADIUS_KM;
    const double lat =
        std::asin(std::clamp(std::cos(c) * sin_lat0_ + km.north * std::sin(c) * cos_lat0_ / rho, -1.0, 1.0));
    const double lon =
        centre_.lon * RAD +
        std::atan2(km.east * std::sin(c), rho * cos_lat0_ * std::cos(c) - km.north * sin_lat0_ * std::sin(c));
    return {lat / RAD, lon / RAD};
}

double bearing_deg(const dsp::Position& from, const dsp::Position& to) {
    const double lat1 = from.lat * RAD;
    const double lat2 = to.lat * RAD;
    const double dlon = (to.lon - from.lon) * RAD;
    const double y = std::sin(dlon) * std::cos(lat2);
    const double x = std::cos(lat1) * std::sin(lat2) - std::sin(lat1) * std::cos(lat2) * std::cos(dlon);
    // With the east part as first argument the angle runs clockwise from north: due west gives
    // -90, returned as 270.
    const double deg = std::atan2(y, x) / RAD;
    return deg < 0.0 ? deg + 360.0 : deg;
}

}  // namespace ombrix::ui
