#include "app/ResultsWindow.h"

#include "app/DialogUnits.h"

#include <QApplication>
#include <QCheckBox>
#include <QGraphicsTextItem>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyleOptionButton>
#include <QTableWidget>
#include <QTest>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QStackedBarSeries>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

using namespace QtCharts;

namespace {

const cv::Size kPictureSize(640, 480);

// Corners on a grid with a small residual that grows with err, so that the
// residual picture has something to draw.
ViewResult view(const std::string& name, bool used, double err)
{
    ViewResult v;
    v.name = name;
    v.used = used;
    if (!used)
        return v;
    v.rms = err;
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 7; ++col) {
            const cv::Point2d corner(160 + 50 * col, 120 + 60 * row);
            v.measured.push_back(corner);
            v.projected.push_back(corner + cv::Point2d(err, -err));
        }
    return v;
}

// A Zhang result of a 640 x 480 camera with fx = fy = 600 and a little barrel
// distortion; the third of its six pictures was not used. Used errors sorted:
// 0.10 0.11 0.12 0.26 0.50, median 0.12, so 0.26 and 0.50 are marked.
CalibrationResult zhangResult()
{
    CalibrationResult r;
    r.method = kMethodZhang;
    r.imageSize = kPictureSize;
    r.rms = 0.21;
    r.parameterNames = {"fx", "fy", "cx", "cy", "k1", "k2", "p1", "p2"};
    r.parameters = {600.5, 601.25, 319.75, 240.125, -0.05, 0.01, 0.0005, -0.0002};
    r.stddev = {0.52, 0.61, 0.33, 0.29, 0.0012, 0.004, 2.1e-05, 1.9e-05};
    r.cameraMatrix = cv::Matx33d(600.5, 0, 319.75, 0, 601.25, 240.125, 0, 0, 1);
    r.zhangDistortion = cv::Vec4d(-0.05, 0.01, 0.0005, -0.0002);
    r.views = {view("a.png", true, 0.10), view("b.png", true, 0.50), view("c.png", false, 0),
               view("d.png", true, 0.12), view("e.png", true, 0.11), view("f.png", true, 0.26)};
    return r;
}

// The same camera through the FOV model after some steps, distortion held
// fixed (its deviation 0), with four used pictures and no marked one.
CalibrationResult fovResult(int steps = 120, double fx = 600.0)
{
    CalibrationResult r;
    r.method = kMethodFov;
    r.imageSize = kPictureSize;
    r.rms = 0.15;
    r.steps = steps;
    r.parameterNames = {"fx", "fy", "cx", "cy", "w"};
    r.parameters = {fx, 600.0, 320.0, 240.0, 0.0};
    r.stddev = {0.4, 0.45, 0.3, 0.31, 0.0};
    r.cameraMatrix = cv::Matx33d(fx, 0, 319.5, 0, 600.0, 239.5, 0, 0, 1);
    r.fovCamera.fx = fx / kPictureSize.width;
    r.fovCamera.fy = 600.0 / kPictureSize.height;
    r.fovCamera.cx = 0.5;
    r.fovCamera.cy = 0.5;
    r.fovCamera.w = 0.0;
    r.fovCamera.imageSize = cv::Vec2d(kPictureSize.width, kPictureSize.height);
    r.fovCamera.recompute();
    r.views = {view("a.png", true, 0.14), view("b.png", true, 0.16), view("c.png", false, 0),
               view("d.png", true, 0.15), view("e.png", false, 0), view("f.png", true, 0.13)};
    return r;
}

// A picture that tells views apart and shows whether it was remapped.
cv::Mat pictureOf(int viewIndex)
{
    cv::Mat picture(kPictureSize, CV_8UC3, cv::Scalar(40 * viewIndex, 90, 160));
    for (int x = 0; x < picture.cols; x += 40)
        cv::line(picture, {x, 0}, {x, picture.rows - 1}, cv::Scalar::all(255), 2);
    return picture;
}

bool samePicture(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// The window as its owner wires it, with what it asks for and shows recorded.
struct Harness {
    Harness()
    {
        window.selectView = [this](int method, int viewIndex) {
            selections.emplace_back(method, viewIndex);
            return gone ? cv::Mat() : pictureOf(viewIndex);
        };
        window.showPicture = [this](const cv::Mat& picture) { shown.push_back(picture.clone()); };
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        view = window.findChild<QChartView*>(QStringLiteral("errorChart"));
        EXPECT_NE(view, nullptr);
    }

    QStackedBarSeries* bars() const
    {
        return view->chart()->findChild<QStackedBarSeries*>(QStringLiteral("errorBars"));
    }
    QBarCategoryAxis* categories() const
    {
        return qobject_cast<QBarCategoryAxis*>(view->chart()->axes(Qt::Horizontal).value(0));
    }
    // Each bar's height, whichever of the two sets holds it.
    std::vector<double> heights() const
    {
        const QList<QBarSet*> sets = bars()->barSets();
        std::vector<double> values;
        for (int i = 0; i < sets[0]->count(); ++i)
            values.push_back(sets[0]->at(i) + sets[1]->at(i));
        return values;
    }
    std::vector<int> markedBars() const
    {
        QBarSet* marked = bars()->barSets()[1];
        std::vector<int> indices;
        for (int i = 0; i < marked->count(); ++i)
            if (marked->at(i) > 0)
                indices.push_back(i);
        return indices;
    }
    // Where bar i is drawn, halfway up, in the chart view's viewport.
    QPoint barPosition(int bar) const
    {
        QChart* chart = view->chart();
        const QPointF inChart = chart->mapToPosition(QPointF(bar, heights()[bar] / 2), bars());
        return view->mapFromScene(chart->mapToScene(inChart));
    }
    void clickBar(int bar) { QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, barPosition(bar)); }
    std::vector<std::vector<std::string>> table() const
    {
        auto* table = window.findChild<QTableWidget*>(QStringLiteral("parameterTable"));
        std::vector<std::vector<std::string>> rows;
        for (int r = 0; r < table->rowCount(); ++r) {
            rows.emplace_back();
            for (int c = 0; c < 3; ++c)
                rows.back().push_back(table->item(r, c)->text().toStdString());
        }
        return rows;
    }
    QString text(const char* labelName) const
    {
        return window.findChild<QLabel*>(QString::fromLatin1(labelName))->text();
    }
    bool visible(const char* name) const
    {
        return window.findChild<QWidget*>(QString::fromLatin1(name))->isVisibleTo(&window);
    }
    QCheckBox* undistorted() const { return window.findChild<QCheckBox*>(QStringLiteral("undistorted")); }

    CResultsWindow window;
    QChartView* view = nullptr;
    std::vector<std::pair<int, int>> selections;
    std::vector<cv::Mat> shown;
    bool gone = false;
};

}  // namespace

TEST(ResultsWindow, ErrorBarsAreTheUsedPicturesAndMarkThoseAboveTwiceTheMedian)
{
    struct Case {
        std::vector<double> errors;  // negative: a picture the method did not use
        double median;
        std::vector<int> markedViews;
    };
    const Case cases[] = {
        {{0.10, 0.50, -1, 0.12, 0.11, 0.26}, 0.12, {1, 5}},
        {{1.0, 2.0, 3.0, 10.0}, 2.5, {3}},          // even count: the mean of the middle two
        {{1.0, 1.0, 1.0, 2.0}, 1.0, {}},            // exactly twice is not above
        {{1.0, -1, 1.0, 2.01}, 1.0, {3}},           // unused pictures count for nothing
        {{0.3}, 0.3, {}},
        {{-1, -1}, kNotKnown, {}},
    };
    for (const Case& c : cases) {
        CalibrationResult result;
        std::vector<int> usedViews;
        for (size_t i = 0; i < c.errors.size(); ++i) {
            result.views.push_back(view("v" + std::to_string(i), c.errors[i] >= 0, c.errors[i]));
            if (c.errors[i] >= 0)
                usedViews.push_back(static_cast<int>(i));
        }
        double median = 0;
        const std::vector<ErrorBar> bars = errorBarsOf(result, &median);
        ASSERT_EQ(bars.size(), usedViews.size());
        std::vector<int> marked;
        for (size_t b = 0; b < bars.size(); ++b) {
            EXPECT_EQ(bars[b].viewIndex, usedViews[b]);
            EXPECT_EQ(bars[b].name, "v" + std::to_string(usedViews[b]));
            EXPECT_EQ(bars[b].rms, c.errors[usedViews[b]]);
            if (bars[b].marked)
                marked.push_back(bars[b].viewIndex);
        }
        EXPECT_EQ(marked, c.markedViews) << "median " << c.median;
        if (std::isnan(c.median))
            EXPECT_TRUE(std::isnan(median));
        else
            EXPECT_DOUBLE_EQ(median, c.median);
    }
}

TEST(ResultsWindow, ChartHasABarPerUsedPictureWithItsErrorNameAndMark)
{
    Harness h;
    QChart* chart = h.view->chart();
    QBarSet* firstSet = h.bars()->barSets()[0];

    h.window.setResult(zhangResult());
    EXPECT_EQ(h.heights(), (std::vector<double>{0.10, 0.50, 0.12, 0.11, 0.26}));
    EXPECT_EQ(h.categories()->categories(), (QStringList{"a.png", "b.png", "d.png", "e.png", "f.png"}));
    EXPECT_EQ(h.markedBars(), (std::vector<int>{1, 4}));
    EXPECT_TRUE(h.text("markedNote").contains("above twice the median"));
    EXPECT_TRUE(h.text("markedNote").endsWith("b.png, f.png")) << h.text("markedNote").toStdString();
    // The overall rms as a line across every bar.
    auto* line = chart->findChild<QLineSeries*>(QStringLiteral("rmsLine"));
    ASSERT_EQ(line->count(), 2);
    EXPECT_EQ(line->at(0).y(), 0.21);
    EXPECT_EQ(line->at(1).y(), 0.21);
    EXPECT_LE(line->at(0).x(), -0.5);
    EXPECT_GE(line->at(1).x(), 4.5);
    EXPECT_TRUE(h.window.findChild<QRadioButton*>(QStringLiteral("zhangButton"))->isEnabled());
    EXPECT_FALSE(h.window.findChild<QRadioButton*>(QStringLiteral("fovButton"))->isEnabled());

    // The first FOV result comes to the front; its later updates reuse the
    // same chart and sets.
    h.window.setResult(fovResult());
    EXPECT_TRUE(h.window.findChild<QRadioButton*>(QStringLiteral("fovButton"))->isChecked());
    EXPECT_EQ(h.heights(), (std::vector<double>{0.14, 0.16, 0.15, 0.13}));
    EXPECT_EQ(h.categories()->categories(), (QStringList{"a.png", "b.png", "d.png", "f.png"}));
    EXPECT_TRUE(h.markedBars().empty());
    EXPECT_TRUE(h.text("markedNote").contains("No picture")) << h.text("markedNote").toStdString();
    EXPECT_EQ(h.view->chart(), chart);
    EXPECT_EQ(h.bars()->barSets()[0], firstSet);

    // Back to Zhang by the person's choice, which later FOV updates keep.
    QTest::mouseClick(h.window.findChild<QRadioButton*>(QStringLiteral("zhangButton")), Qt::LeftButton);
    EXPECT_EQ(h.heights().size(), 5u);
    h.window.setResult(fovResult(130));
    EXPECT_EQ(h.heights().size(), 5u);
    EXPECT_EQ(h.window.result(kMethodFov).steps, 130);
}

TEST(ResultsWindow, ParameterTableShowsValuesAndDeviationsInTheResultUnits)
{
    Harness h;
    h.window.setResult(zhangResult());
    const std::vector<std::vector<std::string>> zhang = {
        {"fx", "600.500000", "±0.52"},      {"fy", "601.250000", "±0.61"},     {"cx", "319.750000", "±0.33"},
        {"cy", "240.125000", "±0.29"},      {"k1", "-0.050000", "±0.0012"},    {"k2", "0.010000", "±0.004"},
        {"p1", "0.000500", "±2.1e-05"},     {"p2", "-0.000200", "±1.9e-05"},   {"rms", "0.210000", ""},
    };
    EXPECT_EQ(h.table(), zhang);

    h.window.setResult(fovResult(250));
    const std::vector<std::vector<std::string>> fov = {
        {"fx", "600.000000", "±0.4"}, {"fy", "600.000000", "±0.45"}, {"cx", "320.000000", "±0.3"},
        {"cy", "240.000000", "±0.31"}, {"w", "0.000000", "fixed"},   {"rms", "0.150000", ""},
        {"steps", "250", ""},
    };
    EXPECT_EQ(h.table(), fov);
}

// Through the real calib functions for the pictures shown.
TEST(ResultsWindow, ClickingABarSelectsItsPictureAndShowsItsResiduals)
{
    Harness h;
    const CalibrationResult zhang = zhangResult();
    h.window.setResult(zhang);

    // Bar 2 is view 3: view 2 was not used.
    h.clickBar(2);
    ASSERT_EQ(h.selections, (std::vector<std::pair<int, int>>{{kMethodZhang, 3}}));
    ASSERT_EQ(h.shown.size(), 1u);
    EXPECT_TRUE(samePicture(h.shown.back(), residualPicture(pictureOf(3), zhang.views[3], 20)));
    EXPECT_TRUE(h.text("shownPicture").startsWith("d.png"));
    EXPECT_EQ(h.view->chart()->findChild<QScatterSeries*>(QStringLiteral("selectionMarker"))->count(), 1);

    // Another magnification redraws the same picture without asking again.
    h.window.findChild<QSpinBox*>(QStringLiteral("residualFactor"))->setValue(50);
    ASSERT_EQ(h.shown.size(), 2u);
    EXPECT_EQ(h.selections.size(), 1u);
    EXPECT_TRUE(samePicture(h.shown.back(), residualPicture(pictureOf(3), zhang.views[3], 50)));

    // The keyboard moves along the bars while the chart has the focus.
    QTest::keyClick(h.view, Qt::Key_Right);
    EXPECT_EQ(h.selections.back(), std::make_pair(int(kMethodZhang), 4));
    QTest::keyClick(h.view, Qt::Key_Home);
    EXPECT_EQ(h.selections.back(), std::make_pair(int(kMethodZhang), 0));
    QTest::keyClick(h.view, Qt::Key_Left);  // already the first
    EXPECT_EQ(h.selections.size(), 3u);

    // Gone from the owner's list: nothing is shown, and the window says so.
    h.gone = true;
    const size_t shownBefore = h.shown.size();
    h.clickBar(4);
    EXPECT_EQ(h.selections.back(), std::make_pair(int(kMethodZhang), 5));
    EXPECT_EQ(h.shown.size(), shownBefore);
    EXPECT_TRUE(h.text("shownPicture").contains("no longer")) << h.text("shownPicture").toStdString();
}

TEST(ResultsWindow, SelectionSurvivesUpdatesThatKeepItsPicture)
{
    Harness h;
    h.window.setResult(fovResult());
    h.clickBar(3);  // f.png, view 5
    ASSERT_EQ(h.selections.back(), std::make_pair(int(kMethodFov), 5));
    auto* marker = h.view->chart()->findChild<QScatterSeries*>(QStringLiteral("selectionMarker"));

    h.window.setResult(fovResult(121));
    ASSERT_EQ(marker->count(), 1);
    EXPECT_EQ(marker->at(0).x(), 3.0);
    const size_t shownBefore = h.shown.size();
    QTest::mouseClick(h.undistorted(), Qt::LeftButton);
    EXPECT_EQ(h.shown.size(), shownBefore + 1);

    // A result in which view 5 is another picture drops the selection.
    CalibrationResult renamed = fovResult(122);
    renamed.views[5].name = "g.png";
    h.window.setResult(renamed);
    EXPECT_EQ(marker->count(), 0);
    QTest::mouseClick(h.undistorted(), Qt::LeftButton);
    EXPECT_EQ(h.shown.size(), shownBefore + 1);
}

// Through the real calib functions for the pictures shown.
TEST(ResultsWindow, UndistortedBoxSwitchesWhatIsShown)
{
    for (const CalibrationResult& result : {zhangResult(), fovResult()}) {
        Harness h;
        h.window.setResult(result);
        h.clickBar(0);
        ASSERT_EQ(h.shown.size(), 1u);
        const cv::Mat residuals = h.shown.back();

        // Alt+U, as the mnemonic promises, ticks the box (after the short
        // press a mnemonic animates).
        QApplication::setActiveWindow(&h.window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&h.window));
        QTest::keyClick(&h.window, Qt::Key_U, Qt::AltModifier);
        for (int i = 0; i < 200 && !h.undistorted()->isChecked(); ++i)
            QTest::qWait(10);
        ASSERT_TRUE(h.undistorted()->isChecked());
        ASSERT_EQ(h.shown.size(), 2u);
        EXPECT_TRUE(samePicture(h.shown.back(), undistortedPicture(result, pictureOf(0))));
        EXPECT_FALSE(samePicture(h.shown.back(), residuals));
        EXPECT_TRUE(h.text("shownPicture").contains("undistorted"));

        QTest::mouseClick(h.undistorted(), Qt::LeftButton);
        ASSERT_EQ(h.shown.size(), 3u);
        EXPECT_TRUE(samePicture(h.shown.back(), residuals));
    }
}

// Through the real calib functions for the comparison.
TEST(ResultsWindow, BothResultsShowTheModelComparisonAndItsMap)
{
    Harness h;
    h.window.setResult(zhangResult());
    EXPECT_FALSE(h.visible("largestDifference"));
    EXPECT_FALSE(h.visible("differenceMapButton"));
    EXPECT_TRUE(h.visible("comparisonHint"));

    // The FOV model with another focal length, so that they differ by pixels.
    const CalibrationResult fov = fovResult(120, 606.0);
    h.window.setResult(fov);
    const ModelDifference expected = compareModels(zhangResult(), fov);
    EXPECT_TRUE(h.visible("largestDifference"));
    EXPECT_TRUE(h.visible("rmsDifference"));
    EXPECT_TRUE(h.visible("leftOut"));
    EXPECT_FALSE(h.visible("comparisonHint"));
    EXPECT_EQ(h.text("largestDifference"), QStringLiteral("Largest difference: %1 px").arg(expected.largest, 0, 'f', 4));
    EXPECT_EQ(h.text("rmsDifference"), QStringLiteral("RMS difference: %1 px").arg(expected.rms, 0, 'f', 4));
    EXPECT_EQ(h.text("leftOut"), QStringLiteral("Directions left out: %1 of %2")
                                     .arg(expected.leftOut)
                                     .arg(expected.compared + expected.leftOut));
    EXPECT_GT(expected.largest, 1.0);

    QTest::mouseClick(h.window.findChild<QPushButton*>(QStringLiteral("differenceMapButton")), Qt::LeftButton);
    ASSERT_EQ(h.shown.size(), 1u);
    EXPECT_TRUE(samePicture(h.shown.back(), differenceColourMap(expected)));

    // A changed result is compared again.
    const QString before = h.text("largestDifference");
    h.window.setResult(fovResult(121, 600.5));
    EXPECT_NE(h.text("largestDifference"), before);

    // Without FOV there is nothing to compare.
    CalibrationResult none;
    none.method = kMethodFov;
    h.window.setResult(none);
    EXPECT_FALSE(h.visible("largestDifference"));
    EXPECT_FALSE(h.visible("differenceMapButton"));
    EXPECT_FALSE(h.window.findChild<QRadioButton*>(QStringLiteral("fovButton"))->isEnabled());
}

TEST(ResultsWindow, ClearResultsEmptiesEverything)
{
    Harness h;
    h.window.setResult(zhangResult());
    h.window.setResult(fovResult());
    h.clickBar(1);
    h.window.clearResults();

    EXPECT_FALSE(h.window.result(kMethodZhang).valid());
    EXPECT_FALSE(h.window.result(kMethodFov).valid());
    EXPECT_TRUE(h.heights().empty());
    EXPECT_TRUE(h.categories()->categories().isEmpty());
    EXPECT_EQ(h.view->chart()->findChild<QLineSeries*>(QStringLiteral("rmsLine"))->count(), 0);
    EXPECT_EQ(h.view->chart()->findChild<QScatterSeries*>(QStringLiteral("selectionMarker"))->count(), 0);
    EXPECT_TRUE(h.table().empty());
    EXPECT_TRUE(h.text("markedNote").isEmpty());
    EXPECT_TRUE(h.text("shownPicture").isEmpty());
    EXPECT_FALSE(h.visible("largestDifference"));
    EXPECT_FALSE(h.window.findChild<QRadioButton*>(QStringLiteral("zhangButton"))->isEnabled());
    EXPECT_FALSE(h.window.findChild<QRadioButton*>(QStringLiteral("fovButton"))->isEnabled());

    // Nothing is left to select or redraw.
    const size_t shownBefore = h.shown.size();
    QTest::mouseClick(h.undistorted(), Qt::LeftButton);
    QTest::keyClick(h.view, Qt::Key_Right);
    EXPECT_EQ(h.shown.size(), shownBefore);
}

namespace {

// Where the style draws a control's text.
QRect textRoom(QWidget* widget)
{
    QStyleOptionButton option;
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        option.initFrom(button);
        option.text = button->text();
    }
    if (qobject_cast<QCheckBox*>(widget))
        return widget->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, widget);
    if (qobject_cast<QRadioButton*>(widget))
        return widget->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, widget);
    if (qobject_cast<QPushButton*>(widget))
        return widget->style()->subElementRect(QStyle::SE_PushButtonContents, &option, widget);
    return static_cast<QLabel*>(widget)->contentsRect();
}

QPoint centreOf(const DialogUnits& units, const ResultsLayoutRect& r)
{
    return toPixels(units, r.x, r.y, r.width, r.height).center();
}

}  // namespace

// tests/window/results.sh finds the bars and the check box from the window's
// size alone, with the dialog's font; every text has its room in that font.
TEST(ResultsWindow, FixedLayoutInTheOwnersFontPutsControlsWhereTheScriptClicks)
{
    QWidget owner;
    owner.setFont(chooseDialogFont(QApplication::font(), *QApplication::style()));
    CResultsWindow window(&owner);
    EXPECT_EQ(window.font(), owner.font());
    EXPECT_TRUE(window.isWindow());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Results"));
    EXPECT_EQ(window.windowModality(), Qt::NonModal);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // What the script does: units from the window's size.
    const DialogUnits units{window.width() / double(resultsLayout::kWidth),
                            window.height() / double(resultsLayout::kHeight)};
    const DialogUnits fromFont = dialogUnitsOf(window.font());
    EXPECT_NEAR(units.x, fromFont.x, 0.01);
    EXPECT_NEAR(units.y, fromFont.y, 0.01);

    for (int count : {1, 5, 12}) {
        CalibrationResult result = zhangResult();
        result.views.clear();
        for (int i = 0; i < count; ++i)
            result.views.push_back(view("p" + std::to_string(i) + ".png", true, 0.1 + 0.01 * i));
        window.setResult(result);
        auto* chartView = window.findChild<QChartView*>(QStringLiteral("errorChart"));
        QChart* chart = chartView->chart();
        auto* bars = chart->findChild<QStackedBarSeries*>(QStringLiteral("errorBars"));
        for (int i = 0; i < count; ++i) {
            const double x = resultsLayout::kChart.x + resultsLayout::kPlot.x +
                             (i + 0.5) * resultsLayout::kPlot.width / count;
            const QPoint drawn = chartView->mapTo(
                &window, chartView->mapFromScene(chart->mapToScene(chart->mapToPosition(QPointF(i, 0.0), bars))));
            EXPECT_NEAR(drawn.x(), x * units.x, 2.0) << i << " of " << count;
        }
        // A click at the scripted place, halfway up the plot, selects that bar.
        std::vector<int> selected;
        window.selectView = [&](int, int viewIndex) {
            selected.push_back(viewIndex);
            return cv::Mat();
        };
        const int last = count - 1;
        const QPoint atScript(int(((resultsLayout::kChart.x + resultsLayout::kPlot.x +
                                    (last + 0.5) * resultsLayout::kPlot.width / count) *
                                   units.x) + 0.5),
                              int(((resultsLayout::kChart.y + resultsLayout::kPlot.y +
                                    resultsLayout::kPlot.height / 2.0) *
                                   units.y) + 0.5));
        QTest::mouseClick(chartView->viewport(), Qt::LeftButton, Qt::NoModifier,
                          chartView->mapFrom(&window, atScript));
        EXPECT_EQ(selected, std::vector<int>{last}) << count;
    }
    const QPoint box = window.findChild<QCheckBox*>(QStringLiteral("undistorted"))->geometry().center();
    EXPECT_LE((box - centreOf(units, resultsLayout::kUndistorted)).manhattanLength(), 2);

    int measured = 0;
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        QString text;
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            text = button->text();
        else if (auto* label = qobject_cast<QLabel*>(widget); label && !label->wordWrap())
            text = label->text();
        text.remove(QLatin1Char('&'));
        if (text.isEmpty() || !widget->isVisibleTo(&window))
            continue;
        const QFontMetrics metrics = widget->fontMetrics();
        const QRect room = textRoom(widget);
        EXPECT_LE(metrics.horizontalAdvance(text), room.width()) << text.toStdString();
        EXPECT_LE(metrics.height(), room.height()) << text.toStdString();
        ++measured;
    }
    // The two method buttons, the factor's label, the check box, the chart's
    // caption and the shown picture's line (the comparison is hidden here).
    EXPECT_GE(measured, 6);
}

// A larger window is for the chart: it takes all the extra width and most of
// the extra height, its bars spread over the grown plot where a click finds
// them, the controls above it stay, and nothing comes to lie over another.
// The opening size is the smallest.
TEST(ResultsWindow, ChartGrowsWithTheWindowWhoseOpeningSizeIsTheSmallest)
{
    Harness h;
    h.window.setResult(zhangResult());  // five bars, the last one view 5
    const QSize smallest = h.window.size();
    const QRect chartAtOpening = h.view->geometry();
    const QRect boxAtOpening = h.undistorted()->geometry();
    const DialogUnits units = dialogUnitsOf(h.window.font());
    const QRect plotAtOpening = toPixels(units, resultsLayout::kChart.x + resultsLayout::kPlot.x,
                                         resultsLayout::kChart.y + resultsLayout::kPlot.y,
                                         resultsLayout::kPlot.width, resultsLayout::kPlot.height);

    for (const QSize extra : {QSize(300, 0), QSize(0, 240), QSize(300, 240), QSize(0, 0)}) {
        const std::string at = std::to_string(extra.width()) + " x " + std::to_string(extra.height()) + " more";
        h.window.resize(smallest + extra);
        QApplication::processEvents();
        ASSERT_EQ(h.window.size(), smallest + extra) << at;

        const int taller = h.view->height() - chartAtOpening.height();
        EXPECT_EQ(h.view->width(), chartAtOpening.width() + extra.width()) << at;
        EXPECT_GE(taller, extra.height() / 2) << at;
        const QRectF plot = h.view->chart()->plotArea();
        EXPECT_EQ(plot.size().toSize(), plotAtOpening.size() + QSize(extra.width(), taller)) << at;
        EXPECT_EQ(h.undistorted()->geometry(), boxAtOpening) << at;
        // The axes are laid out with the plot: the last name stands under its bar.
        const QGraphicsItem* lastName = nullptr;
        for (const QGraphicsItem* item : h.view->scene()->items())
            if (auto* text = dynamic_cast<const QGraphicsTextItem*>(item); text && text->toPlainText() == "f.png")
                lastName = text;
        ASSERT_NE(lastName, nullptr) << at;
        EXPECT_NEAR(lastName->sceneBoundingRect().center().x(), h.view->mapToScene(h.barPosition(4)).x(), 2.0)
            << at;

        const QList<QWidget*> controls = h.window.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        for (int i = 0; i < controls.size(); ++i) {
            EXPECT_TRUE(h.window.rect().contains(controls[i]->geometry()))
                << at << ": " << controls[i]->objectName().toStdString();
            for (int j = i + 1; j < controls.size(); ++j)
                EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry()))
                    << at << ": " << controls[i]->objectName().toStdString() << " and "
                    << controls[j]->objectName().toStdString();
        }

        // The last of the five columns of the plot as the layout grows it.
        const QPoint lastBar(plotAtOpening.x() + int(4.5 / 5 * (plotAtOpening.width() + extra.width())),
                             plotAtOpening.y() + plotAtOpening.height() / 2);
        QTest::mouseClick(h.view->viewport(), Qt::LeftButton, Qt::NoModifier, h.view->mapFrom(&h.window, lastBar));
        ASSERT_FALSE(h.selections.empty()) << at;
        EXPECT_EQ(h.selections.back().second, 5) << at;
        h.selections.clear();
    }

    h.window.resize(smallest - QSize(40, 40));
    QApplication::processEvents();
    EXPECT_EQ(h.window.size(), smallest);
}
