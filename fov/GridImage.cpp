#include "fov/GridImage.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Grid step (sx, sy) of each direction; the opposite of d is (d + 2) % 4.
const cv::Vec2i kDirectionSteps[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};

int opposite(int direction)
{
    return (direction + 2) % 4;
}

// Start values of the first corner's fit: mid grey and a contrast typical of
// a printed board; the fit moves both.
constexpr double kStartMean = 120.0;
constexpr double kStartGain = 80.0;

// Probe of estimateEdgeAngles: radius of the four samples, offset across the
// edge line, and the turn from one probe direction to the next (radians).
constexpr double kProbeRadius = 3.0;
constexpr double kProbeOffset = 0.1;
constexpr double kProbeTurn = 0.1;

// First square: a neighbour candidate is at least 10 pixels away (closer ones
// are duplicates or noise of the same corner) and within 10 degrees of the
// start corner's edge direction.
constexpr double kMinFirstStepDistanceSq = 100.0;
const double kFirstStepMinCosine = std::cos(0.17453292519943295);
// Growth: the detected corner must lie within this fraction of one predicted
// grid step from the prediction.
constexpr double kGrowthTolerance = 0.3;
// Initial best distances of the nearest-corner searches; a corner farther
// than these is never taken.
constexpr double kStartSearchDistance = 99999999.0;
constexpr double kNeighbourSearchDistance = 99999.0;

// The minimum that the homography needs: 2 rows per corner, 9 unknowns.
constexpr std::size_t kMinPoseCorners = 5;

CornerParams toParams(const GridCorner& corner)
{
    CornerParams params;
    params.x = corner.imagePos[0];
    params.y = corner.imagePos[1];
    params.edgeAngles[0] = corner.edgeAngles[0];
    params.edgeAngles[1] = corner.edgeAngles[1];
    params.mean = corner.mean;
    params.gain = corner.gain;
    return params;
}

void fromParams(const CornerParams& params, GridCorner& corner)
{
    corner.imagePos = cv::Vec2d(params.x, params.y);
    corner.edgeAngles[0] = params.edgeAngles[0];
    corner.edgeAngles[1] = params.edgeAngles[1];
    corner.mean = params.mean;
    corner.gain = params.gain;
}

// A new corner starts from its source's edges and mean with the opposite
// contrast: neighbouring corners of a chessboard have swapped colours.
GridCorner grownFrom(const GridCorner& source, const cv::Point2f& detected)
{
    GridCorner corner;
    corner.imagePos = cv::Vec2d(detected.x, detected.y);
    corner.edgeAngles[0] = source.edgeAngles[0];
    corner.edgeAngles[1] = source.edgeAngles[1];
    corner.mean = source.mean;
    corner.gain = -source.gain;
    return corner;
}

double distance(const cv::Point2f& point, const cv::Vec2d& position)
{
    const double dx = double(point.x) - position[0];
    const double dy = double(point.y) - position[1];
    return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

bool GridImage::fitCorner(GridCorner& corner) const
{
    CornerPatch patch(patchSize);
    CornerParams params = toParams(corner);
    if (!patch.refine(params, grey))
        return false;
    fromParams(params, corner);
    return true;
}

bool GridImage::buildFromEntry(const cv::Mat& picture, const std::vector<cv::Point2f>& detected,
                               bool found)
{
    if (!found)
        return false;
    if (picture.empty() || picture.type() != CV_8UC3)
        return false;

    // The integer mean of the three channels, whatever their order.
    grey.resize(picture.cols, picture.rows);
    for (int y = 0; y < picture.rows; ++y) {
        const cv::Vec3b* source = picture.ptr<cv::Vec3b>(y);
        std::uint8_t* destination = grey.row(y);
        for (int x = 0; x < picture.cols; ++x)
            destination[x] = std::uint8_t((int(source[x][0]) + source[x][1] + source[x][2]) / 3);
    }

    detectedCorners = detected;
    corners.clear();

    const cv::Vec2d centre(grey.width() * 0.5, grey.height() * 0.5);
    double bestDistance = kStartSearchDistance;
    int startIndex = -1;
    for (std::size_t i = 0; i < detectedCorners.size(); ++i) {
        const double d = distance(detectedCorners[i], centre);
        if (d < bestDistance) {
            bestDistance = d;
            startIndex = int(i);
        }
    }
    if (startIndex < 0)
        return false;
    const cv::Vec2d startPos(detectedCorners[startIndex].x, detectedCorners[startIndex].y);
    // Written so that a non-finite position fails too.
    const double margin = probeMargin();
    const bool probeInside = startPos[0] >= margin && startPos[1] >= margin &&
                             startPos[0] <= grey.width() - 1 - margin &&
                             startPos[1] <= grey.height() - 1 - margin;
    if (!probeInside)
        return false;

    GridCorner start;
    start.imagePos = startPos;
    const cv::Vec2d angles = estimateEdgeAngles(startPos);
    start.edgeAngles[0] = angles[0];
    start.edgeAngles[1] = angles[1];
    start.mean = kStartMean;
    start.gain = kStartGain;
    if (!fitCorner(start))
        return false;
    start.gridPos = cv::Vec2i(0, 0);
    corners.push_back(start);

    if (!tryFirstStep(0) && !tryFirstStep(2))
        return false;
    if (!tryFirstStep(1) && !tryFirstStep(3))
        return false;
    // The start corner's own steps are never consulted: it has a neighbour
    // on both axes.
    cv::Vec2d steps[2];
    cornerSteps(0, steps);
    for (int i = 1; i <= 2; ++i) {
        corners[i].gridSteps[0] = steps[0];
        corners[i].gridSteps[1] = steps[1];
    }

    // A grid that needs the whole budget is taken as runaway growth.
    int growthSteps = 0;
    for (;;) {
        const int index = nextCornerToGrow();
        if (index < 0)
            break;
        if (growthSteps == maxGrowthSteps)
            return false;
        growFrom(index);
        ++growthSteps;
    }
    if (growthSteps == maxGrowthSteps)
        return false;
    return corners.size() >= kMinPoseCorners;
}

cv::Vec2d GridImage::estimateEdgeAngles(const cv::Vec2d& position) const
{
    // Four samples on a cross turned by t: across the edge line on both
    // sides of the corner. The colour change across an edge line reverses
    // from one side of the corner to the other, so the differences add up
    // when t follows an edge.
    auto sample = [this](const cv::Vec2d& p) { return double(sampleBilinear(grey, p[0], p[1])); };
    double bestT = 0.0;
    double bestResponse = 0.0;
    double bestMagnitude = -1.0;
    for (double t = 0.0; t < kPi; t += kProbeTurn) {
        const cv::Vec2d along = kProbeRadius * cv::Vec2d(std::cos(t), std::sin(t));
        const cv::Vec2d across = kProbeOffset * cv::Vec2d(std::sin(t), -std::cos(t));
        const double response = sample(position + along + across) -
                                 sample(position + along - across) +
                                 sample(position - along - across) -
                                 sample(position - along + across);
        if (std::abs(response) > bestMagnitude) {
            bestMagnitude = std::abs(response);
            bestResponse = response;
            bestT = t;
        }
    }
    if (bestResponse < 0.0)
        return cv::Vec2d(bestT, bestT + kPi / 2);
    return cv::Vec2d(bestT - kPi / 2, bestT);
}

bool GridImage::tryFirstStep(int direction)
{
    const GridCorner& start = corners[0];
    const int edge = direction % 2;
    const double sign = direction < 2 ? 1.0 : -1.0;
    const cv::Vec2d towards(sign * std::cos(start.edgeAngles[edge]),
                            sign * std::sin(start.edgeAngles[edge]));

    double bestDistance = kNeighbourSearchDistance;
    int candidate = -1;
    for (std::size_t i = 0; i < detectedCorners.size(); ++i) {
        const cv::Vec2d offset(double(detectedCorners[i].x) - start.imagePos[0],
                               double(detectedCorners[i].y) - start.imagePos[1]);
        const double distanceSq = offset.dot(offset);
        if (!(distanceSq >= kMinFirstStepDistanceSq))
            continue;
        const double d = std::sqrt(distanceSq);
        if (!(offset.dot(towards) / d >= kFirstStepMinCosine))
            continue;
        if (d <= bestDistance) {
            bestDistance = d;
            candidate = int(i);
        }
    }

    GridCorner neighbour;
    if (candidate >= 0)
        neighbour = grownFrom(start, detectedCorners[candidate]);
    if (candidate < 0 || !fitCorner(neighbour)) {
        corners[0].neighbours[direction] = kNeighbourFailed;
        return false;
    }
    neighbour.gridPos = corners[0].gridPos + kDirectionSteps[direction];
    neighbour.neighbours[opposite(direction)] = 0;
    corners.push_back(neighbour);
    corners[0].neighbours[direction] = int(corners.size()) - 1;
    return true;
}

void GridImage::cornerSteps(int index, cv::Vec2d steps[2]) const
{
    const GridCorner& corner = corners[index];
    for (int axis = 0; axis < 2; ++axis) {
        cv::Vec2d sum(0.0, 0.0);
        int count = 0;
        const int forward = corner.neighbours[axis];
        const int backward = corner.neighbours[axis + 2];
        if (forward >= 0) {
            sum += corners[forward].imagePos - corner.imagePos;
            ++count;
        }
        if (backward >= 0) {
            sum -= corners[backward].imagePos - corner.imagePos;
            ++count;
        }
        steps[axis] = count > 0 ? sum / double(count) : corner.gridSteps[axis];
    }
}

double GridImage::expansionScore(int index) const
{
    // Corners with one open side grow first: they fill holes and complete
    // rows whose neighbours give good step estimates. A corner with two open
    // sides in a corner-of-the-grid position comes next, then a straight
    // edge, then a corner that hangs on one link.
    const int* neighbours = corners[index].neighbours;
    int untried = 0;
    int firstUntried = -1;
    for (int d = 0; d < 4; ++d) {
        if (neighbours[d] == kNeighbourUntried) {
            if (firstUntried < 0)
                firstUntried = d;
            ++untried;
        }
    }
    switch (untried) {
    case 1:
        return 100.0;
    case 2:
        return neighbours[opposite(firstUntried)] == kNeighbourUntried ? 10.0 : 20.0;
    case 3:
        return 1.0;
    default:
        return 0.0;
    }
}

int GridImage::nextCornerToGrow() const
{
    int best = -1;
    double bestScore = 0.0;
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const double score = expansionScore(int(i));
        if (score > bestScore) {
            bestScore = score;
            best = int(i);
        }
    }
    return best;
}

void GridImage::growFrom(int index)
{
    // Prefer continuing a straight line through the corner: the step
    // estimate is then an average over both sides.
    int direction = -1;
    for (int d = 0; d < 4 && direction < 0; ++d)
        if (corners[index].neighbours[d] == kNeighbourUntried &&
            corners[index].neighbours[opposite(d)] >= 0)
            direction = d;
    for (int d = 0; d < 4 && direction < 0; ++d)
        if (corners[index].neighbours[d] == kNeighbourUntried)
            direction = d;
    if (direction < 0)
        return;

    const cv::Vec2i step = kDirectionSteps[direction];
    cv::Vec2d steps[2];
    cornerSteps(index, steps);
    const cv::Vec2d predictedStep = double(step[0]) * steps[0] + double(step[1]) * steps[1];
    const cv::Vec2d predicted = corners[index].imagePos + predictedStep;
    corners[index].neighbours[direction] = kNeighbourFailed;

    double bestDistance = kNeighbourSearchDistance;
    int candidate = -1;
    for (std::size_t i = 0; i < detectedCorners.size(); ++i) {
        const double d = distance(detectedCorners[i], predicted);
        if (d <= bestDistance) {
            bestDistance = d;
            candidate = int(i);
        }
    }
    // A positive test: a non-finite prediction accepts nothing.
    if (candidate < 0 || !(bestDistance <= kGrowthTolerance * cv::norm(predictedStep)))
        return;

    GridCorner grown = grownFrom(corners[index], detectedCorners[candidate]);
    grown.gridPos = corners[index].gridPos + step;
    grown.gridSteps[0] = steps[0];
    grown.gridSteps[1] = steps[1];
    if (!fitCorner(grown))
        return;

    // Link to every grid neighbour already present, the source included.
    const int newIndex = int(corners.size());
    for (int l = 0; l < 4; ++l) {
        const cv::Vec2i neighbourPos = grown.gridPos + kDirectionSteps[l];
        for (std::size_t m = 0; m < corners.size(); ++m) {
            if (corners[m].gridPos == neighbourPos) {
                grown.neighbours[l] = int(m);
                corners[m].neighbours[opposite(l)] = newIndex;
            }
        }
    }
    corners.push_back(grown);
}

void GridImage::initPose(FovCamera& camera)
{
    const std::size_t count = corners.size();
    if (count < kMinPoseCorners)
        return;

    // Direct linear transform of the homography from (X, Y, 1) on the board
    // to (u, v, 1) on the ideal image plane: h is the null vector of A.
    cv::Mat equations(int(2 * count), 9, CV_64F);
    for (std::size_t j = 0; j < count; ++j) {
        const double X = corners[j].gridPos[0];
        const double Y = corners[j].gridPos[1];
        const cv::Vec2d plane = camera.imageToPlane(corners[j].imagePos);
        const double u = plane[0];
        const double v = plane[1];
        const double rowU[9] = {X, Y, 1.0, 0.0, 0.0, 0.0, -X * u, -Y * u, -u};
        const double rowV[9] = {0.0, 0.0, 0.0, X, Y, 1.0, -X * v, -Y * v, -v};
        std::copy(rowU, rowU + 9, equations.ptr<double>(int(2 * j)));
        std::copy(rowV, rowV + 9, equations.ptr<double>(int(2 * j + 1)));
    }
    const cv::SVD svd(equations, 0);
    cv::Matx33d H;
    for (int k = 0; k < 9; ++k)
        H.val[k] = svd.vt.at<double>(8, k);
    // The singular vector's sign is arbitrary. H ~ λ [r1 r2 t] with t.z > 0
    // for a board in front of the camera, so h8 = λ t.z must be positive.
    if (H(2, 2) < 0.0)
        H = -H;

    // Scale: the first two columns of λ [r1 r2] are orthogonal with length λ,
    // and λ is the larger singular value of their upper 2 x 2 block. The
    // bottom row is then rebuilt so that both columns are orthonormal,
    // keeping the sign that the measured bottom row had.
    const cv::Matx22d block(H(0, 0), H(0, 1), H(1, 0), H(1, 1));
    const cv::SVD blockSvd(block, 0);
    const double w0 = blockSvd.w.at<double>(0);
    const double w1 = blockSvd.w.at<double>(1);
    H *= 1.0 / w0;
    const double rho = w1 / w0;
    const double height = std::sqrt(1.0 - rho * rho);
    cv::Vec2d z(height * blockSvd.vt.at<double>(1, 0), height * blockSvd.vt.at<double>(1, 1));
    if (z[0] * H(2, 0) + z[1] * H(2, 1) <= 0.0)
        z = -z;
    H(2, 0) = z[0];
    H(2, 1) = z[1];
    H *= 1.0 / std::sqrt(H(0, 0) * H(0, 0) + H(1, 0) * H(1, 0) + H(2, 0) * H(2, 0));

    const cv::Vec3d r1(H(0, 0), H(1, 0), H(2, 0));
    const cv::Vec3d column2(H(0, 1), H(1, 1), H(2, 1));
    const cv::Vec3d r2 = cv::normalize(column2 - r1 * r1.dot(column2));
    const cv::Vec3d r3 = r1.cross(r2);
    cv::Vec3d rows[3];
    for (int i = 0; i < 3; ++i)
        rows[i] = cv::Vec3d(r1[i], r2[i], r3[i]);
    rows[0] = cv::normalize(rows[0]);
    rows[1] = cv::normalize(rows[1] - rows[0] * rows[0].dot(rows[1]));
    rows[2] = cv::normalize(rows[2] - rows[0] * rows[0].dot(rows[2]) -
                            rows[1] * rows[1].dot(rows[2]));

    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            pose.rotation(i, k) = rows[i][k];
    pose.translation = cv::Vec3d(H(0, 2), H(1, 2), H(2, 2));
}
