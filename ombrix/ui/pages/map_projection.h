// The map's local projection: kilometres east and north of a centre, so that the map needs no
// network and no map data. Azimuthal equidistant on a sphere: distances and bearings from the
// centre are true, and between any two points within some hundred kilometres of it they are off
// by far less than the map can show.
#pragma once

#include "ombrix/dsp/measure/measure.h"

namespace ombrix::ui {

struct MapKm {
    double east = 0.0;
    double north = 0.0;
};

class LocalProjection {
public:
    explicit LocalProjection(dsp::Position centre = {});
    MapKm to_km(const dsp::Position& p) const;
    dsp::Position to_position(const MapKm& km) const;
    const dsp::Position& centre() const { return centre_; }

private:
    dsp::Position centre_;
    double sin_lat0_, cos_lat0_;
};

// The bearing from `from` to `to` in degrees clockwise from north, 0 to 360.
double bearing_deg(const dsp::Position& from, const dsp::Position& to);

}  // namespace ombrix::ui
