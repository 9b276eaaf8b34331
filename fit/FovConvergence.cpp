#include "fit/FovConvergence.h"

#include <algorithm>
#include <cmath>

bool FovConvergence::update(const FovCamera& camera)
{
    const cv::Vec<double, 5> now(camera.fx, camera.fy, camera.cx, camera.cy, camera.w);
    ++steps_;
    bool quiet = havePrevious_;
    for (int i = 0; i < 5 && quiet; ++i)
        quiet = std::abs(now[i] - previous_[i]) <= kFovSettledChange * std::max(std::abs(now[i]), 1.0);
    // A NaN compares false above: a broken state never counts as settled.
    quietSteps_ = quiet ? quietSteps_ + 1 : 0;
    previous_ = now;
    havePrevious_ = true;
    return converged();
}
