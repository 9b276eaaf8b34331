#include "fov/GridImage.h"

#include "tests/support/ChessboardRender.h"
#include "tests/support/FovBoardRender.h"
#include "tests/support/NumericDiff.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace {

const cv::Vec2i kSteps[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};

// Index of the truth corner nearest to a position, and its distance.
std::pair<int, double> nearestTruth(const std::vector<cv::Point2d>& truth, const cv::Vec2d& p)
{
    int best = -1;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < truth.size(); ++i) {
        const double d = std::hypot(truth[i].x - p[0], truth[i].y - p[1]);
        if (d < bestDistance) {
            bestDistance = d;
            best = int(i);
        }
    }
    return {best, bestDistance};
}

// Every link is symmetric and one grid step long, every direction was tried,
// no two corners share a grid position, and a failed direction has no corner
// behind it.
void expectConsistentLinks(const GridImage& grid)
{
    std::map<std::pair<int, int>, int> byPosition;
    for (std::size_t i = 0; i < grid.corners.size(); ++i) {
        const cv::Vec2i g = grid.corners[i].gridPos;
        EXPECT_TRUE(byPosition.emplace(std::make_pair(g[0], g[1]), int(i)).second)
            << "two corners at (" << g[0] << ", " << g[1] << ")";
    }
    for (std::size_t i = 0; i < grid.corners.size(); ++i) {
        const GridCorner& corner = grid.corners[i];
        for (int d = 0; d < 4; ++d) {
            const int link = corner.neighbours[d];
            const cv::Vec2i there = corner.gridPos + kSteps[d];
            const auto found = byPosition.find({there[0], there[1]});
            if (link >= 0) {
                ASSERT_LT(link, int(grid.corners.size()));
                EXPECT_EQ(grid.corners[link].gridPos, there);
                EXPECT_EQ(grid.corners[link].neighbours[(d + 2) % 4], int(i));
            } else {
                EXPECT_EQ(link, kNeighbourFailed) << "corner " << i << " direction " << d;
                EXPECT_TRUE(found == byPosition.end())
                    << "corner " << i << " not linked to its neighbour in direction " << d;
            }
        }
    }
}

// The grid positions are the board's corner indices up to an offset and a
// signed swap of the axes, and every fitted corner lies near its truth.
// Returns the largest distance from the truth.
double expectGridMatchesBoard(const GridImage& grid, const std::vector<cv::Point2d>& truth,
                              int innerCols)
{
    auto boardIndex = [&](int cornerIndex) {
        const int t = nearestTruth(truth, grid.corners[cornerIndex].imagePos).first;
        return cv::Vec2i(t % innerCols, t / innerCols);
    };
    const cv::Vec2i origin = boardIndex(0);
    const cv::Vec2i alongGx = boardIndex(grid.corners[0].neighbours[0] >= 0
                                             ? grid.corners[0].neighbours[0]
                                             : grid.corners[0].neighbours[2]) - origin;
    const cv::Vec2i alongGy = boardIndex(grid.corners[0].neighbours[1] >= 0
                                             ? grid.corners[0].neighbours[1]
                                             : grid.corners[0].neighbours[3]) - origin;
    const int sx = grid.corners[0].neighbours[0] >= 0 ? 1 : -1;
    const int sy = grid.corners[0].neighbours[1] >= 0 ? 1 : -1;
    EXPECT_EQ(std::abs(alongGx[0]) + std::abs(alongGx[1]), 1);
    EXPECT_EQ(std::abs(alongGy[0]) + std::abs(alongGy[1]), 1);
    EXPECT_EQ(alongGx.dot(alongGy), 0);

    double worst = 0.0;
    for (std::size_t i = 0; i < grid.corners.size(); ++i) {
        const GridCorner& c = grid.corners[i];
        const cv::Vec2i expected = origin + sx * c.gridPos[0] * alongGx + sy * c.gridPos[1] * alongGy;
        EXPECT_EQ(boardIndex(int(i)), expected) << "corner " << i;
        worst = std::max(worst, nearestTruth(truth, c.imagePos).second);
    }
    return worst;
}

TEST(GridImageTest, HoldsEveryInnerCornerOfAFullyVisibleBoard)
{
    const FovLens lens;  // w = 0.9 at 640 x 480
    const ChessboardTarget board = fovTestBoard(6, 9);
    const int innerCols = board.gridCols - 1;
    const std::vector<cv::Affine3d> poses = fovBoardPoses(board, lens, 3, 7);
    ASSERT_EQ(poses.size(), 3u);
    double worst = 0.0;
    for (std::size_t k = 0; k < poses.size(); ++k) {
        SCOPED_TRACE(k);
        const FovBoardView view = renderFovBoard(board, lens, poses[k], 0.7, 1.0, 10 + k);
        // Starting points as rough as a detector's: up to half a pixel off.
        const std::vector<cv::Point2f> detected = perturbedCorners(view.truth, 0.5, k);
        GridImage grid;
        ASSERT_TRUE(grid.buildFromEntry(view.picture, detected, true));
        EXPECT_EQ(grid.grey.width(), 640);
        EXPECT_EQ(grid.grey.height(), 480);
        EXPECT_EQ(grid.corners.size(), view.truth.size());
        EXPECT_EQ(grid.corners[0].gridPos, cv::Vec2i(0, 0));
        expectConsistentLinks(grid);
        worst = std::max(worst, expectGridMatchesBoard(grid, view.truth, innerCols));
    }
    std::printf("largest fitted corner error: %.4f px\n", worst);
    EXPECT_LT(worst, 0.15);
}

// Only the corners on one side of the start corner along each board axis:
// the first square must fall back to the opposite directions where its
// first choice has no corner, and the grid then runs to negative positions.
TEST(GridImageTest, GrowsTheOtherWayWhereTheFirstDirectionHasNoCorner)
{
    const FovLens lens;
    const ChessboardTarget board = fovTestBoard(6, 9);
    const int innerCols = board.gridCols - 1;
    const std::vector<cv::Affine3d> poses = fovBoardPoses(board, lens, 4, 13);
    int fallbacks = 0;
    for (std::size_t k = 0; k < poses.size(); ++k) {
        SCOPED_TRACE(k);
        const FovBoardView view = renderFovBoard(board, lens, poses[k], 0.7, 1.0, 30 + k);
        const std::vector<cv::Point2f> all = perturbedCorners(view.truth, 0.5, k);
        const int start = nearestTruth(view.truth, cv::Vec2d(320.0, 240.0)).first;
        const int startRow = start / innerCols;
        const int startCol = start % innerCols;
        // Alternate which quadrant is kept, so both signs of both axes occur.
        const bool keepLowCols = k % 2 == 0;
        const bool keepLowRows = k / 2 % 2 == 0;
        std::vector<cv::Point2f> kept;
        std::vector<cv::Point2d> keptTruth;
        int keptCols = 0;
        for (std::size_t i = 0; i < all.size(); ++i) {
            const int row = int(i) / innerCols, col = int(i) % innerCols;
            if ((keepLowCols ? col <= startCol : col >= startCol) &&
                (keepLowRows ? row <= startRow : row >= startRow)) {
                kept.push_back(all[i]);
                keptTruth.push_back(view.truth[i]);
                if (row == startRow)
                    ++keptCols;
            }
        }
        GridImage grid;
        ASSERT_TRUE(grid.buildFromEntry(view.picture, kept, true));
        EXPECT_EQ(grid.corners.size(), kept.size());
        expectConsistentLinks(grid);
        expectGridMatchesBoard(grid, keptTruth, keptCols);
        for (int d = 0; d < 2; ++d)
            if (grid.corners[0].neighbours[d] == kNeighbourFailed) {
                ++fallbacks;
                EXPECT_GE(grid.corners[0].neighbours[d + 2], 0);
            }
    }
    EXPECT_GT(fallbacks, 0);
}

TEST(GridImageTest, GreyIsTheIntegerMeanOfTheChannels)
{
    const FovLens lens;
    const ChessboardTarget board = fovTestBoard(6, 9);
    const FovBoardView view = renderFovBoard(board, lens, fovBoardPoses(board, lens, 1, 3)[0]);
    // Channels that differ, so that a luminance conversion would not match.
    cv::Mat coloured = view.picture.clone();
    coloured.forEach<cv::Vec3b>([](cv::Vec3b& p, const int*) {
        p = cv::Vec3b(p[0], cv::saturate_cast<uchar>(p[1] * 0.5),
                      cv::saturate_cast<uchar>(p[2] + 20));
    });
    GridImage grid;
    ASSERT_TRUE(grid.buildFromEntry(coloured, perturbedCorners(view.truth, 0.3, 1), true));
    for (int y = 0; y < coloured.rows; y += 7)
        for (int x = 0; x < coloured.cols; x += 5) {
            const cv::Vec3b p = coloured.at<cv::Vec3b>(y, x);
            ASSERT_EQ(int(grid.grey(x, y)), (p[0] + p[1] + p[2]) / 3) << x << ", " << y;
        }
}

TEST(GridImageTest, RejectsPicturesItCannotUse)
{
    const FovLens lens;
    const ChessboardTarget board = fovTestBoard(6, 9);
    const FovBoardView view = renderFovBoard(board, lens, fovBoardPoses(board, lens, 1, 5)[0]);
    const std::vector<cv::Point2f> corners = perturbedCorners(view.truth, 0.3, 2);

    // The 2 x 2 block of corners nearest the centre: a first square and one
    // more corner, too few for a pose.
    const int innerCols = board.gridCols - 1;
    const int centreRow = (board.gridRows - 1) / 2;
    const int centreCol = innerCols / 2;
    auto at = [&](int row, int col) { return corners[row * innerCols + col]; };
    const std::vector<cv::Point2f> fourCorners = {at(centreRow, centreCol), at(centreRow, centreCol + 1),
                                                  at(centreRow + 1, centreCol),
                                                  at(centreRow + 1, centreCol + 1)};
    const float nan = std::numeric_limits<float>::quiet_NaN();

    struct Case {
        const char* name;
        cv::Mat picture;
        std::vector<cv::Point2f> corners;
        bool found;
    };
    cv::Mat greyPicture;
    cv::extractChannel(view.picture, greyPicture, 0);
    const Case cases[] = {
        {"board not found", view.picture, corners, false},
        {"no corners", view.picture, {}, true},
        {"empty picture", cv::Mat(), corners, true},
        {"one-channel picture", greyPicture, corners, true},
        {"only non-finite corners", view.picture, {{nan, nan}, {nan, 3.0f}}, true},
        {"four corners", view.picture, fourCorners, true},
        {"board wiped out", cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(128)), corners, true},
        // Nearer the border than the edge probe reaches: nothing may be read
        // outside the picture.
        {"start corner 3 px from the left", view.picture, {{3.0f, 240.0f}}, true},
        {"start corner in a tiny picture", cv::Mat(6, 6, CV_8UC3, cv::Scalar::all(90)),
         {{2.5f, 2.5f}}, true},
        {"start corner on the bottom-right pixel", view.picture, {{639.0f, 479.0f}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GridImage grid;
        EXPECT_FALSE(grid.buildFromEntry(c.picture, c.corners, c.found));
    }

    // The same picture with all its corners is used.
    GridImage grid;
    EXPECT_TRUE(grid.buildFromEntry(view.picture, corners, true));
}

// A frontal board through a pinhole: every growth step adds a corner or
// closes one outward direction, so a board of r x c inner corners needs
// r·c - 3 + 2 (r + c) steps.
struct DetectedBoard {
    cv::Mat picture;
    std::vector<cv::Point2f> corners;
};

DetectedBoard frontalBoard(int innerRows, int innerCols)
{
    const double squarePx = 24.0;
    ChessboardTarget target;
    target.gridRows = innerRows + 1;
    target.gridCols = innerCols + 1;
    target.squareSize = 1.0;
    RenderOptions options;
    options.size = cv::Size(int((innerCols + 4) * squarePx), int((innerRows + 4) * squarePx));
    options.samplesPerSide = 3;
    options.blurSigma = 0.7;
    const double focal = 1000.0;
    const cv::Affine3d camFromBoard(cv::Matx33d::eye(),
                                    cv::Vec3d(-(innerCols - 1) / 2.0, -(innerRows - 1) / 2.0,
                                              focal / squarePx));
    const ChessboardPicture picture =
        renderChessboard(target,
                         pinholeLens(focal, focal, (options.size.width - 1) / 2.0,
                                     (options.size.height - 1) / 2.0),
                         camFromBoard, options);
    return {picture.picture, perturbedCorners(picture.corners, 0.3, 4)};
}

TEST(GridImageTest, GrowthGivesUpAtFiveHundredSteps)
{
    // 20 x 21 corners need 499 steps; 11 x 37 corners need exactly 500.
    const DetectedBoard fits = frontalBoard(20, 21);
    GridImage accepted;
    EXPECT_TRUE(accepted.buildFromEntry(fits.picture, fits.corners, true));
    EXPECT_EQ(accepted.corners.size(), 420u);

    const DetectedBoard tooLong = frontalBoard(11, 37);
    GridImage rejected;
    EXPECT_FALSE(rejected.buildFromEntry(tooLong.picture, tooLong.corners, true));
    // It failed on the budget, not on the picture: the grid was complete.
    EXPECT_EQ(rejected.corners.size(), 407u);
}

struct PoseCase {
    const char* name;
    Twist camFromBoard;
};

const PoseCase kPoses[] = {
    {"frontal", Twist(-2.0, -1.5, 8.0, 0.0, 0.0, 0.0)},
    {"tilted about x", Twist(-2.0, -1.0, 7.0, 0.5, 0.0, 0.0)},
    {"tilted about y", Twist(-1.0, -2.0, 9.0, 0.0, -0.6, 0.1)},
    {"turned in plane", Twist(1.0, -2.0, 6.0, 0.1, 0.2, 2.5)},
    {"upside down", Twist(2.0, 1.5, 8.0, 0.2, 0.1, CV_PI - 0.1)},
    {"steep", Twist(-3.0, 0.5, 10.0, -0.8, 0.5, -1.0)},
    {"off to the side", Twist(3.0, 2.0, 7.5, 0.3, 0.4, 0.5)},
    {"turned away", Twist(-2.5, -2.0, 6.5, -0.4, -0.3, -2.0)},
};

// Corners at the exact projections of a 5 x 4 grid; the camera projects them.
GridImage exactGrid(FovCamera& camera, const RigidTransform& camFromBoard)
{
    GridImage grid;
    for (int gy = 0; gy < 4; ++gy)
        for (int gx = 0; gx < 5; ++gx) {
            GridCorner corner;
            corner.gridPos = cv::Vec2i(gx, gy);
            const cv::Vec3d p = camFromBoard.rotation * cv::Vec3d(gx, gy, 0.0) +
                                camFromBoard.translation;
            corner.imagePos = camera.planeToImage(cv::Vec2d(p[0] / p[2], p[1] / p[2]));
            grid.corners.push_back(corner);
        }
    return grid;
}

// The sign of the homography's null vector as the singular value
// decomposition hands it out, before any normalisation.
double rawHomographySign(FovCamera& camera, const GridImage& grid)
{
    cv::Mat equations(int(2 * grid.corners.size()), 9, CV_64F);
    for (std::size_t j = 0; j < grid.corners.size(); ++j) {
        const double X = grid.corners[j].gridPos[0], Y = grid.corners[j].gridPos[1];
        const cv::Vec2d p = camera.imageToPlane(grid.corners[j].imagePos);
        const double u[9] = {X, Y, 1, 0, 0, 0, -X * p[0], -Y * p[0], -p[0]};
        const double v[9] = {0, 0, 0, X, Y, 1, -X * p[1], -Y * p[1], -p[1]};
        std::copy(u, u + 9, equations.ptr<double>(int(2 * j)));
        std::copy(v, v + 9, equations.ptr<double>(int(2 * j + 1)));
    }
    return cv::SVD(equations, 0).vt.at<double>(8, 8) > 0.0 ? 1.0 : -1.0;
}

TEST(GridImageTest, InitPoseRecoversAKnownPoseOfEitherSign)
{
    for (const double w : {0.0, 0.9}) {
        SCOPED_TRACE(w);
        FovCamera camera;
        camera.w = w;
        camera.recompute();
        std::set<double> signsSeen;
        for (const PoseCase& c : kPoses) {
            SCOPED_TRACE(c.name);
            const RigidTransform truth = RigidTransform::exponential(c.camFromBoard);
            GridImage grid = exactGrid(camera, truth);
            signsSeen.insert(rawHomographySign(camera, grid));
            grid.initPose(camera);
            // Without distortion the unprojection is exact; the rebuilt
            // bottom row sqrt(1 - ρ²) of a frontal board (ρ near 1) still
            // carries about sqrt(eps) of rounding. With distortion, a point
            // within 0.01 of the principal point is taken as undistorted,
            // while the lens scales such points by 2 tan(w/2) / w (7.5 % at
            // w = 0.9): up to 7e-4 off in the plane, a rough first pose.
            const double tolerance = w == 0.0 ? 1e-7 : 2e-3;
            EXPECT_MATX_NEAR(grid.pose.rotation, truth.rotation, 0.0, tolerance);
            EXPECT_MATX_NEAR(grid.pose.translation, truth.translation, 0.0, 5 * tolerance);
        }
        // The table must exercise the sign normalisation.
        EXPECT_EQ(signsSeen.size(), 2u);
    }
}

TEST(GridImageTest, InitPoseNeedsFiveCorners)
{
    FovCamera camera;
    const RigidTransform truth = RigidTransform::exponential(kPoses[1].camFromBoard);
    GridImage grid = exactGrid(camera, truth);
    grid.corners.resize(4);
    grid.initPose(camera);
    EXPECT_EQ(grid.pose.rotation, cv::Matx33d::eye());
    EXPECT_EQ(grid.pose.translation, cv::Vec3d(0, 0, 0));
}

}  // namespace
