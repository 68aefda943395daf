// What the status line says of the reception of one snapshot, after the source's name.
#pragma once

#include <string>

#include "ombrix/dsp/receiver/snapshot.h"

namespace ombrix::ui {

// "7 frames  ·  DSP 12 %  ·  overruns 2", then the backlog while blocks wait and the input's
// sample rate while it is more than 0.5 % off the nominal 2.048 MS/s:
// "  ·  input 2.028 MS/s (-1.0 %)".
std::string reception_status(const dsp::Snapshot& s);

}  // namespace ombrix::ui
