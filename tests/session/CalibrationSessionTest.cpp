// What a calibration keeps between commands, driven as the window and
// orvelle-calibrate drive it: runs that a newer run or a new set make stale,
// trust that belongs to the parameters it was worked out for, and what
// closing would lose.
#include "session/CalibrationSession.h"

#include "tests/support/ChessboardRender.h"
#include "tests/support/FovBoardRender.h"

#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>

namespace {

const cv::Size kPictureSize(640, 480);

// count views of the 5 x 8 board through a pinhole lens with a little
// radial distortion, with their corners where the lens puts them, nudged
// by up to 0.2 px as a detector would.
CalibrationViews pinholeViews(int count, cv::Size size = kPictureSize)
{
    const ChessboardTarget target;
    const std::vector<cv::Point3d> board = boardInnerCorners(target);
    const cv::Matx33d camera(520.0, 0.0, 322.0, 0.0, 515.0, 238.0, 0.0, 0.0, 1.0);
    const std::vector<double> distortion = {-0.12, 0.05, 0.0, 0.0};
    CalibrationViews views;
    const std::vector<cv::Affine3d> poses = boardViewingPoses(target, count, 520.0, size, 7);
    for (std::size_t i = 0; i < poses.size(); ++i) {
        std::vector<cv::Point2d> truth;
        cv::projectPoints(board, cv::Vec3d(poses[i].rvec()), cv::Vec3d(poses[i].translation()), camera,
                          distortion, truth);
        views.add(foundEntry(cv::Mat(size, CV_8UC1, cv::Scalar(128)), perturbedCorners(truth, 0.2, i + 1)),
                  "view" + std::to_string(i) + ".png", static_cast<int>(i));
    }
    return views;
}

GridSetup boardSetup()
{
    GridSetup setup;
    setup.gridRows = 5;
    setup.gridCols = 8;
    return setup;
}

// Starts a Zhang run over views and keeps its fitted result, as both front
// ends do.
CalibrationResult fitAndKeep(CalibrationSession& session, const CalibrationViews& views, RunTicket& ticket,
                             std::shared_ptr<Calibrator>& inputs)
{
    ticket = session.start(kMethodZhang, boardSetup(), views.entries[0].picture, views);
    CornerFitJob job(session.calibrator(), views.names);
    const CalibrationResult result = job.run();
    session.keepResult(result, views.setIndexes);
    inputs = job.inputs();
    return result;
}

}  // namespace

TEST(CalibrationSession, ANewerRunOrANewSetLeavesAnOlderRunsWorkOut)
{
    Calibrator calibrator;
    CalibrationSession session(calibrator);
    const CalibrationViews views = pinholeViews(8);
    RunTicket first;
    std::shared_ptr<Calibrator> inputs;
    const CalibrationResult result = fitAndKeep(session, views, first, inputs);
    ASSERT_TRUE(calibrationSucceeded(result));
    EXPECT_TRUE(session.isCurrent(first));
    EXPECT_EQ(session.lastResultMethod(), kMethodZhang);
    EXPECT_EQ(session.resultViews(kMethodZhang), views.setIndexes);

    // An assessment begun for the first run ends after a second one started:
    // its trust is dropped.
    const CalibrationSession::Assessment late = session.beginAssessment(inputs, result);
    const RunTicket second = session.start(kMethodFov, boardSetup(), views.entries[0].picture, views);
    EXPECT_FALSE(session.isCurrent(first));
    EXPECT_FALSE(session.isNewestRun(first));
    EXPECT_TRUE(session.isCurrent(second));
    EXPECT_FALSE(session.keepAssessment(late, late.run()));
    EXPECT_EQ(session.trustOf(result), nullptr);

    // A new set: the run is still the newest, but no longer current, and the
    // old set's results, captures and unsaved text are gone.
    session.captured(3, true);
    session.resultShown(kMethodZhang);
    session.setReplaced();
    EXPECT_TRUE(session.isNewestRun(second));
    EXPECT_FALSE(session.isCurrent(second));
    EXPECT_FALSE(session.result(kMethodZhang).valid());
    EXPECT_TRUE(session.resultViews(kMethodZhang).empty());
    EXPECT_EQ(session.lastResultMethod(), -1);
    EXPECT_TRUE(session.unsavedCaptures().empty());
    EXPECT_EQ(session.unsavedCalibration("rms = 0.1"), -1);
}

TEST(CalibrationSession, TrustBelongsToTheParametersItWasWorkedOutFor)
{
    Calibrator calibrator;
    CalibrationSession session(calibrator);
    RunTicket ticket;
    std::shared_ptr<Calibrator> inputs;
    const CalibrationResult result = fitAndKeep(session, pinholeViews(8), ticket, inputs);
    ASSERT_TRUE(calibrationSucceeded(result));

    // A newer assessment of the same method cancels the older one.
    const CalibrationSession::Assessment older = session.beginAssessment(inputs, result);
    const CalibrationSession::Assessment assessment = session.beginAssessment(inputs, result);
    EXPECT_TRUE(*older.cancel);
    const CalibrationTrust trust = assessment.run();
    EXPECT_FALSE(session.keepAssessment(older, trust));
    ASSERT_TRUE(session.keepAssessment(assessment, trust));

    // The same figures the front end gets from assessing the calibrator itself.
    const CalibrationTrust direct = assessCalibration(*inputs, result);
    EXPECT_EQ(trust.warnings, direct.warnings);
    ASSERT_NE(session.trustOf(result), nullptr);
    EXPECT_EQ(session.exportSetup(result).trust, session.trustOf(result));
    std::vector<std::string> expected = calibrationWarnings(result);
    expected.insert(expected.end(), direct.warnings.begin(), direct.warnings.end());
    EXPECT_EQ(session.warningsOf(result), expected);
    EXPECT_EQ(session.exportSetup(result).gridCols, 8);

    // Another result of the method (other parameters) has no trust yet.
    CalibrationResult moved = result;
    moved.parameters[0] += 1.0;
    EXPECT_EQ(session.trustOf(moved), nullptr);
    EXPECT_EQ(session.warningsOf(moved), calibrationWarnings(moved));
    EXPECT_EQ(session.exportSetup(moved).trust, nullptr);
}

TEST(CalibrationSession, ACalibrationIsUnsavedUntilTheTextShownIsSaved)
{
    Calibrator calibrator;
    CalibrationSession session(calibrator);
    const std::string text = "rms = 0.120000\r\nfx = 520.000000";
    struct Case {
        const char* what;
        std::function<void()> step;
        std::string shown;
        int unsaved;
    };
    const Case cases[] = {
        {"nothing shown", [] {}, "", -1},
        {"a result shown", [&] { session.resultShown(kMethodRational); }, text, kMethodRational},
        {"a failure shown", [] {}, "failed!", -1},
        {"saved as another method", [&] { session.resultSaved(kMethodZhang, text); }, text, kMethodRational},
        {"saved", [&] { session.resultSaved(kMethodRational, text); }, text, -1},
        {"a new step's text", [] {}, text + "1", kMethodRational},
    };
    for (const Case& c : cases) {
        c.step();
        EXPECT_EQ(session.unsavedCalibration(c.shown), c.unsaved) << c.what;
    }
    session.captured(4, false);
    session.captured(7, true);
    session.captureSaved(4);
    EXPECT_EQ(session.unsavedCaptures(), (std::map<int, bool>{{7, true}}));
}

TEST(CalibrationSession, PicturesOfAnotherSizeAreRefusedBeforeAnythingIsTouched)
{
    CalibrationViews views = pinholeViews(3);
    const CalibrationViews larger = pinholeViews(2, cv::Size(800, 600));
    views.add(larger.entries[0], "big.png", 9);
    EXPECT_EQ(CalibrationSession::refusal(views.entries[0].picture, views),
              "Pictures of different sizes: 640 x 480 (first picture; 3 pictures), 800 x 600 (1 picture). "
              "Calibrating needs one size.");
    EXPECT_EQ(CalibrationSession::refusal(views.entries[0].picture, pinholeViews(3)), "");
    // One picture ends a run without a word.
    CalibrationViews one;
    one.add(larger.entries[0], "big.png", 0);
    EXPECT_EQ(CalibrationSession::refusal(views.entries[0].picture, one), "");
}

TEST(CornerFitJob, TheOwnFitIsFollowedAndStopsWhereItsCallerAsks)
{
    Calibrator calibrator;
    CalibrationSession session(calibrator);
    const CalibrationViews views = pinholeViews(6);
    session.start(kMethodZhang, boardSetup(), views.entries[0].picture, views);
    // The library fits this few to its end: nothing to follow.
    EXPECT_FALSE(CornerFitJob(calibrator, views.names).followable());

    // Above the library's limit the program's own fit runs, and the front
    // end's stop (Ctrl+C, or Stop through the session) ends it.
    calibrator.libraryFitMaxSets = 4;
    auto job = std::make_shared<CornerFitJob>(calibrator, views.names);
    ASSERT_TRUE(job->followable());
    session.followCornerFit(job);
    std::vector<int> seen;
    job->onIteration = [&](int iterations, double) {
        seen.push_back(iterations);
        return iterations == 2 && session.stopCornerFit();
    };
    const CalibrationResult result = job->run();
    EXPECT_EQ(result.stoppedAtIteration, 2);
    EXPECT_EQ(job->iterations(), 2);
    EXPECT_EQ(seen.back(), 2);
    EXPECT_FALSE(session.stopCornerFit()) << "asked once already";
    session.forgetCornerFit(job);
    EXPECT_FALSE(session.stopCornerFit()) << "nothing followed";
    // The fit ran on its own copy: the calibrator has no stop of its own.
    EXPECT_FALSE(calibrator.stopFit);
    EXPECT_EQ(job->inputs()->zhangCorners.size(), views.size());
}
