#include "fit/OutlierRejection.h"

#include "capture/Detection.h"
#include "tests/support/ChessboardRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/calib3d.hpp>

#include <cfloat>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

namespace {

// Residual components alternating ±a, so that σ is a (to within the extra
// entries) and one gross component can be placed against it.
std::vector<std::vector<cv::Point2d>> evenResiduals(int views, int corners, double a)
{
    std::vector<std::vector<cv::Point2d>> residuals(static_cast<size_t>(views));
    for (int view = 0; view < views; ++view)
        for (int i = 0; i < corners; ++i)
            residuals[static_cast<size_t>(view)].emplace_back(i % 2 ? a : -a, i % 3 ? a : -a);
    return residuals;
}

}  // namespace

TEST(OutlierRule, MarksAboveFourSigmaOnlyOnceSomethingPassesFive)
{
    // 10 views of 40 corners: σ barely moves with one large component.
    struct Case {
        const char* what;
        double gross;     // one component of view 2, corner 7
        double second;    // one component of view 5, corner 3
        int marked;
    };
    const Case cases[] = {
        {"clean", 0.1, 0.1, 0},
        {"one at 6 sigma: it and one at 4.5 sigma go", 0.6, 0.45, 2},
        {"one at 6 sigma, the other at 3.5 sigma stays", 0.6, 0.35, 1},
        {"at most 4.8 sigma: nothing is gross enough", 0.48, 0.45, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<cv::Point2d>> residuals = evenResiduals(10, 40, 0.1);
        residuals[2][7].y = c.gross;
        residuals[5][3].x = -c.second;
        std::vector<std::vector<bool>> outlier;
        EXPECT_EQ(markOutliers(residuals, outlier), c.marked) << c.what;
        ASSERT_EQ(outlier.size(), 10u);
        EXPECT_EQ(outlier[2][7], c.marked >= 1) << c.what;
        EXPECT_EQ(outlier[5][3], c.marked == 2) << c.what;
        // Asked again with the same residuals, the marked corners no longer
        // count towards σ and nothing else stands out.
        EXPECT_EQ(markOutliers(residuals, outlier), 0) << c.what;
    }

    // Nothing to judge: no corners, or residuals that are not numbers.
    std::vector<std::vector<bool>> none;
    EXPECT_EQ(markOutliers({}, none), 0);
    std::vector<std::vector<cv::Point2d>> broken = evenResiduals(2, 10, 0.1);
    broken[0][0].x = NAN;
    EXPECT_EQ(markOutliers(broken, none), 0);
}

// Dust on the board: three corners in each of three views moved by 0.9 to
// 2.1 pixels. The loop finds exactly those, and its fit is the library's on
// the corners that are left.
TEST(OutlierRejection, ZhangFindsSpoiledCornersAndFitsTheRestAsTheLibraryDoes)
{
    ChessboardTarget target;
    RenderOptions options;
    options.blurSigma = 0.8;
    options.noiseSigma = 1.0;
    const double focal = 560.0;
    const std::vector<cv::Affine3d> poses = boardViewingPoses(target, 10, focal, options.size, 17);
    Calibrator calibrator;
    calibrator.imageWidth = options.size.width;
    calibrator.imageHeight = options.size.height;
    calibrator.cellSize = target.squareSize;
    calibrator.innerRows = target.gridRows - 1;
    calibrator.innerCols = target.gridCols - 1;
    for (const cv::Affine3d& pose : poses) {
        const ChessboardPicture picture =
            renderChessboard(target, pinholeLens(focal, focal, 319.5, 239.5), pose, options);
        const CornerDetection detection = detectChessboardCorners(picture.picture, target.gridRows, target.gridCols);
        ASSERT_TRUE(detection.found);
        calibrator.zhangCorners.push_back(detection.corners);
    }

    const std::vector<std::vector<cv::Point2f>> cleanCorners = calibrator.zhangCorners;
    std::set<std::pair<size_t, size_t>> spoiled;
    const double moves[3] = {0.9, 1.5, 2.1};
    for (size_t view : {1u, 4u, 8u})
        for (size_t k = 0; k < 3; ++k) {
            const size_t corner = 5 + 9 * k;
            calibrator.zhangCorners[view][corner] += cv::Point2f(static_cast<float>(moves[k] * 0.6),
                                                                 static_cast<float>(-moves[k] * 0.8));
            spoiled.insert({view, corner});
        }

    const CornerOutlierFit result = fitCornersRejectingOutliers(calibrator);
    ASSERT_TRUE(result.fit.fitted);
    std::set<std::pair<size_t, size_t>> found;
    for (size_t view = 0; view < result.outlier.size(); ++view)
        for (size_t i = 0; i < result.outlier[view].size(); ++i)
            if (result.outlier[view][i])
                found.insert({view, i});
    EXPECT_EQ(found, spoiled);
    EXPECT_EQ(result.outliers, static_cast<int>(found.size()));
    EXPECT_GE(result.solves, 2);

    const CornerFit plain = fitCornersByLibrary(calibrator);
    EXPECT_GT(plain.rms, 2 * result.fit.rms) << "the spoiled corners did not spoil the fit";

    // The library called directly on the inliers, with the program's flags.
    std::vector<std::vector<cv::Point3f>> objectPoints;
    std::vector<std::vector<cv::Point2f>> imagePoints;
    for (size_t view = 0; view < calibrator.zhangCorners.size(); ++view) {
        objectPoints.emplace_back();
        imagePoints.emplace_back();
        for (size_t i = 0; i < calibrator.zhangCorners[view].size(); ++i)
            if (!found.count({view, i})) {
                const int row = static_cast<int>(i) / calibrator.innerCols;
                const int col = static_cast<int>(i) % calibrator.innerCols;
                objectPoints.back().emplace_back(static_cast<float>(col * target.squareSize),
                                                 static_cast<float>(row * target.squareSize), 0.0f);
                imagePoints.back().push_back(calibrator.zhangCorners[view][i]);
            }
    }
    cv::Mat cameraMatrix = cv::Mat::eye(3, 3, CV_64F);
    cv::Mat distortion = cv::Mat::zeros(8, 1, CV_64F);
    std::vector<cv::Mat> rotations, translations;
    const double rms = cv::calibrateCamera(
        objectPoints, imagePoints, options.size, cameraMatrix, distortion, rotations, translations,
        cv::CALIB_FIX_K3 | cv::CALIB_FIX_K4 | cv::CALIB_FIX_K5,
        cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, DBL_EPSILON));
    EXPECT_NEAR(result.fit.rms, rms, 1e-9);
    EXPECT_LT(cv::norm(result.fit.cameraMatrix, cameraMatrix, cv::NORM_INF), 1e-6);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(result.fit.distortion.at<double>(k), distortion.at<double>(k), 1e-9) << k;

    // A clean set loses nothing and is the plain fit.
    calibrator.zhangCorners = cleanCorners;
    const CornerOutlierFit untouched = fitCornersRejectingOutliers(calibrator);
    EXPECT_EQ(untouched.outliers, 0);
    EXPECT_EQ(untouched.solves, 1);
    EXPECT_EQ(untouched.fit.rms, fitCornersByLibrary(calibrator).rms);

    // A picture left with too few corners fails the fit, which says why
    // (the front end prints it before "failed!").
    CornerMarks marks;
    for (const std::vector<cv::Point2f>& corners : calibrator.zhangCorners)
        marks.emplace_back(corners.size(), false);
    std::fill(marks[2].begin() + 3, marks[2].end(), true);
    const CornerFit starved = fitCornersByLibrary(calibrator, &marks);
    EXPECT_FALSE(starved.fitted);
    EXPECT_EQ(starved.failure, "picture 3 keeps 3 corners once its outliers are left out, and the fit needs at "
                               "least 4 in each");
}
