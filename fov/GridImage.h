#pragma once

#include "fov/CornerPatch.h"
#include "fov/FovCamera.h"
#include "fov/ImageBuffer.h"
#include "fov/RigidTransform.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

// Neighbour link values besides a corner index.
constexpr int kNeighbourUntried = -1;
constexpr int kNeighbourFailed = -2;

// One fitted chessboard corner of a grid. The first six doubles (imagePos,
// edgeAngles, mean, gain) are the corner model's parameters.
struct GridCorner {
    cv::Vec2d imagePos;               // pixels, origin at the centre of the top-left pixel
    double edgeAngles[2] = {0.0, 0.0};  // radians; edge 0 runs towards +gx, edge 1 towards +gy
    double mean = 0.0;
    double gain = 0.0;
    cv::Vec2i gridPos;                // in squares; the start corner is (0, 0)
    // By direction 0 +gx, 1 +gy, 2 -gx, 3 -gy: index in corners, or
    // kNeighbourUntried / kNeighbourFailed.
    int neighbours[4] = {kNeighbourUntried, kNeighbourUntried, kNeighbourUntried,
                         kNeighbourUntried};
    cv::Vec2d gridSteps[2];           // image displacement of one step along +gx and +gy
    bool outlier = false;             // left out of the joint step: too far off the fit
};

// One picture as the FOV method uses it: its grey copy, the chessboard grid
// rebuilt outward from the detected corner nearest the centre with every
// corner fitted by the corner model, and the pose of the board.
class GridImage {
public:
    // Builds the grid from a picture, the corners its detection handed on
    // and whether that detection saw the whole board. False rejects the
    // picture: no board found, a picture that is not 8-bit BGR, a start
    // corner too near the border to probe, a failed start corner or first
    // square, growth that does not end within the step limit, or fewer than
    // the 5 corners that initPose needs. Writes only this object and shares
    // nothing writable with other builds, so different grids may be built on
    // different threads at once.
    bool buildFromEntry(const cv::Mat& picture, const std::vector<cv::Point2f>& detected,
                        bool found);
    // First pose from the corners: the homography of the board plane through
    // the camera's unprojection, decomposed, with the board in front of the
    // camera. Needs at least 5 corners (buildFromEntry guarantees them);
    // otherwise the pose is left as it is.
    void initPose(FovCamera& camera);

    // The building steps; they work on grey, detectedCorners and corners.
    // The two edge directions at a position at least probeMargin() pixels
    // inside grey, ordered so that a positive gain gives the picture's polarity.
    cv::Vec2d estimateEdgeAngles(const cv::Vec2d& position) const;
    bool tryFirstStep(int direction);
    void cornerSteps(int index, cv::Vec2d steps[2]) const;
    double expansionScore(int index) const;
    int nextCornerToGrow() const;
    void growFrom(int index);

    // Distance from every border that estimateEdgeAngles needs: its probe
    // reaches about 3 pixels out and bilinear sampling one pixel further.
    static constexpr double probeMargin() { return 4.0; }
    // Growth steps at which a build gives up.
    static constexpr int maxGrowthSteps = 500;

    ImageBuffer<std::uint8_t> grey;
    RigidTransform pose;
    std::vector<cv::Point2f> detectedCorners;
    std::vector<GridCorner> corners;
    int patchSize = 20;

private:
    bool fitCorner(GridCorner& corner) const;
};
