// Constants and a kernel that the RF measurement's frame handling (measure_rf.cpp) and its
// constellation evaluation (measure_rf_eval.cpp) share.
#pragma once

#include <cstddef>

#include "ombrix/dsp/measure/measure.h"
#include "ombrix/dsp/params.h"

namespace ombrix::dsp::rf {

inline constexpr std::size_t DIFF_ROWS = L_SYMBOLS - 1;
// A group of carriers for the constellation figures is every EVAL_GROUPS-th tile of this many.
inline constexpr int MER_TILE = 16;
inline constexpr int TILES = K / MER_TILE;
static_assert(K % MER_TILE == 0 && TILES % RfMeasure::EVAL_GROUPS == 0);
// The constellation sample: every 7th differential symbol, every 5th carrier.
inline constexpr int CONST_ROW_STEP = 7;
inline constexpr int CONST_CARRIER_STEP = 5;
inline constexpr std::size_t CONST_ROWS = (DIFF_ROWS + CONST_ROW_STEP - 1) / CONST_ROW_STEP;
inline constexpr std::size_t CONST_COLUMNS = (K + CONST_CARRIER_STEP - 1) / CONST_CARRIER_STEP;

// A row of `width` differential products, each carrier of `later` times the conjugate of the same
// one of `earlier`, turned by `turn` (the common phase taken out), into `z`, and their powers into
// `power`.
void turned_products(const cf32* later, const cf32* earlier, cf32 turn, std::size_t width, cf32* z,
                     float* power);

// The coherent MER in dB with the bias of its decisions taken out. Near the threshold noise carries
// a value past a decision boundary now and then, and its error is then measured to the nearer,
// wrong ideal point: the error power reads low, by 1.6 dB at C/N 3 dB, 0.7 at 5 and 0.1 at 9, and
// under 0.03 dB from 12 dB up.
double without_decision_bias(double mer_db);

}  // namespace ombrix::dsp::rf
