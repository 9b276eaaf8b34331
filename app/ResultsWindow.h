#pragma once

#include "app/DialogUnits.h"
#include "calib/CalibrationResult.h"

#include <QString>
#include <QWidget>

#include <opencv2/core.hpp>

#include <functional>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QResizeEvent;
class QSpinBox;
class QTableWidget;
namespace QtCharts {
class QBarCategoryAxis;
class QBarSet;
class QChart;
class QChartView;
class QLineSeries;
class QScatterSeries;
class QValueAxis;
}  // namespace QtCharts

// The Results window's layout, in dialog units of its font (as the main
// dialog's). The window opens at this size, its smallest, with every control
// in its place, so that a script driving the real window computes where
// things are from the window's size alone (tests/window/results.sh copies
// these numbers). A larger window gives the chart, and its plot area, all
// the extra width and two thirds of the extra height; the table and the
// comparison share the rest below it; the controls above the chart stay.
struct ResultsLayoutRect {
    int x, y, width, height;
};
namespace resultsLayout {
constexpr int kWidth = 260;
constexpr int kHeight = 368;
constexpr ResultsLayoutRect kZhang{7, 7, 40, 10};
constexpr ResultsLayoutRect kFov{50, 7, 40, 10};
constexpr ResultsLayoutRect kFactorLabel{100, 8, 36, 8};
constexpr ResultsLayoutRect kFactor{138, 6, 34, 12};
constexpr ResultsLayoutRect kUndistorted{182, 7, 71, 10};
constexpr ResultsLayoutRect kChartCaption{7, 23, 246, 8};
constexpr ResultsLayoutRect kChart{7, 33, 246, 170};
// The chart's plot area, relative to the chart. A click anywhere in a bar's
// column of the plot area selects that bar: bar i of n is centred at
// x = kPlot.x + (i + 0.5) · kPlot.width / n.
constexpr ResultsLayoutRect kPlot{28, 6, 212, 118};
constexpr ResultsLayoutRect kShown{7, 206, 246, 8};
constexpr ResultsLayoutRect kMarkedNote{7, 216, 246, 17};
constexpr ResultsLayoutRect kTable{7, 236, 126, 108};
constexpr ResultsLayoutRect kComparison{138, 236, 115, 108};
constexpr ResultsLayoutRect kSave{7, 348, 80, 14};
}  // namespace resultsLayout

// One bar of the per-picture error chart: a picture the method used.
struct ErrorBar {
    int viewIndex = -1;  // into CalibrationResult::views
    std::string name;
    double rms = 0.0;  // pixels; 0 when the result gives none
    bool marked = false;
};

// Pictures whose error is more than this many times the median of the used
// pictures' errors are marked: a median is not pulled up by the one bad
// picture it is meant to expose, and in a sound set errors rarely spread by
// more than a factor of two.
constexpr double kMarkedErrorRatio = 2.0;

// The bars of the used pictures in view order, and the median of their errors
// (NaN when there is none).
std::vector<ErrorBar> errorBarsOf(const CalibrationResult& result, double* median = nullptr);

// The parameter table: name, value, ±σ; then rms and, for FOV, the steps.
struct ParameterRow {
    QString name, value, deviation;
};
std::vector<ParameterRow> parameterRowsOf(const CalibrationResult& result);

// A window of its own, not modal, that shows the Zhang and FOV results: the
// error of every picture as a chart whose bars select the picture, the
// parameters with their standard deviations, and the two models compared.
// Its controls carry object names (see the constructor) for tests.
class CResultsWindow : public QWidget {
    Q_OBJECT
public:
    // A top-level window titled "Results" in the owner's font; the owner deletes it.
    explicit CResultsWindow(QWidget* owner = nullptr);
    ~CResultsWindow() override;

    // Replaces the result of result.method (an invalid one clears it); updates the chart in place.
    void setResult(const CalibrationResult& result);
    // Forgets both results: the picture set was replaced.
    void clearResults();
    // The result of kMethodZhang or kMethodFov (any other id: Zhang's); invalid when there is none.
    const CalibrationResult& result(int method) const;

    // Selects the method's picture viewIndex in the owner's list and returns it; empty when gone.
    std::function<cv::Mat(int method, int viewIndex)> selectView;
    // Shows a picture in the owner's display window.
    std::function<void(const cv::Mat&)> showPicture;
    // Saves the result of the method shown; the owner asks where and in which format.
    std::function<void(int method)> saveResult;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class ErrorChartView;

    // The controls that follow the window's size, placed from the layout and
    // the window's growth beyond its smallest size.
    void placeGrowingControls();
    void refreshCategoryLabels();

    void chooseMethod(int method);
    void selectBar(int bar);
    void showSelected();
    void showDifferenceMap();
    void forgetSelection();
    void refreshMethodButtons();
    void refreshChart();
    void refreshSelectionMarker();
    void refreshTable();
    void refreshComparison();
    void setShownText(const QString& text);

    // Of the window's font: the layout's rectangles are in these.
    DialogUnits m_units;
    CalibrationResult m_results[2];
    int m_method = kMethodZhang;
    // The bars of the method shown, in chart order.
    std::vector<ErrorBar> m_bars;
    // The picture chosen through the chart: its view in m_results[m_method]
    // and the picture the owner returned for it (kept for the re-showing that
    // the factor and the Undistorted box ask for).
    int m_selectedView = -1;
    std::string m_selectedName;
    cv::Mat m_picture;
    // Valid only while both results are: recomputed when either changes.
    ModelDifference m_difference;
    bool m_haveDifference = false;

    QButtonGroup* m_methodGroup = nullptr;
    QRadioButton* m_zhangButton = nullptr;
    QRadioButton* m_fovButton = nullptr;
    QSpinBox* m_factor = nullptr;
    QCheckBox* m_undistorted = nullptr;
    ErrorChartView* m_chartView = nullptr;
    QtCharts::QChart* m_chart = nullptr;
    QtCharts::QBarSet* m_errorSet = nullptr;
    QtCharts::QBarSet* m_markedSet = nullptr;
    QtCharts::QLineSeries* m_rmsLine = nullptr;
    QtCharts::QScatterSeries* m_selectionMarker = nullptr;
    QtCharts::QBarCategoryAxis* m_axisX = nullptr;
    QtCharts::QValueAxis* m_axisY = nullptr;
    QLabel* m_caption = nullptr;
    QLabel* m_shown = nullptr;
    QLabel* m_markedNote = nullptr;
    QTableWidget* m_table = nullptr;
    QGroupBox* m_comparison = nullptr;
    QLabel* m_comparisonHint = nullptr;
    QLabel* m_largest = nullptr;
    QLabel* m_rmsDifference = nullptr;
    QLabel* m_leftOut = nullptr;
    QPushButton* m_differenceButton = nullptr;
    QPushButton* m_saveButton = nullptr;
};
