/*
 * Checks a calibration results window, and the functions that prepare its bars and trust lines,
 * against hand-made results whose numbers are known. A result goes in through setResult, and a
 * trust, where there is one, follows through setTrust. Clicks and keys then make the window ask
 * selectView for a picture and hand what it draws to showPicture; Harness records both sides of
 * that exchange. Expected pictures come from the same drawing and comparison functions the tests
 * include, so the tests check which data reaches the screen, not how it is painted. The window
 * must be shown and laid out before a bar is clicked, because click positions are read from the
 * live chart.
 */
#include "app/ResultsDrawing.h"
#include "app/ResultsWindow.h"

#include "app/DialogUnits.h"
#include "session/CalibrationCommand.h"
#include "tests/support/ChessboardRender.h"

#include <QApplication>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGraphicsTextItem>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardItemModel>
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
#include <QtCharts/QValueAxis>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace QtCharts;

namespace {

// One size for the cameras, the pictures handed out and the hand-made difference map. Changing it
// also means changing the numbers derived from it, such as the principal points near 320, 240 and
// the 30 x 40 grid in handTrust.
const cv::Size kPictureSize(640, 480);

// Corners on a grid with a small residual that grows with err, so that the
// residual picture has something to draw.
ViewResult view(const std::string& name, bool used, double err)
{
    // The grid has 4 x 7 = 28 corners, from (160, 120) to (460, 300), so it stays well inside a
    // 640 x 480 picture. outlierMarks relies on the count of 28, and so do the texts that say "of
    // 28 corners".
    ViewResult v;
    v.name = name;
    v.used = used;
    // An unused picture keeps only its name: no error, no corners. The err passed for it is
    // ignored, so callers may give 0 or a negative number.
    if (!used)
        return v;
    // The rms is set by hand and not computed from the corners: each projected corner is off by
    // err in both x and y, which is a distance of err times the square root of 2. Tests can
    // therefore compare bar heights with err exactly.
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
    // The same camera is written down twice, once as the parameter list the table shows and once
    // as cameraMatrix and distortion for the model functions. Nothing here ties the two together,
    // so a change to one has to be repeated in the other. The names, parameters and deviations are
    // parallel lists.
    CalibrationResult r;
    r.method = kMethodZhang;
    r.imageSize = kPictureSize;
    r.rms = 0.21;
    r.parameterNames = {"fx", "fy", "cx", "cy", "k1", "k2", "p1", "p2"};
    r.parameters = {600.5, 601.25, 319.75, 240.125, -0.05, 0.01, 0.0005, -0.0002};
    r.stddev = {0.52, 0.61, 0.33, 0.29, 0.0012, 0.004, 2.1e-05, 1.9e-05};
    r.cameraMatrix = cv::Matx33d(600.5, 0, 319.75, 0, 601.25, 240.125, 0, 0, 1);
    r.distortion = {-0.05, 0.01, 0.0005, -0.0002};
    // Leaving out c.png makes bar and view numbers differ from there on: bars 0 to 4 stand for
    // views 0, 1, 3, 4 and 5. A test that mixed the two up would then fail.
    r.views = {view("a.png", true, 0.10), view("b.png", true, 0.50), view("c.png", false, 0),
               view("d.png", true, 0.12), view("e.png", true, 0.11), view("f.png", true, 0.26)};
    return r;
}

// The same camera through the FOV model after some steps, distortion held
// fixed (its deviation 0), with four used pictures and no marked one.
CalibrationResult fovResult(int steps = 120, double fx = 600.0)
{
    // steps lets a test publish a later result of the same camera, and fx lets it publish a
    // different camera. The other values stay fixed, so any change seen on screen comes from the
    // argument that was varied.
    CalibrationResult r;
    r.method = kMethodFov;
    r.imageSize = kPictureSize;
    r.rms = 0.15;
    r.steps = steps;
    r.parameterNames = {"fx", "fy", "cx", "cy", "w"};
    r.parameters = {fx, 600.0, 320.0, 240.0, 0.0};
    r.stddev = {0.4, 0.45, 0.3, 0.31, 0.0};
    // The matrix has its centre at 319.5, 239.5, half a pixel below the 320, 240 in the parameter
    // list. The table is expected to show 320, so the test would notice if it read the matrix
    // instead.
    r.cameraMatrix = cv::Matx33d(fx, 0, 319.5, 0, 600.0, 239.5, 0, 0, 1);
    // The FOV camera holds its values as fractions of the picture size: 600 / 640 = 0.9375 for fx,
    // 600 / 480 = 1.25 for fy, and 0.5 for a centre in the middle.
    r.fovCamera.fx = fx / kPictureSize.width;
    r.fovCamera.fy = 600.0 / kPictureSize.height;
    r.fovCamera.cx = 0.5;
    r.fovCamera.cy = 0.5;
    r.fovCamera.w = 0.0;
    r.fovCamera.imageSize = cv::Vec2d(kPictureSize.width, kPictureSize.height);
    // Called last, once the focal lengths, centre, w and picture size are all in place.
    r.fovCamera.recompute();
    r.views = {view("a.png", true, 0.14), view("b.png", true, 0.16), view("c.png", false, 0),
               view("d.png", true, 0.15), view("e.png", false, 0), view("f.png", true, 0.13)};
    return r;
}

// zhangResult's camera and pictures through the rational or the fisheye
// model, bent by k1 (the first distortion term) and a little more.
CalibrationResult cornerModelResult(int method, double k1)
{
    // Starting from zhangResult keeps the camera matrix, the views and the rms, so that two
    // results made here differ only in method and distortion.
    CalibrationResult r = zhangResult();
    r.method = method;
    r.distortion = {0.0, 0.0, 0.0, 0.0};
    if (method == kMethodRational) {
        r.parameterNames = {"fx", "fy", "cx", "cy", "k1", "k2", "p1", "p2", "k3", "k4", "k5", "k6"};
        r.distortion = {k1, 0.01, 0.0005, -0.0002, 0.001, 0.02, 0.0, 0.0};
    } else if (method == kMethodDoubleSphere) {
        // A sphere ξ below the other: about as far from a pinhole as k1.
        r.parameterNames = {"fx", "fy", "cx", "cy", "xi", "alpha"};
        r.distortion = {k1, 0.0};
    } else {
        r.parameterNames = {"fx", "fy", "cx", "cy", "k1", "k2", "k3", "k4"};
        r.distortion = {k1, 0.002, -0.001, 0.0005};
    }
    // The list is rebuilt as the four camera values followed by the distortion, so its length has
    // to match the names chosen above: 4 + 8 = 12 for the rational model, 4 + 2 = 6 for the double
    // sphere, 4 + 4 = 8 for the fisheye.
    r.parameters = {600.5, 601.25, 319.75, 240.125};
    r.parameters.insert(r.parameters.end(), r.distortion.begin(), r.distortion.end());
    // Sized from the finished parameter list, so this has to come after the insertion. Every
    // deviation then reads "±0.01" in the table.
    r.stddev.assign(r.parameters.size(), 0.01);
    return r;
}

// A picture that tells views apart and shows whether it was remapped.
cv::Mat pictureOf(int viewIndex)
{
    // The blue value carries the view number: view 3 gets 120. The six views of the fixtures give
    // 0 to 200, so none reaches the limit of 255 and no two look alike.
    cv::Mat picture(kPictureSize, CV_8UC3, cv::Scalar(40 * viewIndex, 90, 160));
    // White lines every 40 pixels give the picture edges. On a flat colour, moving pixels about
    // would leave the inside of the picture unchanged and a remap could not be seen.
    for (int x = 0; x < picture.cols; x += 40)
        cv::line(picture, {x, 0}, {x, picture.rows - 1}, cv::Scalar::all(255), 2);
    return picture;
}

bool samePicture(const cv::Mat& a, const cv::Mat& b)
{
    // Size and type are compared first because cv::norm raises an error on pictures that do not
    // match; the short circuit keeps it from being reached. The largest absolute difference must
    // be 0, so a single differing channel value is enough to fail.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// The window as its owner wires it, with what it asks for and shows recorded.
struct Harness {
    // The callbacks are installed before the window is shown, so no request can go unrecorded. The
    // checks are EXPECT and not ASSERT because a constructor cannot use the return that ASSERT
    // needs.
    Harness()
    {
        window.selectView = [this](int method, int viewIndex) {
            selections.emplace_back(method, viewIndex);
            // An empty picture stands for one the owner no longer has. The request is recorded
            // before that, so a test can see that the window asked even though it got nothing.
            return gone ? cv::Mat() : pictureOf(viewIndex);
        };
        // Cloned because copies of a cv::Mat share their pixels: a later drawing into the same
        // buffer would otherwise change what was recorded earlier.
        window.showPicture = [this](const cv::Mat& picture) { shown.push_back(picture.clone()); };
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        view = window.findChild<QChartView*>(QStringLiteral("errorChart"));
        EXPECT_NE(view, nullptr);
    }

    QStackedBarSeries* bars() const
    {
        // Found by object name on each call, so the names given in the window are part of what
        // these tests depend on.
        return view->chart()->findChild<QStackedBarSeries*>(QStringLiteral("errorBars"));
    }
    QBarCategoryAxis* categories() const
    {
        // value(0) gives a null pointer when the chart has no horizontal axis, where indexing an
        // empty list would be an error.
        return qobject_cast<QBarCategoryAxis*>(view->chart()->axes(Qt::Horizontal).value(0));
    }
    // Each bar's height, whichever of the two sets holds it.
    std::vector<double> heights() const
    {
        // A bar's error stands in one of two stacked sets, the second being for marked bars, and
        // the other set holds 0 at that place. The sum is therefore the height: b.png is 0 + 0.50.
        // Both sets must have the same length.
        const QList<QBarSet*> sets = bars()->barSets();
        std::vector<double> values;
        for (int i = 0; i < sets[0]->count(); ++i)
            values.push_back(sets[0]->at(i) + sets[1]->at(i));
        return values;
    }
    std::vector<int> markedBars() const
    {
        // A value above 0 in the second set is what makes a bar marked. The numbers returned count
        // bars, not views, so f.png of zhangResult is 4 here although it is view 5.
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
        // A bar is centred on its own number along the category axis, so (bar, half its height)
        // lies inside it. The point then passes from the series to the chart, to the scene and to
        // the viewport. The bar must exist, and the window must have been laid out.
        QChart* chart = view->chart();
        const QPointF inChart = chart->mapToPosition(QPointF(bar, heights()[bar] / 2), bars());
        return view->mapFromScene(chart->mapToScene(inChart));
    }
    // The click goes to the viewport because a graphics view receives its mouse events there and
    // not on its outer frame.
    void clickBar(int bar) { QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, barPosition(bar)); }
    std::vector<std::vector<std::string>> table() const
    {
        // Reads three columns: name, value and deviation. Every cell needs an item, even where its
        // text is empty as in the deviation of the rms row, because the item is used without a
        // null check.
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
        // Asks whether the control itself is meant to show inside the window, regardless of
        // whether the window is on screen at that moment.
        return window.findChild<QWidget*>(QString::fromLatin1(name))->isVisibleTo(&window);
    }
    QCheckBox* undistorted() const { return window.findChild<QCheckBox*>(QStringLiteral("undistorted")); }
    QComboBox* chooser(const char* name) const { return window.findChild<QComboBox*>(QString::fromLatin1(name)); }
    // Whether the method chooser offers the method (its line is not grey).
    bool offered(int method) const
    {
        // findData gives -1 for a method that is not listed, and that counts as not offered. The
        // cast relies on the standard item model that a QComboBox creates for itself; a chooser
        // with another kind of model would need another test here.
        QComboBox* methods = chooser("methodChooser");
        const int index = methods->findData(method);
        return index >= 0 && static_cast<QStandardItemModel*>(methods->model())->item(index)->isEnabled();
    }
    // The methods a chooser lists, in its order.
    std::vector<int> listed(const char* name) const
    {
        // The method is read from each line's data, because a line's position need not be the
        // method's number.
        std::vector<int> methods;
        for (int index = 0; index < chooser(name)->count(); ++index)
            methods.push_back(chooser(name)->itemData(index).toInt());
        return methods;
    }
    // As a person picks: the list opened and the method's line clicked.
    void pick(const char* name, int method)
    {
        // Going through the popup sends the signals of a person's choice, including activated,
        // which setting the index from code does not send. The assertion leaves only this
        // function, so the calling test goes on after a failure.
        QComboBox* box = chooser(name);
        box->showPopup();
        QAbstractItemView* list = box->view();
        const QModelIndex line = list->model()->index(box->findData(method), 0);
        ASSERT_TRUE(line.isValid()) << name << " lists no " << method;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(line).center());
        // The open list would catch the next click or key, so the helper waits up to a second for
        // it to close.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !list->isVisible(); }, 1000)) << name << " stays open";
    }
    QPushButton* button(const char* name) const { return window.findChild<QPushButton*>(QString::fromLatin1(name)); }
    QString warnings() const
    {
        // The warnings stand in a text box, which text() cannot read because it looks for a
        // QLabel.
        return window.findChild<QPlainTextEdit*>(QStringLiteral("trustWarnings"))->toPlainText();
    }
    // The trust rows' lines, in TrustLines' order.
    std::vector<QString> trustTexts() const
    {
        std::vector<QString> texts;
        for (const char* name : {"outliers", "uncertaintyWorst", "uncertaintyDistance", "uncertaintyCorners",
                                 "halvesDifference", "halvesDisagreement"})
            texts.push_back(text(name));
        return texts;
    }
    // Clicks a map button and returns what it showed, if anything.
    cv::Mat clickMap(const char* name)
    {
        // The count before the click tells a new picture from an old one. A disabled button
        // ignores the click, so the result is an empty picture and not the last one shown.
        const size_t before = shown.size();
        QTest::mouseClick(button(name), Qt::LeftButton);
        return shown.size() > before ? shown.back() : cv::Mat();
    }

    CResultsWindow window;
    // Points into window, which owns the chart view; it is not deleted here.
    QChartView* view = nullptr;
    // Pairs of method and view number, in the order the window asked for them.
    std::vector<std::pair<int, int>> selections;
    std::vector<cv::Mat> shown;
    bool gone = false;
};

}  // namespace

// Checks errorBarsOf on its own, without a window. For 1, 2, 3 and 10 the median is (2 + 3) / 2 =
// 2.5 and the limit 5, so only the 10 is marked. With 1, 1 and 2.01 the limit is 2, and the marked
// picture is view 3 although it is the third bar, because view 1 was not used.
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
            // A negative error makes an unused view, so one list gives both the errors and the
            // gaps in the numbering.
            result.views.push_back(view("v" + std::to_string(i), c.errors[i] >= 0, c.errors[i]));
            if (c.errors[i] >= 0)
                usedViews.push_back(static_cast<int>(i));
        }
        // Starts at 0, which is not the expected answer when no picture was used, so the last case
        // shows that the function writes the unknown value itself.
        double median = 0;
        const std::vector<ErrorBar> bars = errorBarsOf(result, &median);
        // An assertion, because the loop below indexes usedViews by bar number and would run past
        // its end if there were more bars than used pictures.
        ASSERT_EQ(bars.size(), usedViews.size());
        std::vector<int> marked;
        for (size_t b = 0; b < bars.size(); ++b) {
            EXPECT_EQ(bars[b].viewIndex, usedViews[b]);
            EXPECT_EQ(bars[b].name, "v" + std::to_string(usedViews[b]));
            // Exact equality is right here: the error is passed on and not calculated.
            EXPECT_EQ(bars[b].rms, c.errors[usedViews[b]]);
            if (bars[b].marked)
                marked.push_back(bars[b].viewIndex);
        }
        EXPECT_EQ(marked, c.markedViews) << "median " << c.median;
        // Not-a-number never equals itself, so an unknown median needs its own check.
        if (std::isnan(c.median))
            EXPECT_TRUE(std::isnan(median));
        else
            EXPECT_DOUBLE_EQ(median, c.median);
    }
}

// Follows the chart through two methods. Zhang's five bars and FOV's four make it plain from the
// bar count alone which of the two is on screen.
TEST(ResultsWindow, ChartHasABarPerUsedPictureWithItsErrorNameAndMark)
{
    Harness h;
    QChart* chart = h.view->chart();
    // Taken before any result arrives, to be compared at the end with the set then in use. The
    // same address means the chart was updated in place.
    QBarSet* firstSet = h.bars()->barSets()[0];

    h.window.setResult(zhangResult());
    EXPECT_EQ(h.heights(), (std::vector<double>{0.10, 0.50, 0.12, 0.11, 0.26}));
    EXPECT_EQ(h.categories()->categories(), (QStringList{"a.png", "b.png", "d.png", "e.png", "f.png"}));
    // These are bar numbers: b.png is bar 1, and f.png, view 5, is bar 4 because c.png has no bar.
    EXPECT_EQ(h.markedBars(), (std::vector<int>{1, 4}));
    EXPECT_TRUE(h.text("markedNote").contains("above twice the median"));
    EXPECT_TRUE(h.text("markedNote").endsWith("b.png, f.png")) << h.text("markedNote").toStdString();
    // The overall rms as a line across every bar.
    auto* line = chart->findChild<QLineSeries*>(QStringLiteral("rmsLine"));
    ASSERT_EQ(line->count(), 2);
    EXPECT_EQ(line->at(0).y(), 0.21);
    EXPECT_EQ(line->at(1).y(), 0.21);
    // Bars are centred on 0 to 4 and each column is one unit wide, so a line across all five has
    // to run from -0.5 to 4.5 or further.
    EXPECT_LE(line->at(0).x(), -0.5);
    EXPECT_GE(line->at(1).x(), 4.5);
    EXPECT_TRUE(h.offered(kMethodZhang));
    EXPECT_FALSE(h.offered(kMethodFov));

    // The first FOV result comes to the front; its later updates reuse the
    // same chart and sets.
    h.window.setResult(fovResult());
    EXPECT_EQ(h.window.shownMethod(), kMethodFov);
    EXPECT_EQ(h.chooser("methodChooser")->currentText(), "FOV");
    EXPECT_EQ(h.heights(), (std::vector<double>{0.14, 0.16, 0.15, 0.13}));
    EXPECT_EQ(h.categories()->categories(), (QStringList{"a.png", "b.png", "d.png", "f.png"}));
    // FOV's errors 0.13, 0.14, 0.15 and 0.16 have the median 0.145, and none comes near twice
    // that, 0.29.
    EXPECT_TRUE(h.markedBars().empty());
    EXPECT_TRUE(h.text("markedNote").contains("No picture")) << h.text("markedNote").toStdString();
    EXPECT_EQ(h.view->chart(), chart);
    EXPECT_EQ(h.bars()->barSets()[0], firstSet);

    // Back to Zhang by the person's choice, which later FOV updates keep.
    h.pick("methodChooser", kMethodZhang);
    EXPECT_EQ(h.heights().size(), 5u);
    h.window.setResult(fovResult(130));
    // Still five bars, so Zhang stays in front. The next line shows that the hidden FOV result was
    // stored all the same.
    EXPECT_EQ(h.heights().size(), 5u);
    EXPECT_EQ(h.window.result(kMethodFov).steps, 130);
}

// Values have six decimals and deviations only the digits they need. A deviation of 0 reads
// "fixed", the rms has none, and the steps row appears for the FOV result, which sets a step
// count, and not for Zhang, which leaves it alone.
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
    // Follows one selection through a click, a new magnification, the keyboard and a picture that
    // has gone. The counts of selections and shown pictures are kept apart, because a redraw
    // should add to the second and not to the first.
    Harness h;
    const CalibrationResult zhang = zhangResult();
    h.window.setResult(zhang);

    // Bar 2 is view 3: view 2 was not used.
    h.clickBar(2);
    ASSERT_EQ(h.selections, (std::vector<std::pair<int, int>>{{kMethodZhang, 3}}));
    ASSERT_EQ(h.shown.size(), 1u);
    // The 20 is the magnification the window opens with. The expected picture is drawn from the
    // same view data, so a wrong view number or factor shows up as a different picture.
    EXPECT_TRUE(samePicture(h.shown.back(), residualPicture(pictureOf(3), zhang.views[3], 20)));
    EXPECT_TRUE(h.text("shownPicture").startsWith("d.png"));
    EXPECT_EQ(h.view->chart()->findChild<QScatterSeries*>(QStringLiteral("selectionMarker"))->count(), 1);

    // Another magnification redraws the same picture without asking again.
    h.window.findChild<QSpinBox*>(QStringLiteral("residualFactor"))->setValue(50);
    ASSERT_EQ(h.shown.size(), 2u);
    // Still one request: the window kept the picture it was given and only drew the residuals
    // again.
    EXPECT_EQ(h.selections.size(), 1u);
    EXPECT_TRUE(samePicture(h.shown.back(), residualPicture(pictureOf(3), zhang.views[3], 50)));

    // The keyboard moves along the bars while the chart has the focus.
    QTest::keyClick(h.view, Qt::Key_Right);
    // Bar 2 was selected, so Right goes to bar 3, which is view 4.
    EXPECT_EQ(h.selections.back(), std::make_pair(int(kMethodZhang), 4));
    QTest::keyClick(h.view, Qt::Key_Home);
    EXPECT_EQ(h.selections.back(), std::make_pair(int(kMethodZhang), 0));
    QTest::keyClick(h.view, Qt::Key_Left);  // already the first
    // The click, Right and Home make three requests. Left at the first bar adds none, so it
    // neither wraps round to the last bar nor asks for the same picture again.
    EXPECT_EQ(h.selections.size(), 3u);

    // Gone from the owner's list: nothing is shown, and the window says so.
    h.gone = true;
    // The window still asks for view 5, gets an empty picture and must not pass it on, so the
    // number of shown pictures stays the same.
    const size_t shownBefore = h.shown.size();
    h.clickBar(4);
    EXPECT_EQ(h.selections.back(), std::make_pair(int(kMethodZhang), 5));
    EXPECT_EQ(h.shown.size(), shownBefore);
    EXPECT_TRUE(h.text("shownPicture").contains("no longer")) << h.text("shownPicture").toStdString();
}

TEST(ResultsWindow, SelectionSurvivesUpdatesThatKeepItsPicture)
{
    // A selection belongs to a picture, known by its view number and name. Ticking the undistorted
    // box serves as the probe: it shows one more picture while something is selected and none
    // otherwise.
    Harness h;
    h.window.setResult(fovResult());
    h.clickBar(3);  // f.png, view 5
    ASSERT_EQ(h.selections.back(), std::make_pair(int(kMethodFov), 5));
    auto* marker = h.view->chart()->findChild<QScatterSeries*>(QStringLiteral("selectionMarker"));

    h.window.setResult(fovResult(121));
    ASSERT_EQ(marker->count(), 1);
    // The marker stands at the bar's number, 3, while the selected view is 5.
    EXPECT_EQ(marker->at(0).x(), 3.0);
    const size_t shownBefore = h.shown.size();
    QTest::mouseClick(h.undistorted(), Qt::LeftButton);
    EXPECT_EQ(h.shown.size(), shownBefore + 1);

    // A result in which view 5 is another picture drops the selection.
    CalibrationResult renamed = fovResult(122);
    // The number 5 still exists and is still used, so only the name tells that it is no longer the
    // selected picture.
    renamed.views[5].name = "g.png";
    h.window.setResult(renamed);
    EXPECT_EQ(marker->count(), 0);
    QTest::mouseClick(h.undistorted(), Qt::LeftButton);
    EXPECT_EQ(h.shown.size(), shownBefore + 1);
}

// Through the real calib functions for the pictures shown.
TEST(ResultsWindow, UndistortedBoxSwitchesWhatIsShown)
{
    // Both kinds of model are tried, each in a new window so that no selection or tick carries
    // over.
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
        // Waits up to 200 x 10 ms, two seconds, and stops as soon as the box is ticked.
        for (int i = 0; i < 200 && !h.undistorted()->isChecked(); ++i)
            QTest::qWait(10);
        ASSERT_TRUE(h.undistorted()->isChecked());
        ASSERT_EQ(h.shown.size(), 2u);
        EXPECT_TRUE(samePicture(h.shown.back(), undistortedPicture(result, pictureOf(0))));
        // The undistorted picture must also differ from the residuals, otherwise a box that
        // changed nothing could go unnoticed.
        EXPECT_FALSE(samePicture(h.shown.back(), residuals));
        EXPECT_TRUE(h.text("shownPicture").contains("undistorted"));

        QTest::mouseClick(h.undistorted(), Qt::LeftButton);
        ASSERT_EQ(h.shown.size(), 3u);
        // Unticking brings back exactly the first drawing, so switching leaves no trace in the
        // picture the window keeps.
        EXPECT_TRUE(samePicture(h.shown.back(), residuals));
    }
}

// Through the real calib functions for the comparison.
TEST(ResultsWindow, BothResultsShowTheModelComparisonAndItsMap)
{
    // One result alone gives a hint in place of the figures. The second brings the figures and the
    // map button, and taking it away removes them again.
    Harness h;
    h.window.setResult(zhangResult());
    EXPECT_FALSE(h.visible("largestDifference"));
    EXPECT_FALSE(h.visible("differenceMapButton"));
    EXPECT_TRUE(h.visible("comparisonHint"));

    // The FOV model with another focal length, so that they differ by pixels.
    const CalibrationResult fov = fovResult(120, 606.0);
    h.window.setResult(fov);
    // Computed here with the function from the application, so the labels are checked against
    // figures for exactly this pair.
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
    // Makes sure there is something to see. The focal lengths 600.5 and 606 alone part the models
    // by about 320 x 5.5 / 600.5 = 2.9 pixels at the side of the picture.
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
    // A result with nothing but its method set is not valid, and publishing it withdraws that
    // method's earlier result.
    none.method = kMethodFov;
    h.window.setResult(none);
    EXPECT_FALSE(h.visible("largestDifference"));
    EXPECT_FALSE(h.visible("differenceMapButton"));
    EXPECT_FALSE(h.offered(kMethodFov));
}

TEST(ResultsWindow, ClearResultsEmptiesEverything)
{
    // Two results and a selection are put in first, so that there is something of each kind to
    // clear. The chart's series must still exist afterwards, only empty.
    Harness h;
    h.window.setResult(zhangResult());
    h.window.setResult(fovResult());
    h.clickBar(1);
    h.window.clearResults();

    // Asking for a method without a result gives an invalid result, so a caller can test it in
    // place of handling an error.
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
    for (int method = 0; method < kMethodCount; ++method)
        EXPECT_FALSE(h.offered(method)) << method;
    EXPECT_TRUE(h.listed("compareWith").empty());

    // Nothing is left to select or redraw.
    const size_t shownBefore = h.shown.size();
    // With no selection and no bars, neither the box nor the arrow key may bring up a picture.
    QTest::mouseClick(h.undistorted(), Qt::LeftButton);
    QTest::keyClick(h.view, Qt::Key_Right);
    EXPECT_EQ(h.shown.size(), shownBefore);
}

namespace {

// Where the style draws a control's text.
QRect textRoom(QWidget* widget)
{
    // The style needs the button's state, size and text to work out the room left beside a tick
    // mark or inside a frame. The widget must be a check box, a radio button, a push button or a
    // label: the last line casts to a label without asking.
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
    // Turns a rectangle in dialog units into pixels, which depend on the font, and takes its
    // middle.
    return toPixels(units, r.x, r.y, r.width, r.height).center();
}

}  // namespace

// tests/window/results.sh finds the bars and the check box from the window's
// size alone, with the dialog's font; every text has its room in that font.
TEST(ResultsWindow, FixedLayoutInTheOwnersFontPutsControlsWhereTheScriptClicks)
{
    // Declared before the window so that it is destroyed after it; the window has then already
    // left its parent, and neither is deleted twice.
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

    // One, five and twelve bars divide the same plot into columns of different width. The middle
    // of column i is (i + 0.5) / count of the way across: for the last of five that is 4.5 / 5 =
    // 0.9.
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
            // Takes the foot of bar i, at height 0, through series, chart, scene and viewport to
            // the window, where it can be compared with the place worked out from the layout.
            const QPoint drawn = chartView->mapTo(
                &window, chartView->mapFromScene(chart->mapToScene(chart->mapToPosition(QPointF(i, 0.0), bars))));
            EXPECT_NEAR(drawn.x(), x * units.x, 2.0) << i << " of " << count;
        }
        // A click at the scripted place, halfway up the plot, selects that bar.
        std::vector<int> selected;
        // The empty picture leaves the window nothing to show, which matters because no
        // showPicture is set for this window.
        window.selectView = [&](int, int viewIndex) {
            selected.push_back(viewIndex);
            return cv::Mat();
        };
        const int last = count - 1;
        // Adding 0.5 before the cut to a whole number rounds to the nearest pixel. The height is
        // half the plot's and not half the bar's, so the click must find its bar whatever that
        // bar's error is.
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

    // Counts the texts that were really measured, so that the loop cannot pass by finding none.
    int measured = 0;
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        QString text;
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            text = button->text();
        else if (auto* label = qobject_cast<QLabel*>(widget); label && !label->wordWrap())
            text = label->text();
        // The ampersand marks the shortcut letter and is not drawn, so it must not count towards
        // the width.
        text.remove(QLatin1Char('&'));
        if (text.isEmpty() || !widget->isVisibleTo(&window))
            continue;
        const QFontMetrics metrics = widget->fontMetrics();
        const QRect room = textRoom(widget);
        EXPECT_LE(metrics.horizontalAdvance(text), room.width()) << text.toStdString();
        EXPECT_LE(metrics.height(), room.height()) << text.toStdString();
        ++measured;
    }
    // The method chooser's label, the factor's label, the check box, the
    // chart's caption, the shown picture's line and the Save button (the
    // comparison's figures are hidden here).
    EXPECT_GE(measured, 6);
}

// A larger window is for the chart: it takes all the extra width and most of
// the extra height, its bars spread over the grown plot where a click finds
// them, the controls above it stay, and nothing comes to lie over another.
// The opening size is the smallest.
TEST(ResultsWindow, ChartGrowsWithTheWindowWhoseOpeningSizeIsTheSmallest)
{
    // The expected places come from the opening geometry plus the extra size, so the test
    // describes how the layout grows and does not just repeat what it finds.
    Harness h;
    h.window.setResult(zhangResult());  // five bars, the last one view 5
    const QSize smallest = h.window.size();
    const QRect chartAtOpening = h.view->geometry();
    const QRect boxAtOpening = h.undistorted()->geometry();
    const DialogUnits units = dialogUnitsOf(h.window.font());
    const QRect plotAtOpening = toPixels(units, resultsLayout::kChart.x + resultsLayout::kPlot.x,
                                         resultsLayout::kChart.y + resultsLayout::kPlot.y,
                                         resultsLayout::kPlot.width, resultsLayout::kPlot.height);

    // Grows in width, in height and in both, and then returns to no extra at all, which shows that
    // the layout also shrinks back to where it began.
    for (const QSize extra : {QSize(300, 0), QSize(0, 240), QSize(300, 240), QSize(0, 0)}) {
        const std::string at = std::to_string(extra.width()) + " x " + std::to_string(extra.height()) + " more";
        h.window.resize(smallest + extra);
        // Lets the resize and the layout work it causes finish before any geometry is read.
        QApplication::processEvents();
        ASSERT_EQ(h.window.size(), smallest + extra) << at;

        // The height the chart gained. It may be less than the window gained, since the rows below
        // can take a share, but for 240 more pixels it must be at least 120.
        const int taller = h.view->height() - chartAtOpening.height();
        EXPECT_EQ(h.view->width(), chartAtOpening.width() + extra.width()) << at;
        EXPECT_GE(taller, extra.height() / 2) << at;
        const QRectF plot = h.view->chart()->plotArea();
        EXPECT_EQ(plot.size().toSize(), plotAtOpening.size() + QSize(extra.width(), taller)) << at;
        EXPECT_EQ(h.undistorted()->geometry(), boxAtOpening) << at;
        // The axes are laid out with the plot: the last name stands under its bar.
        const QGraphicsItem* lastName = nullptr;
        // The axis names are text items in the scene, so the only way to one is by its text. f.png
        // names the last bar, where an axis left at its old width would be furthest off.
        for (const QGraphicsItem* item : h.view->scene()->items())
            if (auto* text = dynamic_cast<const QGraphicsTextItem*>(item); text && text->toPlainText() == "f.png")
                lastName = text;
        ASSERT_NE(lastName, nullptr) << at;
        EXPECT_NEAR(lastName->sceneBoundingRect().center().x(), h.view->mapToScene(h.barPosition(4)).x(), 2.0)
            << at;

        // Only direct children are compared, since a nested widget is meant to lie over its
        // parent. Hidden controls are in the list too, so they have to keep clear of the others as
        // well.
        const QList<QWidget*> controls = h.window.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        for (int i = 0; i < controls.size(); ++i) {
            EXPECT_TRUE(h.window.rect().contains(controls[i]->geometry()))
                << at << ": " << controls[i]->objectName().toStdString();
            // Starting at i + 1 takes each pair once and never compares a control with itself.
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
        // Cleared so that the next size has to produce its own selection and cannot pass on this
        // one.
        h.selections.clear();
    }

    // A widget does not become smaller than its minimum size, so asking for 40 pixels less must
    // leave the opening size.
    h.window.resize(smallest - QSize(40, 40));
    QApplication::processEvents();
    EXPECT_EQ(h.window.size(), smallest);
}

namespace {

std::vector<bool> outlierMarks(std::initializer_list<int> corners)
{
    // One mark for each of the 28 corners that view makes, counted row by row with seven to a row:
    // corner 9 is the third of the second row. Numbers must stay below 28.
    std::vector<bool> marks(28, false);
    for (int corner : corners)
        marks[corner] = true;
    return marks;
}

// zhangResult with three corners left out: two of b.png (view 1, bar 1) and
// one of f.png (view 5, bar 4).
CalibrationResult zhangWithOutliers()
{
    // Only the marks are added; the errors stay as they were, so bars and medians are the same as
    // for zhangResult.
    CalibrationResult r = zhangResult();
    r.views[1].outlier = outlierMarks({2, 9});
    r.views[5].outlier = outlierMarks({20});
    return r;
}

// A trust with every part known, in numbers whose rounding is not a tie.
CalibrationTrust handTrust()
{
    CalibrationTrust trust;
    ProjectionUncertainty& uncertainty = trust.uncertainty;
    uncertainty.step = 16;
    // One value for every 16 pixels: 480 / 16 = 30 rows and 640 / 16 = 40 columns.
    uncertainty.values.create(30, 40, CV_64F);
    for (int r = 0; r < uncertainty.values.rows; ++r)
        for (int c = 0; c < uncertainty.values.cols; ++c)
            uncertainty.values.at<double>(r, c) = 0.05 + 0.02 * c - 0.01 * r;
    // The figures are set by hand and not taken from the map, whose top-right value is 0.05 + 0.02
    // x 39 = 0.83. A text that reads 0.813 must therefore come from this field.
    uncertainty.worst = 0.8127;
    uncertainty.worstAt = cv::Point2d(638.6, 0.2);
    // The order is top left, top right, bottom left, bottom right, as the corner line writes them.
    uncertainty.corners[0] = 0.25;
    uncertainty.corners[1] = 0.8127;
    uncertainty.corners[2] = 0.0625;  // corners[3] not known
    uncertainty.distance = 523.44;

    ModelDifference& difference = trust.crossValidation.difference;
    difference.map = cv::Mat(kPictureSize, CV_32F);
    // A slope across the picture, so that the colours vary and the map cannot be mistaken for a
    // flat one or for the uncertainty map.
    for (int r = 0; r < difference.map.rows; ++r)
        for (int c = 0; c < difference.map.cols; ++c)
            difference.map.at<float>(r, c) = 0.0005f * static_cast<float>(c + r);
    // Not-a-number marks a place where the models were not compared, in keeping with the one
    // direction counted as left out below.
    difference.map.at<float>(10, 10) = std::numeric_limits<float>::quiet_NaN();
    difference.largest = 0.31416;
    difference.rms = 0.125;
    // With the one left out this makes 4800 directions, or 80 x 60.
    difference.compared = 4799;
    difference.leftOut = 1;
    trust.crossValidation.disagreement = 1.2345;
    trust.warnings = {"the calibration is uncertain near the top-right corner: add pictures with the board there"};
    return trust;
}

}  // namespace

TEST(ResultsWindow, TrustLinesSayEachPartOrThatItIsWorkedOutOrUnknown)
{
    // trustLinesOf is given a result and a pointer to a trust, and the cases keep three states
    // apart: a null pointer means the work is still going on, an empty trust means it ended
    // without figures, and an invalid result gives blank lines even beside a full trust.
    const CalibrationTrust full = handTrust();
    const CalibrationTrust nothingComputed;  // too few pictures to split, no covariance
    CalibrationTrust fovTrust = handTrust();
    // Only the worst figure is taken away and the map is left in place, so the line shows a dash
    // while the map is still offered.
    fovTrust.uncertainty.worst = kNotKnown;
    fovTrust.uncertainty.distance = 12.345;
    fovTrust.crossValidation.disagreement = kNotKnown;
    fovTrust.warnings.push_back(
        "the fov model does not fit this lens: its residuals are structured; try Calibrate (Zhang)");
    CalibrationResult oneOutlier = fovResult();
    // A single corner in a single picture checks the wording without the plural.
    oneOutlier.views[3].outlier = outlierMarks({0});

    struct Case {
        const char* what;
        CalibrationResult result;
        const CalibrationTrust* trust;
        std::vector<QString> lines;  // outliers, the uncertainty's three, the halves' two
        bool uncertaintyMap, halvesMap;
        QString warnings;
    };
    const Case cases[] = {
        {"no result", CalibrationResult(), &full, {"", "", "", "", "", ""}, false, false, ""},
        {"being worked out",
         zhangWithOutliers(),
         nullptr,
         {"3 corners in 2 pictures (squares above their bars)", "Working out...", "", "", "Working out...", ""},
         false,
         false,
         ""},
        {"all known",
         zhangWithOutliers(),
         &full,
         {"3 corners in 2 pictures (squares above their bars)", "Worst 0.813 px at (639, 0)",
          "At 523.4 mm from the camera", "Corners: top 0.25, 0.813; bottom 0.0625, – px",
          "Largest 0.314 px, rms 0.125 px", "Disagreement 1.23 (about 1 if it fits)"},
         true,
         true,
         "Warning: the calibration is uncertain near the top-right corner: add pictures with the board there"},
        {"fov, in squares, with values unknown",
         oneOutlier,
         &fovTrust,
         {"1 corner in 1 picture (squares above their bars)", "Worst –", "At 12.3 squares from the camera",
          "Corners: top 0.25, 0.813; bottom 0.0625, – px", "Largest 0.314 px, rms 0.125 px",
          "Disagreement – (about 1 if it fits)"},
         true,
         true,
         "Warning: the calibration is uncertain near the top-right corner: add pictures with the board there\n"
         "Warning: the fov model does not fit this lens: its residuals are structured; try Calibrate (Zhang)"},
        {"nothing could be computed", zhangResult(), &nothingComputed, {"none", "–", "", "", "–", ""}, false, false,
         "No warnings."},
    };
    for (const Case& c : cases) {
        const TrustLines lines = trustLinesOf(c.result, c.trust);
        // Must follow the order of Case::lines, since the two lists are compared place by place.
        const std::vector<QString> got = {lines.outliers, lines.worst,  lines.distance,
                                          lines.corners,  lines.halves, lines.disagreement};
        EXPECT_EQ(got, c.lines) << c.what;
        EXPECT_EQ(lines.haveUncertaintyMap, c.uncertaintyMap) << c.what;
        EXPECT_EQ(lines.haveHalvesMap, c.halvesMap) << c.what;
        EXPECT_EQ(lines.warnings, c.warnings) << c.what;
    }
}

// Through the real calib functions for the maps.
TEST(ResultsWindow, TrustComesAfterTheResultAndIsForgottenWithItsParameters)
{
    // Takes a trust through its life: awaited, shown, kept when only other parts of the result
    // change, dropped when the parameters change, and held separately for each method.
    Harness h;
    const CalibrationResult zhang = zhangWithOutliers();
    h.window.setResult(zhang);
    EXPECT_EQ(h.text("uncertaintyWorst"), QStringLiteral("Working out..."));
    EXPECT_EQ(h.text("halvesDifference"), QStringLiteral("Working out..."));
    EXPECT_FALSE(h.button("uncertaintyMapButton")->isEnabled());
    EXPECT_FALSE(h.button("halvesMapButton")->isEnabled());
    EXPECT_FALSE(h.window.trustKnown(kMethodZhang));
    // Kept as the pattern for the waiting state. It includes the outlier line, which is known at
    // once because it comes from the result and not from the trust.
    const std::vector<QString> workingOut = h.trustTexts();

    const CalibrationTrust trust = handTrust();
    h.window.setTrust(kMethodZhang, trust);
    const std::vector<QString> known = h.trustTexts();
    EXPECT_EQ(known, (std::vector<QString>{"3 corners in 2 pictures (squares above their bars)",
                                           "Worst 0.813 px at (639, 0)", "At 523.4 mm from the camera",
                                           "Corners: top 0.25, 0.813; bottom 0.0625, – px",
                                           "Largest 0.314 px, rms 0.125 px",
                                           "Disagreement 1.23 (about 1 if it fits)"}));
    EXPECT_EQ(h.warnings(), QString::fromStdString("Warning: " + trust.warnings[0]));

    // Each button hands "image" its own map, of the picture's size.
    const cv::Mat uncertaintyMap = h.clickMap("uncertaintyMapButton");
    EXPECT_EQ(uncertaintyMap.size(), kPictureSize);
    EXPECT_TRUE(samePicture(uncertaintyMap, uncertaintyColourMap(trust.uncertainty, kPictureSize)));
    const cv::Mat halvesMap = h.clickMap("halvesMapButton");
    EXPECT_TRUE(samePicture(halvesMap, differenceColourMap(trust.crossValidation.difference)));
    EXPECT_FALSE(samePicture(halvesMap, uncertaintyMap));

    // Republished with the same parameters (another step count, as the FOV
    // loop does once settled): the trust stays.
    CalibrationResult republished = zhang;
    // Only one picture's error changes. The parameters are equal to those the trust was worked out
    // for, and that is what decides whether it stays.
    republished.views[0].rms = 0.105;
    h.window.setResult(republished);
    EXPECT_EQ(h.trustTexts(), known);

    // New parameters: it is worked out again, and nothing stale is offered.
    CalibrationResult refitted = zhang;
    // Half a pixel on fx is enough: the known figures and the warnings must go, and the map
    // buttons must stop giving the old maps.
    refitted.parameters[0] += 0.5;
    h.window.setResult(refitted);
    EXPECT_EQ(h.trustTexts(), workingOut);
    EXPECT_TRUE(h.warnings().isEmpty());
    EXPECT_FALSE(h.button("uncertaintyMapButton")->isEnabled());
    EXPECT_TRUE(h.clickMap("halvesMapButton").empty());
    EXPECT_FALSE(h.window.trustKnown(kMethodZhang));

    // Each method shows its own: FOV's comes while Zhang's is being worked out.
    h.window.setTrust(kMethodZhang, trust);
    h.window.setResult(fovResult());
    EXPECT_EQ(h.text("uncertaintyWorst"), QStringLiteral("Working out..."));
    EXPECT_EQ(h.text("outliers"), QStringLiteral("none"));
    CalibrationTrust fovTrust = handTrust();
    fovTrust.uncertainty.distance = 12.345;
    fovTrust.warnings.clear();
    h.window.setTrust(kMethodFov, fovTrust);
    EXPECT_EQ(h.text("uncertaintyDistance"), QStringLiteral("At 12.3 squares from the camera"));
    EXPECT_EQ(h.warnings(), QStringLiteral("No warnings."));
    // Zhang's trust was set while its result was in front, and must still be there after FOV has
    // been shown with its own.
    h.pick("methodChooser", kMethodZhang);
    EXPECT_EQ(h.trustTexts(), known);

    h.window.clearResults();
    for (const QString& line : h.trustTexts())
        EXPECT_TRUE(line.isEmpty()) << line.toStdString();
    EXPECT_TRUE(h.warnings().isEmpty());
    EXPECT_FALSE(h.window.trustKnown(kMethodZhang));
    EXPECT_FALSE(h.window.trustKnown(kMethodFov));
}

TEST(ResultsWindow, PicturesWithOutliersAreMarkedInTheChartAndSayHowManyWhenShown)
{
    Harness h;
    // Two corners in b.png and one in f.png, so the texts for several, one and no outliers can all
    // be reached by clicking bars.
    const CalibrationResult zhang = zhangWithOutliers();
    h.window.setResult(zhang);

    std::vector<int> outliers;
    for (const ErrorBar& bar : errorBarsOf(zhang))
        outliers.push_back(bar.outliers);
    EXPECT_EQ(outliers, (std::vector<int>{0, 2, 0, 0, 1}));

    // A square above the bars of b.png and f.png, inside the plot.
    auto* squares = h.view->chart()->findChild<QScatterSeries*>(QStringLiteral("outlierMarkers"));
    ASSERT_NE(squares, nullptr);
    ASSERT_EQ(squares->count(), 2);
    // The upper end of the error axis. A square must stand above its bar and below this value,
    // otherwise it would cover the bar or fall outside the plot.
    const double top = static_cast<QValueAxis*>(h.view->chart()->axes(Qt::Vertical).value(0))->max();
    const std::pair<int, double> expected[] = {{1, 0.50}, {4, 0.26}};
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(squares->at(k).x(), expected[k].first);
        EXPECT_GT(squares->at(k).y(), expected[k].second);
        EXPECT_LT(squares->at(k).y(), top);
    }

    struct Case {
        int bar;
        const char* says;
    };
    for (const Case& c : {Case{1, "b.png, residuals × 20; 2 of 28 corners are outliers"},
                          Case{4, "f.png, residuals × 20; 1 of 28 corners is an outlier"},
                          Case{0, "a.png, residuals × 20; no outliers"}}) {
        h.clickBar(c.bar);
        // Read as UTF-8 because the multiplication sign takes more than one byte there.
        EXPECT_EQ(h.text("shownPicture"), QString::fromUtf8(c.says));
    }
    QTest::mouseClick(h.undistorted(), Qt::LeftButton);
    h.clickBar(1);
    // The box changes the first half of the line only; the outliers are still counted.
    EXPECT_EQ(h.text("shownPicture"), QStringLiteral("b.png, undistorted; 2 of 28 corners are outliers"));

    // Without outliers, no squares.
    h.window.setResult(zhangResult());
    // The same series as before, now empty, so squares from the earlier result do not linger.
    EXPECT_EQ(squares->count(), 0);
}

namespace {

// A Zhang calibration of eight views of a 6 x 9 board (26 mm squares)
// through a 600-pixel pinhole, from the exact corners with 0.1 px of noise,
// and one corner of the third view 4 px off, which the rule leaves out.
struct RealZhang {
    // Kept beside the result because assessCalibration needs both, and the corners are stored in
    // here.
    Calibrator calibrator;
    CalibrationResult result;
};

void calibrateRealZhang(RealZhang& real)
{
    ChessboardTarget board;
    board.gridRows = 6;
    board.gridCols = 9;
    // A centre of 319.5, 239.5 is the middle of a 640 x 480 picture when pixel centres have whole
    // numbers: (640 - 1) / 2 = 319.5.
    const RenderLens lens = pinholeLens(600.0, 600.0, 319.5, 239.5);
    GridSetup setup;
    setup.gridRows = board.gridRows;
    setup.gridCols = board.gridCols;
    setup.cellSizeMm = board.squareSize;
    // Without this the shifted corner would stay in the fit, and the test that expects one outlier
    // would have none to count.
    setup.rejectOutliers = true;
    // Comes before the corners are added. The picture is given no content, since the corners are
    // computed here and not searched for in it.
    prepareCalibrator(real.calibrator, kMethodZhang, setup, cv::Mat(kPictureSize, CV_8UC3));
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    cv::RNG noise(17);
    std::vector<std::string> names;
    for (const cv::Affine3d& camFromBoard : boardViewingPoses(board, 8, 600.0, kPictureSize, 5)) {
        std::vector<cv::Point2f> corners;
        for (const cv::Point3d& corner : boardInnerCorners(board)) {
            cv::Vec2d pixel;
            EXPECT_TRUE(lens.project(camFromBoard * cv::Vec3d(corner), pixel));
            corners.emplace_back(static_cast<float>(pixel[0] + noise.gaussian(0.1)),
                                 static_cast<float>(pixel[1] + noise.gaussian(0.1)));
        }
        real.calibrator.zhangCorners.push_back(corners);
        // The names count from view0.png, and one is added for each list of corners so that both
        // stay in step.
        names.push_back("view" + std::to_string(names.size()) + ".png");
    }
    // Moves the corner by (4, -3), a distance of 5 pixels, where the noise is 0.1 in each
    // direction. It has to happen before the result is computed in the next step.
    real.calibrator.zhangCorners[2][10] += cv::Point2f(4.0f, -3.0f);
    real.result = cornerCalibrationResult(real.calibrator, names);
}

}  // namespace

// Through the real calib functions, from the corners to the maps.
TEST(ResultsWindow, ARealTrustShowsItsNumbersAndItsMaps)
{
    RealZhang real;
    calibrateRealZhang(real);
    ASSERT_TRUE(real.result.valid());
    // Confirms that the shifted corner, and no noisy one beside it, was left out; the text checked
    // below depends on exactly one.
    ASSERT_EQ(outlierCount(real.result), 1);
    const CalibrationTrust trust = assessCalibration(real.calibrator, real.result);
    // Both parts must be known, otherwise the window would show dashes and the expected texts
    // below would not apply.
    ASSERT_TRUE(trust.uncertainty.valid());
    ASSERT_TRUE(trust.crossValidation.valid());

    Harness h;
    h.window.setResult(real.result);
    h.window.setTrust(kMethodZhang, trust);
    EXPECT_EQ(h.text("outliers"), QStringLiteral("1 corner in 1 picture (squares above their bars)"));
    const ProjectionUncertainty& u = trust.uncertainty;
    // The expected lines are built from the computed trust, so this checks the choice of figure
    // and its rounding and not the size of the uncertainty. Three significant digits are used
    // here, and fixed decimals for the halves.
    EXPECT_EQ(h.text("uncertaintyWorst"), QStringLiteral("Worst %1 px at (%2, %3)")
                                              .arg(u.worst, 0, 'g', 3)
                                              .arg(std::lround(u.worstAt.x))
                                              .arg(std::lround(u.worstAt.y)));
    EXPECT_EQ(h.text("uncertaintyCorners"), QStringLiteral("Corners: top %1, %2; bottom %3, %4 px")
                                                .arg(u.corners[0], 0, 'g', 3)
                                                .arg(u.corners[1], 0, 'g', 3)
                                                .arg(u.corners[2], 0, 'g', 3)
                                                .arg(u.corners[3], 0, 'g', 3));
    EXPECT_EQ(h.text("uncertaintyDistance"), QStringLiteral("At %1 mm from the camera").arg(u.distance, 0, 'f', 1));
    const CrossValidation& halves = trust.crossValidation;
    EXPECT_EQ(h.text("halvesDifference"), QStringLiteral("Largest %1 px, rms %2 px")
                                              .arg(halves.difference.largest, 0, 'f', 3)
                                              .arg(halves.difference.rms, 0, 'f', 3));
    EXPECT_EQ(h.text("halvesDisagreement"),
              QStringLiteral("Disagreement %1 (about 1 if it fits)").arg(halves.disagreement, 0, 'f', 2));

    // The map is a heat map of the picture's size: coloured all over.
    const cv::Mat uncertaintyMap = h.clickMap("uncertaintyMapButton");
    ASSERT_TRUE(samePicture(uncertaintyMap, uncertaintyColourMap(u, kPictureSize)));
    cv::Mat hsv;
    cv::cvtColor(uncertaintyMap, hsv, cv::COLOR_BGR2HSV);
    std::vector<cv::Mat> channels;
    cv::split(hsv, channels);
    // The second channel is the saturation, which is 0 for any grey. More than half of the 307200
    // pixels must be clearly coloured, so a grey or empty map would fail.
    EXPECT_GT(cv::countNonZero(channels[1] > 128), static_cast<int>(uncertaintyMap.total() / 2));
    EXPECT_TRUE(samePicture(h.clickMap("halvesMapButton"), differenceColourMap(trust.crossValidation.difference)));
}

// The longest lines the trust rows say, in the dialog's font, have their room.
TEST(ResultsWindow, TrustRowsHoldTheirLongestLinesBelowTheLayoutAbove)
{
    QWidget owner;
    owner.setFont(chooseDialogFont(QApplication::font(), *QApplication::style()));
    CResultsWindow window(&owner);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // The FOV method is used because its distance is given in squares, a longer word than mm.
    CalibrationResult result = fovResult();
    result.imageSize = cv::Size(1920, 1080);
    // Sixty more used pictures make 64 with the four already there. With 17 outliers in each the
    // line has to hold "1088 corners in 64 pictures".
    for (int i = 0; i < 60; ++i)
        result.views.push_back(view("p" + std::to_string(i) + ".png", true, 0.1));
    for (ViewResult& v : result.views)
        if (v.used)
            v.outlier = outlierMarks({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    CalibrationTrust trust = handTrust();
    trust.uncertainty.worst = 12.3456;
    trust.uncertainty.worstAt = cv::Point2d(1919, 1079);
    // With three significant digits a small number is the longer one: 0.0123456 becomes 0.0123,
    // while 12.3456 becomes 12.3. Each half of the corner line gets one of both.
    trust.uncertainty.corners[0] = trust.uncertainty.corners[2] = 0.0123456;
    trust.uncertainty.corners[1] = trust.uncertainty.corners[3] = 12.3456;
    trust.uncertainty.distance = 12345.678;
    trust.crossValidation.difference.largest = 123.45678;
    trust.crossValidation.difference.rms = 123.45678;
    trust.crossValidation.disagreement = 123.456;
    window.setResult(result);
    window.setTrust(kMethodFov, trust);

    const DialogUnits units = dialogUnitsOf(window.font());
    // Its lower edge is the limit between the upper controls and the trust rows, which must all
    // begin below it.
    const QRect save = toPixels(units, resultsLayout::kSave.x, resultsLayout::kSave.y, resultsLayout::kSave.width,
                                resultsLayout::kSave.height);
    int measured = 0;
    for (const char* name : {"outliersCaption", "outliers", "uncertaintyCaption", "uncertaintyWorst",
                             "uncertaintyDistance", "uncertaintyCorners", "halvesCaption", "halvesDifference",
                             "halvesDisagreement", "uncertaintyMapButton", "halvesMapButton"}) {
        auto* widget = window.findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(widget, nullptr) << name;
        ASSERT_TRUE(widget->isVisibleTo(&window)) << name;
        // A name that is not a button has to belong to a label, because the second cast is not
        // checked.
        QString text = qobject_cast<QAbstractButton*>(widget) ? static_cast<QAbstractButton*>(widget)->text()
                                                               : static_cast<QLabel*>(widget)->text();
        text.remove(QLatin1Char('&'));
        const QRect room = textRoom(widget);
        EXPECT_LE(widget->fontMetrics().horizontalAdvance(text), room.width()) << text.toStdString();
        EXPECT_LE(widget->fontMetrics().height(), room.height()) << text.toStdString();
        // Below the Save button, inside the window.
        const QRect placedAt(widget->mapTo(&window, QPoint(0, 0)), widget->size());
        EXPECT_GT(placedAt.top(), save.bottom()) << name;
        EXPECT_TRUE(window.rect().contains(placedAt)) << name;
        ++measured;
    }
    EXPECT_EQ(measured, 11);
    // Two lines of warnings show at once; more scroll.
    auto* warnings = window.findChild<QPlainTextEdit*>(QStringLiteral("trustWarnings"));
    EXPECT_GE(warnings->viewport()->height(), 2 * warnings->fontMetrics().lineSpacing());
}

// Every method's latest result can be shown, and its model compared with any
// other's that has one: the figures and the map are those of that pair,
// whichever of the two is shown. Through the real calib functions.
TEST(ResultsWindow, EveryMethodIsShownAndComparedWithTheOtherChosen)
{
    // Five results with different models are loaded and then compared in pairs. The expected
    // figures are recomputed for each pair, so showing an old pair after a change of either
    // chooser would fail.
    Harness h;
    const CalibrationResult zhang = zhangResult();
    const CalibrationResult fov = fovResult(120, 606.0);
    const CalibrationResult rational = cornerModelResult(kMethodRational, -0.02);
    const CalibrationResult sphere = cornerModelResult(kMethodDoubleSphere, -0.05);
    const CalibrationResult fisheye = cornerModelResult(kMethodFisheye, 0.05);
    for (const CalibrationResult& result : {zhang, fov, rational, sphere, fisheye})
        h.window.setResult(result);
    for (int method = 0; method < kMethodCount; ++method)
        EXPECT_TRUE(h.offered(method)) << method;
    EXPECT_EQ(h.window.shownMethod(), kMethodFisheye);  // the newest method's first result
    // Eight fisheye parameters and the rms; there is no steps row because these results carry no
    // step count.
    EXPECT_EQ(h.table().size(), 9u);
    EXPECT_EQ(h.table()[7], (std::vector<std::string>{"k4", "0.000500", "±0.01"}));

    // Joins the two labels into one text so that a pair's figures can be checked in a single
    // comparison with figuresOf, which writes the same form from a computed difference.
    auto figures = [&] { return h.text("largestDifference") + " | " + h.text("rmsDifference"); };
    auto figuresOf = [](const ModelDifference& difference) {
        return QStringLiteral("Largest difference: %1 px | RMS difference: %2 px")
            .arg(difference.largest, 0, 'f', 4)
            .arg(difference.rms, 0, 'f', 4);
    };
    // The other methods with a result, the first of them chosen.
    EXPECT_EQ(h.listed("compareWith"),
              (std::vector<int>{kMethodZhang, kMethodFov, kMethodRational, kMethodDoubleSphere}));
    EXPECT_EQ(h.window.comparedMethod(), kMethodZhang);
    EXPECT_EQ(figures(), figuresOf(compareModels(zhang, fisheye)));

    h.pick("compareWith", kMethodRational);
    EXPECT_EQ(h.window.comparedMethod(), kMethodRational);
    const ModelDifference rationalFisheye = compareModels(rational, fisheye);
    // Guards the checks that follow: an unknown difference would say nothing about which pair was
    // used.
    ASSERT_TRUE(std::isfinite(rationalFisheye.largest));
    EXPECT_GT(rationalFisheye.largest, 1.0);  // else the pairs could not be told apart
    EXPECT_EQ(figures(), figuresOf(rationalFisheye));
    EXPECT_TRUE(samePicture(h.clickMap("differenceMapButton"), differenceColourMap(rationalFisheye)));

    // Showing the model compared with swaps the two: the figures stay.
    h.pick("methodChooser", kMethodRational);
    EXPECT_EQ(h.window.shownMethod(), kMethodRational);
    EXPECT_EQ(h.listed("compareWith"),
              (std::vector<int>{kMethodZhang, kMethodFov, kMethodFisheye, kMethodDoubleSphere}));
    // Fisheye was in front before, so it takes the place that the rational model has just left,
    // and the same pair stays under comparison.
    EXPECT_EQ(h.window.comparedMethod(), kMethodFisheye);
    EXPECT_EQ(figures(), figuresOf(rationalFisheye));
    EXPECT_EQ(h.table()[0], (std::vector<std::string>{"fx", "600.500000", "±0.01"}));

    // Copy takes the table whole, under the method's title.
    QApplication::setActiveWindow(&h.window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&h.window));
    auto* table = h.window.findChild<QTableWidget*>(QStringLiteral("parameterTable"));
    table->setFocus();
    // Emptied first, so that text left by something else cannot pass for the copy.
    QGuiApplication::clipboard()->clear();
    QTest::keySequence(table, QKeySequence::Copy);
    const QStringList copied = QGuiApplication::clipboard()->text().split('\n');
    ASSERT_EQ(copied.size(), 15) << copied.join('|').toStdString();  // title, 12 parameters, rms, the end
    EXPECT_EQ(copied[0], "Rational");
    EXPECT_EQ(copied[1], "fx\t600.500000\t±0.01");
    EXPECT_EQ(copied[13], "rms\t0.210000\t");

    // A method whose result goes is no longer offered for the comparison.
    CalibrationResult gone;
    // Fisheye was the method compared with. Once its result is withdrawn the choice falls back to
    // the first method still listed, Zhang, while the rational model stays in front.
    gone.method = kMethodFisheye;
    h.window.setResult(gone);
    EXPECT_EQ(h.listed("compareWith"), (std::vector<int>{kMethodZhang, kMethodFov, kMethodDoubleSphere}));
    EXPECT_EQ(h.window.comparedMethod(), kMethodZhang);
    EXPECT_EQ(figures(), figuresOf(compareModels(zhang, rational)));
    // And the double sphere's model compares like any other.
    h.pick("compareWith", kMethodDoubleSphere);
    EXPECT_EQ(figures(), figuresOf(compareModels(rational, sphere)));
    EXPECT_FALSE(h.offered(kMethodFisheye));
}
