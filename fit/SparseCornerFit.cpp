#include "fit/SparseCornerFit.h"

#include "platform/CFormat.h"

#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace {

// Far more than a fit from the library's start needs (a few to a dozen; a
// few dozen where few distinct views leave a long curved valley between
// focal length and distance); only a set that cannot settle reaches it.
constexpr int kMaxIterations = 200;
// Marquardt's damping, multiplying the diagonal by 1 + λ, from the library's start.
constexpr double kStartDamping = 1e-3;
constexpr double kMinDamping = 1e-15;
// At this damping the step is a vanishing gradient step: when even that
// cannot lower the cost, the cost is at its floor in double precision.
constexpr double kMaxDamping = 1e12;
// Settled when a step's predicted decrease δᵀAδ is below this share of the
// cost: the step is then far below a millionth of any parameter's standard
// deviation (about √(share · degrees of freedom) of it).
constexpr double kSettledDecrease = 1e-24;
// The summed cost is known to about 1e-13 of itself (tens of thousands of
// squares): a step predicted to gain less than this share cannot be judged
// by the cost, and the gradient takes over (polish).
constexpr double kCostResolution = 1e-10;

struct CornerSet {
    cv::Mat objectPoints;    // n x 1, CV_64FC3, millimetres
    cv::Mat imagePoints;     // n x 1, CV_64FC2, pixels
};

struct Model {
    const CornerProjection* projection = nullptr;
    int terms = 4;  // the model's terms after fx fy cx cy
    int free = 8;   // intrinsics that move: fx fy cx cy and, unless held, the terms
    cv::Size size;
};

// fx fy cx cy then the terms; a pose per set, camFromBoard (millimetres).
// A step turns a pose by a small rotation on the left, exp(δω)·R, rather
// than adding to its Rodrigues vector: boards seen from the front are turned
// by nearly π, where that vector's changes are far from linear (the steps
// then overshoot and the fit crawls), while δω is linear about 0 everywhere.
struct State {
    std::vector<double> intrinsics;
    std::vector<cv::Matx33d> rotations;
    std::vector<cv::Vec3d> translations;
};

cv::Matx33d cameraMatrixOf(const State& state)
{
    const std::vector<double>& p = state.intrinsics;
    return cv::Matx33d(p[0], 0.0, p[2], 0.0, p[1], p[3], 0.0, 0.0, 1.0);
}

cv::Mat distortionOf(const State& state, const Model& model)
{
    cv::Mat terms(model.terms, 1, CV_64F);
    for (int k = 0; k < model.terms; ++k)
        terms.at<double>(k) = state.intrinsics[static_cast<std::size_t>(4 + k)];
    return terms;
}

// Where the model puts the set's board points (n x 1, CV_64FC2), and when
// asked the jacobian of those places: 2n x free intrinsic columns, 2n x 6
// pose columns.
void projectSet(const Model& model, const State& state, std::size_t k, const CornerSet& set, cv::Mat& projected,
                cv::Mat* intrinsicJacobian, cv::Mat* poseJacobian)
{
    // The board points turned into the camera's orientation; the projection's
    // own rotation is then the step's δω, about 0.
    cv::Mat turned;
    cv::transform(set.objectPoints, turned, state.rotations[k]);
    if (!intrinsicJacobian) {
        model.projection->project(state.intrinsics, turned, state.translations[k], projected, nullptr, nullptr);
        return;
    }
    cv::Mat allIntrinsics;
    model.projection->project(state.intrinsics, turned, state.translations[k], projected, &allIntrinsics,
                              poseJacobian);
    *intrinsicJacobian = allIntrinsics.colRange(0, model.free);
}

// measured − projected, 2n x 1, x before y as the jacobian's rows are.
cv::Mat residualsOf(const CornerSet& set, const cv::Mat& projected)
{
    cv::Mat residuals = set.imagePoints - projected.reshape(2, set.imagePoints.rows);
    return residuals.reshape(1, set.imagePoints.rows * 2);
}

double costOf(const Model& model, const State& state, const std::vector<CornerSet>& sets)
{
    double cost = 0.0;
    cv::Mat projected;
    for (std::size_t k = 0; k < sets.size(); ++k) {
        projectSet(model, state, k, sets[k], projected, nullptr, nullptr);
        const cv::Mat residuals = residualsOf(sets[k], projected);
        cost += residuals.dot(residuals);
    }
    return cost;
}

// One set's share of the normal equations JᵀJ δ = Jᵀr, r = measured − projected.
struct SetBlocks {
    cv::Matx66d posePose;        // V: pose columns against themselves
    cv::Mat intrinsicPose;       // W: free x 6
    cv::Vec6d poseGradient;      // Jᵀr, pose rows
};

struct NormalEquations {
    cv::Mat intrinsicIntrinsic;  // U: free x free, summed over the sets
    cv::Mat intrinsicGradient;   // free x 1
    std::vector<SetBlocks> sets;
    double cost = 0.0;
};

NormalEquations normalEquationsAt(const Model& model, const State& state, const std::vector<CornerSet>& sets)
{
    NormalEquations equations;
    equations.intrinsicIntrinsic = cv::Mat::zeros(model.free, model.free, CV_64F);
    equations.intrinsicGradient = cv::Mat::zeros(model.free, 1, CV_64F);
    equations.sets.resize(sets.size());
    cv::Mat projected, intrinsicJacobian, poseJacobian, product;
    for (std::size_t k = 0; k < sets.size(); ++k) {
        projectSet(model, state, k, sets[k], projected, &intrinsicJacobian, &poseJacobian);
        const cv::Mat residuals = residualsOf(sets[k], projected);
        equations.cost += residuals.dot(residuals);
        cv::mulTransposed(intrinsicJacobian, product, true);
        equations.intrinsicIntrinsic += product;
        equations.intrinsicGradient += intrinsicJacobian.t() * residuals;
        SetBlocks& blocks = equations.sets[k];
        cv::Mat posePose;
        cv::mulTransposed(poseJacobian, posePose, true);
        blocks.posePose = cv::Matx66d(posePose);
        blocks.intrinsicPose = intrinsicJacobian.t() * poseJacobian;
        blocks.poseGradient = cv::Vec6d(cv::Mat(poseJacobian.t() * residuals));
    }
    return equations;
}

cv::Matx66d dampedInverse(const cv::Matx66d& block, double damping, bool& ok)
{
    cv::Matx66d damped = block;
    for (int i = 0; i < 6; ++i)
        damped(i, i) *= 1.0 + damping;
    cv::Matx66d inverse;
    ok = cv::invert(damped, inverse, cv::DECOMP_CHOLESKY) != 0.0;
    return inverse;
}

// S x = b with S scaled to a unit diagonal first: fx is hundreds of pixels,
// the rational model's terms near 1 and strongly coupled, and the scaled
// system loses far fewer digits. One round of refinement recovers most of
// the rest.
bool solveScaled(const cv::Mat& S, const cv::Mat& b, cv::Mat& x)
{
    cv::Mat scale(S.rows, 1, CV_64F);
    for (int i = 0; i < S.rows; ++i) {
        const double d = S.at<double>(i, i);
        if (!(d > 0.0))
            return false;
        scale.at<double>(i) = 1.0 / std::sqrt(d);
    }
    const cv::Mat scaledS = S.mul(scale * scale.t());
    cv::Mat y;
    if (!cv::solve(scaledS, b.mul(scale), y, cv::DECOMP_CHOLESKY) &&
        !cv::solve(scaledS, b.mul(scale), y, cv::DECOMP_SVD))
        return false;
    x = y.mul(scale);
    cv::Mat correction;
    if (cv::solve(scaledS, (b - S * x).mul(scale), correction, cv::DECOMP_CHOLESKY))
        x += correction.mul(scale);
    return true;
}

struct Step {
    bool solved = false;
    cv::Mat intrinsics;               // free x 1
    std::vector<cv::Vec6d> poses;     // rotation then translation
    double predictedDecrease = 0.0;   // δᵀAδ with the undamped A
};

// Solves (A + λ·diag A) δ = Jᵀr with each pose eliminated: the intrinsics
// from the Schur complement S = U − Σ W V⁻¹ Wᵀ, then each pose from its own
// block.
Step solveStep(const NormalEquations& equations, double damping)
{
    Step step;
    cv::Mat schur = equations.intrinsicIntrinsic.clone();
    for (int i = 0; i < schur.rows; ++i)
        schur.at<double>(i, i) *= 1.0 + damping;
    cv::Mat right = equations.intrinsicGradient.clone();
    std::vector<cv::Matx66d> inverses(equations.sets.size());
    for (std::size_t k = 0; k < equations.sets.size(); ++k) {
        const SetBlocks& blocks = equations.sets[k];
        bool ok = false;
        inverses[k] = dampedInverse(blocks.posePose, damping, ok);
        if (!ok)
            return step;
        const cv::Mat inverse(inverses[k]);
        const cv::Mat reduce = blocks.intrinsicPose * inverse;
        schur -= reduce * blocks.intrinsicPose.t();
        right -= reduce * cv::Mat(blocks.poseGradient);
    }
    if (!solveScaled(schur, right, step.intrinsics))
        return step;
    double decrease = cv::Mat(step.intrinsics.t() * equations.intrinsicIntrinsic * step.intrinsics).at<double>(0);
    step.poses.resize(equations.sets.size());
    for (std::size_t k = 0; k < equations.sets.size(); ++k) {
        const SetBlocks& blocks = equations.sets[k];
        const cv::Vec6d coupled(cv::Mat(blocks.intrinsicPose.t() * step.intrinsics));
        step.poses[k] = inverses[k] * (blocks.poseGradient - coupled);
        decrease += 2.0 * coupled.dot(step.poses[k]) + step.poses[k].dot(blocks.posePose * step.poses[k]);
    }
    step.predictedDecrease = decrease;
    step.solved = cv::checkRange(step.intrinsics) && std::isfinite(decrease);
    return step;
}

State applyStep(const State& state, const Step& step)
{
    State next = state;
    for (int i = 0; i < step.intrinsics.rows; ++i)
        next.intrinsics[static_cast<std::size_t>(i)] += step.intrinsics.at<double>(i);
    for (std::size_t k = 0; k < step.poses.size(); ++k) {
        const cv::Vec6d& pose = step.poses[k];
        cv::Matx33d turn;
        cv::Rodrigues(cv::Vec3d(pose[0], pose[1], pose[2]), turn);
        next.rotations[k] = turn * state.rotations[k];
        next.translations[k] += cv::Vec3d(pose[3], pose[4], pose[5]);
    }
    return next;
}

// Gradient of the cost along a step, up to the factor −2: (Jᵀr)ᵀδ.
double slopeAlong(const NormalEquations& equations, const Step& step)
{
    double slope = equations.intrinsicGradient.dot(step.intrinsics);
    for (std::size_t k = 0; k < step.poses.size(); ++k)
        slope += equations.sets[k].poseGradient.dot(step.poses[k]);
    return slope;
}

// Once damping can no longer lower a cost at its floor in double precision,
// the last digits of the minimum are found from the gradient, which stays
// exact where the cost does not. Along a nearly degenerate direction (the
// rational model's numerator against its denominator) the Gauss-Newton step
// overshoots almost twice over, or falls short; the slope at both ends of
// the step gives the length that lands on the minimum (secant), so that the
// fit stops at the minimum and not anywhere within the last step's reach of
// it: from two different starts the rational model's terms then agree to
// 1e-8 of their size.
void polish(const Model& model, const std::vector<CornerSet>& sets, State& state, NormalEquations& equations)
{
    constexpr int kPolishSteps = 8;
    for (int k = 0; k < kPolishSteps; ++k) {
        const Step step = solveStep(equations, 0.0);
        if (!step.solved || step.predictedDecrease <= kSettledDecrease * equations.cost)
            return;
        const double startSlope = slopeAlong(equations, step);
        NormalEquations end = normalEquationsAt(model, applyStep(state, step), sets);
        const double endSlope = slopeAlong(end, step);
        if (!(startSlope > 0.0) || !std::isfinite(endSlope))
            return;
        const double length = std::clamp(startSlope / (startSlope - endSlope), 0.1, 4.0);
        Step scaled = step;
        scaled.intrinsics = step.intrinsics * length;
        for (cv::Vec6d& pose : scaled.poses)
            pose *= length;
        State next = applyStep(state, scaled);
        if (length != 1.0)
            end = normalEquationsAt(model, next, sets);
        // A cost above the start's by more than its rounding means the
        // gradient misled: the start is kept.
        if (!(end.cost <= equations.cost * (1.0 + 1e-12)))
            return;
        state = std::move(next);
        equations = std::move(end);
    }
}

bool startState(const Model& model, const CornerSetPoints& points, State& state)
{
    std::vector<cv::Mat> rotations, translations;
    if (!model.projection->start(points, state.intrinsics, rotations, translations))
        return false;
    const std::vector<double>& p = state.intrinsics;
    if (p.size() != static_cast<std::size_t>(4 + model.terms) || !std::isfinite(p[0]) || !std::isfinite(p[1]) ||
        !(p[0] > 0.0) || !(p[1] > 0.0) || rotations.size() != points.objectPoints.size() ||
        translations.size() != rotations.size())
        return false;
    state.rotations.resize(rotations.size());
    state.translations.resize(rotations.size());
    for (std::size_t k = 0; k < rotations.size(); ++k) {
        if (!cv::checkRange(rotations[k]) || !cv::checkRange(translations[k]))
            return false;
        cv::Rodrigues(cv::Vec3d(rotations[k].reshape(1, 3)), state.rotations[k]);
        state.translations[k] = cv::Vec3d(translations[k].reshape(1, 3));
    }
    return true;
}

// Standard deviations of fx fy cx cy and the free terms from the undamped
// Schur complement at the solution, over 2 · corners − unknowns; held terms 0.
cv::Mat deviationsAt(const Model& model, const NormalEquations& equations, std::size_t corners)
{
    cv::Mat deviations = cv::Mat::zeros(4 + model.terms, 1, CV_64F);
    cv::Mat schur = equations.intrinsicIntrinsic.clone();
    bool ok = true;
    for (const SetBlocks& blocks : equations.sets) {
        const cv::Matx66d inverse = dampedInverse(blocks.posePose, 0.0, ok);
        if (!ok)
            break;
        schur -= blocks.intrinsicPose * cv::Mat(inverse) * blocks.intrinsicPose.t();
    }
    cv::Mat covariance;
    // By SVD, as the library inverts its own: a model with a direction the
    // pictures do not fix (the rational terms of a lens without distortion,
    // where k1 and k4 trade at first order) still gets the deviations the
    // library would give it rather than none.
    ok = ok && cv::invert(schur, covariance, cv::DECOMP_SVD) != 0.0;
    const double freedom =
        2.0 * static_cast<double>(corners) - 6.0 * static_cast<double>(equations.sets.size()) - model.free;
    for (int k = 0; k < model.free; ++k)
        deviations.at<double>(k) = ok && freedom > 0.0 && covariance.at<double>(k, k) >= 0.0
                                       ? std::sqrt(equations.cost / freedom * covariance.at<double>(k, k))
                                       : kNotKnown;
    return deviations;
}

}  // namespace

CornerFit fitCornersSparse(const CornerSets& input, const CornerProjection& projection, const char* modelName)
{
    CornerFit fit;
    Model model;
    model.projection = &projection;
    if (!cornerSetsFitGrid(input))
        return fit;
    const CornerMarks* outliers = input.outliers;
    model.terms = projection.termCount();
    model.free = input.zeroDistortion ? 4 : 4 + model.terms;
    model.size = input.imageSize;
    const std::string fitName = std::string("the ") + modelName + " fit";

    try {
        const std::vector<cv::Point3d> grid = boardGrid(input, projection.boardPrecision());
        std::vector<cv::Point3f> modelGrid(grid.begin(), grid.end());
        const std::vector<std::vector<cv::Point2f>>& zhangCorners = *input.corners;
        std::vector<CornerSet> sets(zhangCorners.size());
        CornerSetPoints points;
        points.size = model.size;
        points.objectPointsSingle.resize(zhangCorners.size());
        points.imagePointsSingle.resize(zhangCorners.size());
        std::size_t corners = 0;
        for (std::size_t k = 0; k < zhangCorners.size(); ++k) {
            std::vector<cv::Point3d> kept;
            std::vector<cv::Point3f>& objectPoints = points.objectPointsSingle[k];
            std::vector<cv::Point2f>& imagePoints = points.imagePointsSingle[k];
            for (std::size_t i = 0; i < zhangCorners[k].size(); ++i)
                if (!outliers || !(*outliers)[k][i]) {
                    kept.push_back(grid[i]);
                    objectPoints.push_back(modelGrid[i]);
                    imagePoints.push_back(zhangCorners[k][i]);
                }
            if (objectPoints.size() < 4)
                return fit;
            sets[k].objectPoints = cv::Mat(kept, true);
            cv::Mat(imagePoints).convertTo(sets[k].imagePoints, CV_64F);
            points.objectPoints.push_back(sets[k].objectPoints);
            points.imagePoints.push_back(sets[k].imagePoints);
            corners += objectPoints.size();
        }

        State state;
        if (!startState(model, points, state)) {
            fit.failure = fitName + " failed: no first estimate of the camera and the board poses";
            return fit;
        }
        NormalEquations equations = normalEquationsAt(model, state, sets);
        if (!std::isfinite(equations.cost)) {
            fit.failure = fitName + " failed: its first estimate does not place the corners";
            return fit;
        }
        double damping = kStartDamping;
        bool settled = false;
        int iteration = 0;
        for (; iteration < kMaxIterations && !settled; ++iteration) {
            if (input.stopFit &&
                input.stopFit(iteration, std::sqrt(equations.cost / static_cast<double>(corners)))) {
                fit.stopped = true;
                break;
            }
            const Step step = solveStep(equations, damping);
            const State trial = step.solved ? applyStep(state, step) : state;
            const double trialCost = step.solved ? costOf(model, trial, sets) : HUGE_VAL;
            const bool beyondResolution = step.solved && step.predictedDecrease <= kCostResolution * equations.cost;
            if (trialCost <= equations.cost) {
                settled = beyondResolution;
                state = trial;
                equations = normalEquationsAt(model, state, sets);
                damping = std::max(damping / 10.0, kMinDamping);
            } else {
                damping *= 10.0;
                settled = beyondResolution || damping > kMaxDamping;
            }
        }
        if (settled && !fit.stopped)
            polish(model, sets, state, equations);
        fit.iterations = iteration;
        fit.unconverged = !settled && !fit.stopped;

        const cv::Matx33d K = cameraMatrixOf(state);
        cv::Mat distortion = distortionOf(state, model);
        if (!cv::checkRange(cv::Mat(K)) || !cv::checkRange(distortion) || !(K(0, 0) > 0.0) || !(K(1, 1) > 0.0) ||
            !std::isfinite(equations.cost)) {
            fit.failure = fitName + " failed: its parameters came out not finite";
            return fit;
        }
        fit.fitted = true;
        fit.rms = std::sqrt(equations.cost / static_cast<double>(corners));
        fit.cameraMatrix = cv::Mat(K, true);
        fit.distortion = distortion;
        fit.setUsed.assign(zhangCorners.size(), true);
        fit.perViewErrors = cv::Mat(static_cast<int>(sets.size()), 1, CV_64F);
        cv::Mat projected;
        for (std::size_t k = 0; k < sets.size(); ++k) {
            cv::Vec3d rotation;
            cv::Rodrigues(state.rotations[k], rotation);
            fit.rotations.push_back(cv::Mat(rotation, true));
            fit.translations.push_back(cv::Mat(state.translations[k], true));
            projectSet(model, state, k, sets[k], projected, nullptr, nullptr);
            const cv::Mat residuals = residualsOf(sets[k], projected);
            fit.perViewErrors.at<double>(static_cast<int>(k)) =
                std::sqrt(residuals.dot(residuals) / static_cast<double>(sets[k].imagePoints.rows));
        }
        fit.stdDeviationsIntrinsics = deviationsAt(model, equations, corners);
        fit.deviationsPerResidual = true;
        fit.modelGrid = std::move(modelGrid);
        return fit;
    } catch (const std::exception& error) {
        CornerFit failed;
        failed.failure = fitName + " failed: " + error.what();
        return failed;
    }
}
