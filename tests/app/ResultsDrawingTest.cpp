#include "app/ResultsDrawing.h"

#include <gtest/gtest.h>

#include <cmath>

// Cells no model could compare are black; the others take the colour scale.
TEST(ResultsDrawing, DifferenceMapIsBlackWhereNothingWasCompared)
{
    ModelDifference difference;
    difference.map = cv::Mat(480, 640, CV_32F, cv::Scalar::all(0.5));
    difference.map(cv::Rect(0, 0, 8, 8)).setTo(std::nan(""));
    difference.largest = 0.5;
    difference.rms = 0.5;
    difference.compared = 80 * 60 - 1;
    difference.leftOut = 1;
    const cv::Mat colour = differenceColourMap(difference);
    ASSERT_EQ(colour.size(), cv::Size(640, 480));
    ASSERT_EQ(colour.type(), CV_8UC3);
    EXPECT_EQ(colour.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));
    EXPECT_NE(colour.at<cv::Vec3b>(240, 320), cv::Vec3b(0, 0, 0));
}

TEST(ResidualPicture, DrawsMeasuredProjectedAndTheMagnifiedResidual)
{
    const cv::Mat grey(200, 200, CV_8UC1, cv::Scalar::all(128));
    ViewResult view;
    view.used = true;
    view.measured = {cv::Point2d(60.0, 100.0)};
    view.projected = {cv::Point2d(60.0, 104.0)};
    const cv::Mat drawn = residualPicture(grey, view, 20.0);
    ASSERT_EQ(drawn.size(), grey.size());
    ASSERT_EQ(drawn.type(), CV_8UC3);
    auto greenest = [&](cv::Point at) {
        const cv::Vec3b p = drawn.at<cv::Vec3b>(at);
        return p[1] > p[0] + 40 && p[1] > p[2] + 40;
    };
    auto reddest = [&](cv::Point at) {
        const cv::Vec3b p = drawn.at<cv::Vec3b>(at);
        return p[2] > p[0] + 40 && p[2] > p[1] + 40;
    };
    // A small circle about each point, seen on its left.
    EXPECT_TRUE(greenest(cv::Point(57, 100))) << drawn.at<cv::Vec3b>(100, 57);
    EXPECT_TRUE(reddest(cv::Point(57, 104))) << drawn.at<cv::Vec3b>(104, 57);
    // The arrow runs from the measured corner 20 times the residual, downwards.
    for (int y : {120, 140, 170})
        EXPECT_NE(drawn.at<cv::Vec3b>(y, 60), cv::Vec3b(128, 128, 128)) << y;
    EXPECT_EQ(drawn.at<cv::Vec3b>(90, 60), cv::Vec3b(128, 128, 128));
    EXPECT_EQ(drawn.at<cv::Vec3b>(190, 60), cv::Vec3b(128, 128, 128));
    // The picture itself is not drawn on.
    EXPECT_EQ(cv::countNonZero(grey != 128), 0);
}

