#pragma once

#include "app/DialogUnits.h"
#include "results/CalibrationResult.h"
#include "trust/CalibrationTrust.h"

#include <QString>
#include <QWidget>

#include <opencv2/core.hpp>

#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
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
// comparison (whose chooser of the other method is its first line) share the
// rest below it; the controls above the chart stay, and the trust rows below
// the Save button keep their height and go down with it.
struct ResultsLayoutRect {
    int x, y, width, height;
};
namespace resultsLayout {
constexpr int kWidth = 260;
constexpr int kHeight = 441;
// Which method's result the window shows: a label and its chooser.
constexpr ResultsLayoutRect kMethodLabel{7, 8, 24, 8};
constexpr ResultsLayoutRect kMethod{32, 6, 62, 12};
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
// What the result's trust says, in rows of lines under a caption each: the
// outliers, the projection uncertainty with its map button, the two halves
// with theirs, then the trust warnings (two lines show; more scroll). Tight,
// so that the window still fits a screen 800 pixels high.
constexpr ResultsLayoutRect kOutliersCaption{7, 366, 46, 8};
constexpr ResultsLayoutRect kOutliers{55, 366, 198, 8};
constexpr ResultsLayoutRect kUncertaintyCaption{7, 375, 46, 8};
constexpr ResultsLayoutRect kWorst{55, 375, 126, 8};
constexpr ResultsLayoutRect kDistance{55, 383, 126, 8};
constexpr ResultsLayoutRect kCorners{55, 391, 198, 8};
constexpr ResultsLayoutRect kUncertaintyMap{183, 375, 70, 14};
constexpr ResultsLayoutRect kHalvesCaption{7, 400, 46, 8};
constexpr ResultsLayoutRect kHalvesDifference{55, 400, 126, 8};
constexpr ResultsLayoutRect kDisagreement{55, 408, 126, 8};
constexpr ResultsLayoutRect kHalvesMap{183, 400, 70, 14};
constexpr ResultsLayoutRect kTrustWarnings{7, 418, 246, 17};
}  // namespace resultsLayout

// One bar of the per-picture error chart: a picture the method used.
struct ErrorBar {
    int viewIndex = -1;  // into CalibrationResult::views
    std::string name;
    double rms = 0.0;  // pixels; 0 when the result gives none
    bool marked = false;
    int outliers = 0;  // of its corners, left out of the fit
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
// The table as Copy puts it on the clipboard: the method's title on the first
// line, then a line per row with its three cells separated by tabs (empty for
// an invalid result).
QString parameterTableText(const CalibrationResult& result);

// The lines that say how far a result can be trusted. trust is null while it
// is being worked out: then the first line of the uncertainty and of the
// halves says so and their other lines are empty. A part that could not be
// worked out is a "–" on its first line; a value that could not, a "–" in
// its place. Everything is empty for an invalid result.
struct TrustLines {
    QString outliers;
    QString worst, distance, corners;
    QString halves, disagreement;
    bool haveUncertaintyMap = false, haveHalvesMap = false;
    QString warnings;  // one "Warning: …" line each
};
TrustLines trustLinesOf(const CalibrationResult& result, const CalibrationTrust* trust);

// A window of its own, not modal, that shows the latest result of each
// method, one at a time: the error of every picture as a chart whose bars
// select the picture, the parameters with their standard deviations, its
// model compared with another method's, and how far the result shown can be
// trusted (outliers, projection uncertainty, two halves of the pictures,
// warnings).
// Its controls carry object names (see the constructor) for tests.
class CResultsWindow : public QWidget {
    Q_OBJECT
public:
    // A top-level window titled "Results" in the owner's font; the owner deletes it.
    explicit CResultsWindow(QWidget* owner = nullptr);
    ~CResultsWindow() override;

    // Replaces the result of result.method (an invalid one clears it); updates the chart in place.
    // The method comes to the front with its first result, and with a new run's (newRun): what
    // the person just calibrated is what the window shows, and what its Save writes.
    void setResult(const CalibrationResult& result, bool newRun = false);
    // Forgets every result: the picture set was replaced.
    void clearResults();
    // What the result of trust's method says of trust (uncertainty, halves,
    // misfit), once it has been worked out; setResult for the method forgets
    // it until then, and the window says it is being worked out.
    void setTrust(int method, const CalibrationTrust& trust);
    const CalibrationTrust& trust(int method) const;
    bool trustKnown(int method) const;
    // The result of a method (any other id: Zhang's); invalid when there is none.
    const CalibrationResult& result(int method) const;
    // The method whose result is shown, and the one its model is compared
    // with (-1: none has a result).
    int shownMethod() const { return m_method; }
    int comparedMethod() const { return m_compareWith; }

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
    // What depends on a bar's column width: whether names fit under the
    // bars, and how large an outlier square is.
    void refreshCategoryLabels();

    void chooseMethod(int method);
    // The other methods with a result, in the comparison's chooser; keeps the
    // one chosen while it has a result, else takes the first.
    void refreshCompareChooser();
    void chooseComparison(int method);
    // Compares the shown model with the chosen one again.
    void recomputeDifference();
    void selectBar(int bar);
    void showSelected();
    void showDifferenceMap();
    // Shows what draw returns in the owner's display window; nothing when it
    // throws or draws nothing.
    void showMap(const std::function<cv::Mat()>& draw);
    void showUncertaintyMap();
    void showHalvesMap();
    void forgetTrust(int method);
    void forgetSelection();
    void refreshMethodChooser();
    void refreshChart();
    void refreshSelectionMarker();
    void refreshTable();
    void refreshComparison();
    void refreshTrust();
    void setShownText(const QString& text);

    // Of the window's font: the layout's rectangles are in these.
    DialogUnits m_units;
    CalibrationResult m_results[kMethodCount];
    // Each method's trust and whether it has come for the result held.
    CalibrationTrust m_trust[kMethodCount];
    bool m_trustKnown[kMethodCount] = {};
    int m_method = kMethodZhang;
    int m_compareWith = -1;
    // The bars of the method shown, in chart order.
    std::vector<ErrorBar> m_bars;
    // The picture chosen through the chart: its view in m_results[m_method]
    // and the picture the owner returned for it (kept for the re-showing that
    // the factor and the Undistorted box ask for).
    int m_selectedView = -1;
    std::string m_selectedName;
    cv::Mat m_picture;
    // Of the shown and the compared result, valid only while both are:
    // recomputed when either changes.
    ModelDifference m_difference;
    bool m_haveDifference = false;

    QComboBox* m_methodChooser = nullptr;
    QComboBox* m_compareChooser = nullptr;
    QSpinBox* m_factor = nullptr;
    QCheckBox* m_undistorted = nullptr;
    ErrorChartView* m_chartView = nullptr;
    QtCharts::QChart* m_chart = nullptr;
    QtCharts::QBarSet* m_errorSet = nullptr;
    QtCharts::QBarSet* m_markedSet = nullptr;
    QtCharts::QLineSeries* m_rmsLine = nullptr;
    QtCharts::QScatterSeries* m_selectionMarker = nullptr;
    QtCharts::QScatterSeries* m_outlierMarkers = nullptr;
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
    QLabel* m_outliersCaption = nullptr;
    QLabel* m_outliers = nullptr;
    QLabel* m_uncertaintyCaption = nullptr;
    QLabel* m_worst = nullptr;
    QLabel* m_distance = nullptr;
    QLabel* m_corners = nullptr;
    QPushButton* m_uncertaintyMapButton = nullptr;
    QLabel* m_halvesCaption = nullptr;
    QLabel* m_halves = nullptr;
    QLabel* m_disagreement = nullptr;
    QPushButton* m_halvesMapButton = nullptr;
    QPlainTextEdit* m_trustWarnings = nullptr;
};
