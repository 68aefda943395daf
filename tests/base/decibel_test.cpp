#include "ombrix/base/decibel.h"

#include <gtest/gtest.h>

namespace ombrix::dsp {
namespace {

TEST(Decibel, PowerAndAmplitudeLevelsStayFiniteAtZero) {
    struct Case {
        const char* name;
        double got, want;
    };
    for (const Case c : {Case{"power 1", power_db(1.0), 0.0},
                         {"power 100", power_db(100.0), 20.0},
                         {"power 0", power_db(0.0), -300.0},
                         {"power negative", power_db(-5.0), -300.0},
                         {"power own floor", power_db(0.0, 1e-12), -120.0},
                         {"amplitude 1", amplitude_db(1.0), 0.0},
                         {"amplitude 0.1", amplitude_db(0.1), -20.0},
                         {"amplitude 0", amplitude_db(0.0), -240.0}})
        EXPECT_NEAR(c.got, c.want, 1e-9) << c.name;
}

}  // namespace
}  // namespace ombrix::dsp
