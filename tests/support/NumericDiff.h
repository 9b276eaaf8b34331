#pragma once

// The one central-difference helper that checks every hand-written derivative,
// and the matrix comparison its tests use.
//
//   auto numeric = centralDifference([&](const cv::Vec2d& p) { return cam.planeToImage(p); },
//                                    cv::Vec2d(0.5, 0.25), 1e-6);
//   EXPECT_MATX_NEAR(analytic, numeric, 1e-6, 1e-9);
//
// The callable takes a cv::Vec<double, N> (or anything a cv::Vec<double, N>
// converts to) and returns a cv::Vec<double, M> or a cv::Matx<double, M, 1>.
// The result is the M x N Jacobian, column k = (f(x + h e_k) - f(x - h e_k)) / 2h.
// Its truncation error is O(h^2 f'''), its rounding error O(eps |f| / h): for
// doubles of order 1, h near 1e-5 balances the two at about 1e-10.

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <string>
#include <type_traits>

namespace numeric_diff {

template <typename F, int N>
using ResultOf = std::decay_t<decltype(std::declval<F&>()(std::declval<const cv::Vec<double, N>&>()))>;

// Per-coordinate steps, for arguments of very different scales.
template <int N, typename F>
cv::Matx<double, ResultOf<F, N>::rows, N> centralDifference(F&& f, const cv::Vec<double, N>& at,
                                                            const cv::Vec<double, N>& steps)
{
    constexpr int M = ResultOf<F, N>::rows;
    static_assert(ResultOf<F, N>::cols == 1, "the callable must return a column vector");
    cv::Matx<double, M, N> jacobian;
    for (int k = 0; k < N; ++k) {
        cv::Vec<double, N> plus = at, minus = at;
        plus[k] += steps[k];
        minus[k] -= steps[k];
        // The step actually taken, after rounding of at +- h.
        const double span = plus[k] - minus[k];
        const cv::Matx<double, M, 1> fPlus = f(plus);
        const cv::Matx<double, M, 1> fMinus = f(minus);
        for (int row = 0; row < M; ++row)
            jacobian(row, k) = (fPlus(row, 0) - fMinus(row, 0)) / span;
    }
    return jacobian;
}

// One step for every coordinate.
template <int N, typename F>
cv::Matx<double, ResultOf<F, N>::rows, N> centralDifference(F&& f, const cv::Vec<double, N>& at, double step)
{
    cv::Vec<double, N> steps;
    for (int k = 0; k < N; ++k)
        steps[k] = step;
    return centralDifference(std::forward<F>(f), at, steps);
}

inline std::string formatMatrix(const cv::Mat_<double>& m)
{
    std::ostringstream out;
    out << std::setprecision(12);
    for (int r = 0; r < m.rows; ++r) {
        out << "  [";
        for (int c = 0; c < m.cols; ++c)
            out << (c ? ", " : "") << std::setw(19) << m(r, c);
        out << "]\n";
    }
    return out.str();
}

// Entry-wise |a - b| <= max(relTol * max(|a|, |b|), absFloor). A non-finite
// entry on either side fails, so a NaN derivative never compares as "close".
inline ::testing::AssertionResult matricesNear(const char* actualExpr, const char* expectedExpr,
                                               const char* /*relTolExpr*/, const char* /*absFloorExpr*/,
                                               const cv::Mat& actualIn, const cv::Mat& expectedIn,
                                               double relTol, double absFloor)
{
    cv::Mat_<double> actual, expected;
    actualIn.convertTo(actual, CV_64F);
    expectedIn.convertTo(expected, CV_64F);
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure()
               << actualExpr << " is " << actual.rows << "x" << actual.cols << " but " << expectedExpr
               << " is " << expected.rows << "x" << expected.cols;
    }
    int worstRow = -1, worstCol = -1;
    double worstExcess = 0.0;
    for (int r = 0; r < actual.rows; ++r) {
        for (int c = 0; c < actual.cols; ++c) {
            const double a = actual(r, c), b = expected(r, c);
            const double tolerance = std::max(relTol * std::max(std::abs(a), std::abs(b)), absFloor);
            const double diff = std::abs(a - b);
            const bool bad = !std::isfinite(a) || !std::isfinite(b) || !(diff <= tolerance);
            const double excess = std::isfinite(diff) ? diff / tolerance : HUGE_VAL;
            if (bad && (worstRow < 0 || excess > worstExcess)) {
                worstRow = r;
                worstCol = c;
                worstExcess = excess;
            }
        }
    }
    if (worstRow < 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << actualExpr << " differs from " << expectedExpr << " (relative tolerance " << relTol
           << ", absolute floor " << absFloor << "); worst entry (" << worstRow << ", " << worstCol
           << "): " << std::setprecision(12) << actual(worstRow, worstCol) << " vs "
           << expected(worstRow, worstCol) << ", " << worstExcess << " x the tolerance\n"
           << actualExpr << ":\n"
           << formatMatrix(actual) << expectedExpr << ":\n"
           << formatMatrix(expected);
}

template <int M, int N>
::testing::AssertionResult matricesNear(const char* actualExpr, const char* expectedExpr,
                                        const char* relTolExpr, const char* absFloorExpr,
                                        const cv::Matx<double, M, N>& actual,
                                        const cv::Matx<double, M, N>& expected, double relTol,
                                        double absFloor)
{
    return matricesNear(actualExpr, expectedExpr, relTolExpr, absFloorExpr, cv::Mat(actual),
                        cv::Mat(expected), relTol, absFloor);
}

}  // namespace numeric_diff

using numeric_diff::centralDifference;

// Both arguments cv::Matx<double, M, N> of the same shape (cv::Vec<double, M>
// is a Matx<double, M, 1>), or both cv::Mat.
#define EXPECT_MATX_NEAR(actual, expected, relTol, absFloor) \
    EXPECT_PRED_FORMAT4(::numeric_diff::matricesNear, actual, expected, relTol, absFloor)
#define ASSERT_MATX_NEAR(actual, expected, relTol, absFloor) \
    ASSERT_PRED_FORMAT4(::numeric_diff::matricesNear, actual, expected, relTol, absFloor)
