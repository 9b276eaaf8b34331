#pragma once

#include "lens/FittedLens.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// A fit of a lens model to the detector's corners: what it is given, what
// it leaves (before it becomes a result), and the lens as the program's own
// solver sees it. Each model of lens/ says how it is fitted in these terms;
// fit/ chooses the solver and runs it.

// Per corner set, a mark per corner: marked corners are left out of a fit.
using CornerMarks = std::vector<std::vector<bool>>;

// What a corner fit is given.
struct CornerSets {
    int innerRows = 0;
    int innerCols = 0;
    double cellSize = 26.0;  // millimetres
    cv::Size imageSize;
    bool zeroDistortion = false;  // the model's terms held at 0
    // One set per picture, the detector's corners in its order; not owned.
    const std::vector<std::vector<cv::Point2f>>* corners = nullptr;
    const CornerMarks* outliers = nullptr;  // not owned; null: none
    // Asked before each iteration of the program's own fit, with the
    // iterations done and the rms reached: true ends it there. May be empty.
    std::function<bool(int iterations, double rms)> stopFit;
};

// A corner fit as its solver leaves it (the library's or the program's own).
struct CornerFit {
    int method = 0;  // the lens model fitted
    // False, with rms -1 and nothing else set, for inconsistent input, a
    // library refusal or parameters that are not finite.
    bool fitted = false;
    double rms = -1.0;  // only a broken fit makes it NaN
    cv::Mat cameraMatrix;  // 3 x 3, CV_64F
    cv::Mat distortion;    // the model's terms after fx fy cx cy, in its order
    // Per corner set: the board's pose (Rodrigues vector, millimetres); empty
    // for a set the fit dropped.
    std::vector<cv::Mat> rotations, translations;
    // fx fy cx cy and then the model's terms (the library gives none for the
    // fisheye: worked out here).
    cv::Mat stdDeviationsIntrinsics;
    // Whether stdDeviationsIntrinsics were worked out here, over
    // 2 · corners − unknowns degrees of freedom; the library's own (Zhang and
    // rational) divide by corners − unknowns.
    bool deviationsPerResidual = false;
    // The program's own solver: its iterations, and
    // whether stopFit ended it before it converged or it ran out
    // of iterations first. Both false for the library's fit.
    int iterations = 0;
    bool stopped = false;
    bool unconverged = false;
    cv::Mat perViewErrors;  // rms in pixels, one per corner set (NaN: dropped)
    // Per corner set: whether the fit used it (the fisheye fit drops a set it
    // cannot condition); the dropped sets in the order they were dropped,
    // each with a line saying why ("corner set 3: ...").
    std::vector<bool> setUsed;
    std::vector<std::size_t> droppedSets;
    std::vector<std::string> dropped;
    // Why a fit that reports itself failed did ("" when nothing is known).
    std::string failure;
    // The board points of every corner set, millimetres, rows outer and x fastest.
    std::vector<cv::Point3f> modelGrid;
};

// Whether there are corner sets and each holds the grid's inner corners (and
// outliers, when given, a mark for each): the library throws otherwise.
bool cornerSetsFitGrid(const CornerSets& sets);

// The board's inner corners in millimetres, rows outer and x fastest (the
// detector's order). The library's pinhole fit takes cv::Point3f, so for it
// they are computed in single precision; its fisheye fit takes doubles.
enum class BoardPrecision { Single, Double };
std::vector<cv::Point3d> boardGrid(const CornerSets& sets, BoardPrecision precision);

// The corner sets as the program's own fit takes them, marked corners left
// out: double precision for its own arithmetic, and the single-precision
// copies that the library's starting estimates take.
struct CornerSetPoints {
    std::vector<cv::Mat> objectPoints;  // per set: n x 1, CV_64FC3, millimetres
    std::vector<cv::Mat> imagePoints;   // per set: n x 1, CV_64FC2, pixels
    std::vector<std::vector<cv::Point3f>> objectPointsSingle;
    std::vector<std::vector<cv::Point2f>> imagePointsSingle;
    cv::Size size;
};

// A lens as the program's own corner fit sees it; the fit knows nothing
// else of the model. Intrinsics are fx fy cx cy and then the model's terms.
class CornerProjection {
public:
    virtual ~CornerProjection() = default;
    // The model's terms after fx fy cx cy.
    virtual int termCount() const = 0;
    // The board points as the library's fit of the model takes them.
    virtual BoardPrecision boardPrecision() const = 0;
    // Where the lens puts board points already turned into the camera's
    // orientation (turned: n x 1, CV_64FC3) and then moved by translation:
    // projected, n x 1, CV_64FC2. With derivatives: d_uv_d_intrinsics 2n x
    // (4 + terms), x before y, in the intrinsics' order, and d_uv_d_pose
    // 2n x 6: a small turn δω on the left of the pose (exp(δω)·R), then the
    // translation.
    virtual void project(const std::vector<double>& intrinsics, const cv::Mat& turned, const cv::Vec3d& translation,
                         cv::Mat& projected, cv::Mat* d_uv_d_intrinsics, cv::Mat* d_uv_d_pose) const = 0;
    // A first estimate: the intrinsics, and per set a camFromBoard pose as
    // Rodrigues vector and translation (3 x 1 each). False when there is none.
    virtual bool start(const CornerSetPoints& sets, std::vector<double>& intrinsics, std::vector<cv::Mat>& rotations,
                       std::vector<cv::Mat>& translations) const = 0;
};
