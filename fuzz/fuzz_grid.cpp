// Grid building from a picture and the corners a detector handed on: a drawn
// chessboard (or raw pixels) with corners that may be exact, shifted, missing,
// duplicated, non-finite or far outside the picture.

#include "GridInput.h"

#include "fov/FovCamera.h"
#include "fov/GridImage.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

namespace {

const cv::Vec2i kSteps[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};

// What calibration relies on in a grid that was accepted: enough corners for
// the pose, finite positions, one corner per grid position, links that are
// symmetric and one step long, every direction tried, and no corner behind a
// direction marked failed.
void checkAcceptedGrid(const GridImage& grid)
{
    const int count = int(grid.corners.size());
    FUZZ_CHECK(count >= 5, "%d corners", count);
    std::map<std::pair<int, int>, int> byPosition;
    for (int i = 0; i < count; ++i) {
        const GridCorner& c = grid.corners[i];
        FUZZ_CHECK(std::isfinite(c.imagePos[0]) && std::isfinite(c.imagePos[1]),
                   "corner %d at (%g, %g)", i, c.imagePos[0], c.imagePos[1]);
        FUZZ_CHECK(byPosition.emplace(std::make_pair(c.gridPos[0], c.gridPos[1]), i).second,
                   "two corners at grid (%d, %d)", c.gridPos[0], c.gridPos[1]);
    }
    for (int i = 0; i < count; ++i) {
        const GridCorner& c = grid.corners[i];
        for (int d = 0; d < 4; ++d) {
            const int link = c.neighbours[d];
            const cv::Vec2i there = c.gridPos + kSteps[d];
            if (link >= 0) {
                FUZZ_CHECK(link < count, "corner %d links to %d of %d", i, link, count);
                FUZZ_CHECK(grid.corners[link].gridPos == there,
                           "corner %d direction %d links to a corner not one step away", i, d);
                FUZZ_CHECK(grid.corners[link].neighbours[(d + 2) % 4] == i,
                           "link %d -> %d (direction %d) is one-way", i, link, d);
            } else {
                FUZZ_CHECK(link == kNeighbourFailed, "corner %d direction %d left as %d", i, d,
                           link);
                FUZZ_CHECK(byPosition.count({there[0], there[1]}) == 0,
                           "corner %d direction %d marked failed with a corner there", i, d);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const GridInput input = decodeGridInput(data, size);
    const cv::Mat picture = renderGridPicture(input);

    GridImage grid;
    const bool built = grid.buildFromEntry(picture, input.corners,
                                           (input.flags & GridInput::kFound) != 0);
    // ORVELLE_FUZZ_TRACE=1 says input by input what was built, for looking
    // at seeds and findings.
    static const bool trace = std::getenv("ORVELLE_FUZZ_TRACE") != nullptr;
    if (trace)
        std::fprintf(stderr, "fuzz_grid: %dx%d, %zu detected, built %d with %zu corners\n",
                     picture.cols, picture.rows, input.corners.size(), int(built),
                     grid.corners.size());
    if (!built)
        return 0;
    checkAcceptedGrid(grid);

    FovCamera camera;
    camera.imageSize = cv::Vec2d(picture.cols, picture.rows);
    camera.w = input.cameraW();
    camera.recompute();
    grid.initPose(camera);
    return 0;
}
