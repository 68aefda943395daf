// The route of a run as a KML 2.2 document for earth viewers and GIS tools: the route as a line,
// each point coloured by its MER against the limit with its readings, and the transmitters the
// run detected at their places. Qt-free.
#pragma once

#include <optional>
#include <string>

#include "ombrix/report/route.h"
#include "ombrix/report/transmitters.h"

namespace ombrix::report {

// How a reading in dB (a MER, a CNR) reads against its lower limit on a map: with room, within
// MARGIN_DB above the limit (a little fading from failing), below it, or not measured.
enum class Margin { pass, marginal, fail, none };
inline constexpr double MARGIN_DB = 3.0;
Margin margin_class(std::optional<double> value_db, double limit_db);

// The whole document; `title` names it (the report's file stem).
std::string route_kml(const std::string& title, const Route& route, const TxTally& transmitters,
                      double mer_limit_db);

}  // namespace ombrix::report
