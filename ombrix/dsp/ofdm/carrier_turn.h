// A turn of exp(j step k) for the carriers k in carrier order (k = -K/2 .. -1, 1 .. K/2), carried on
// from carrier to carrier: a sine and a cosine per carrier cost more than the loops that use the
// turn. In plain doubles: std::complex's products guard against NaN with calls.
#pragma once

#include <cmath>
#include <cstddef>

#include "ombrix/dsp/params.h"
#include "ombrix/dsp/tables.h"

namespace ombrix::dsp {

class CarrierTurn {
public:
    explicit CarrierTurn(double step)
        : step_re_(std::cos(step)),
          step_im_(std::sin(step)),
          re_(std::cos(step * CARRIERS[0])),
          im_(std::sin(step * CARRIERS[0])) {}

    double re() const { return re_; }
    double im() const { return im_; }
    // On from the carrier at `p` in carrier order to the next one, over the empty centre carrier
    // between -1 and +1.
    void advance(std::size_t p) {
        turn();
        if (p + 1 == K / 2) turn();
    }

private:
    void turn() {
        const double next_re = re_ * step_re_ - im_ * step_im_;
        im_ = re_ * step_im_ + im_ * step_re_;
        re_ = next_re;
    }

    double step_re_, step_im_;
    double re_, im_;
};

}  // namespace ombrix::dsp
