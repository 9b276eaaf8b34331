#include "app/ResultsDrawing.h"
#include "app/ResultsText.h"
#include "app/ResultsWindow.h"

#include "app/DialogUnits.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QShortcut>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QToolTip>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QStackedBarSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

using namespace QtCharts;

namespace {

const QColor kBarColour(74, 122, 181);
const QColor kMarkedColour(208, 65, 58);
const QColor kSelectionColour(240, 170, 20);
// The residual picture draws outlier corners magenta; this is a darker one,
// which reads on the chart's white and is none of the window's other colours.
const QColor kOutlierColour(200, 0, 200);
// The comparison's lines, in dialog units, at the window's smallest size; its
// chooser follows the label before it on the first line.
constexpr int kComparisonTextWidth = 101;
constexpr int kCompareLabelWidth = 20;
constexpr int kCompareChooserWidth = kComparisonTextWidth - kCompareLabelWidth - 2;
// How far above its bar a picture's outlier square stands, as a share of the
// axis: clear of the selection circle on the bar's top, and below the axis'
// end, which is at least a tenth above the highest bar.
constexpr double kOutlierMarkerLift = 0.06;
const char* const kSelectHint = "Click a bar, or use Left and Right in the chart, to show its picture.";

QRect placed(const DialogUnits& units, const ResultsLayoutRect& r)
{
    return toPixels(units, r.x, r.y, r.width, r.height);
}

// List texts are file names, which are bytes; the dialog decodes them the
// same way.
QString nameText(const std::string& name)
{
    return QFile::decodeName(QByteArray::fromStdString(name));
}

// For the line under the chart: how many of the picture's corners the fit left out.
QString pictureOutliersText(const ViewResult& view)
{
    const int outliers = outliersOf(view);
    if (outliers == 0)
        return QStringLiteral("no outliers");
    return QStringLiteral("%1 of %2 %3")
        .arg(outliers)
        .arg(view.measured.size())
        .arg(QString::fromLatin1(outliers == 1 ? "corners is an outlier" : "corners are outliers"));
}

}  // namespace

std::vector<ErrorBar> errorBarsOf(const CalibrationResult& result, double* median)
{
    std::vector<ErrorBar> bars;
    std::vector<double> errors;
    for (size_t i = 0; i < result.views.size(); ++i) {
        const ViewResult& view = result.views[i];
        if (!view.used)
            continue;
        ErrorBar bar;
        bar.viewIndex = static_cast<int>(i);
        bar.name = view.name;
        bar.outliers = outliersOf(view);
        if (std::isfinite(view.rms)) {
            bar.rms = view.rms;
            errors.push_back(view.rms);
        }
        bars.push_back(bar);
    }

    double middle = kNotKnown;
    if (!errors.empty()) {
        std::sort(errors.begin(), errors.end());
        const size_t half = errors.size() / 2;
        middle = errors.size() % 2 ? errors[half] : 0.5 * (errors[half - 1] + errors[half]);
        for (ErrorBar& bar : bars)
            bar.marked = bar.rms > kMarkedErrorRatio * middle;
    }
    if (median)
        *median = middle;
    return bars;
}

std::vector<ParameterRow> parameterRowsOf(const CalibrationResult& result)
{
    std::vector<ParameterRow> rows;
    if (!result.valid())
        return rows;
    for (size_t i = 0; i < result.parameters.size(); ++i) {
        ParameterRow row;
        row.name = i < result.parameterNames.size() ? QString::fromStdString(result.parameterNames[i])
                                                    : QStringLiteral("p%1").arg(i + 1);
        row.value = numberOrDash(result.parameters[i], 'f', 6);
        const double sigma = i < result.stddev.size() ? result.stddev[i] : kNotKnown;
        if (!std::isfinite(sigma))
            row.deviation = QStringLiteral("–");
        else if (sigma == 0.0)
            row.deviation = QStringLiteral("fixed");
        else
            row.deviation = QStringLiteral("±") + QString::number(sigma, 'g', 3);
        rows.push_back(row);
    }
    rows.push_back({QStringLiteral("rms"), numberOrDash(result.rms, 'f', 6), QString()});
    // A model fitted step by step says how many steps it took.
    if (!fitsCorners(result.method))
        rows.push_back({QStringLiteral("steps"), QString::number(result.steps), QString()});
    return rows;
}

QString parameterTableText(const CalibrationResult& result)
{
    const std::vector<ParameterRow> rows = parameterRowsOf(result);
    if (rows.empty())
        return QString();
    QStringList lines{QString::fromUtf8(methodTitle(result.method))};
    for (const ParameterRow& row : rows)
        lines << QStringList{row.name, row.value, row.deviation}.join(QLatin1Char('\t'));
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// The chart with its bars reachable by mouse and keyboard: a click anywhere in
// a bar's column of the plot area selects it (a short bar is hard to hit), and
// Left/Right/Home/End move the selection while the chart has the focus.
class CResultsWindow::ErrorChartView : public QChartView {
public:
    ErrorChartView(QChart* chart, CResultsWindow* window) : QChartView(chart, window), m_window(window)
    {
        setFocusPolicy(Qt::StrongFocus);
        setFrameShape(QFrame::NoFrame);
        setRenderHint(QPainter::Antialiasing);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        QChartView::mousePressEvent(event);
        if (event->button() != Qt::LeftButton)
            return;
        setFocus(Qt::MouseFocusReason);
        m_window->selectBar(barAt(event->pos()));
    }

    // Names no longer fit under the bars of a large set: the pointer tells.
    bool viewportEvent(QEvent* event) override
    {
        if (event->type() != QEvent::ToolTip)
            return QChartView::viewportEvent(event);
        auto* help = static_cast<QHelpEvent*>(event);
        const int bar = barAt(help->pos());
        if (bar < 0) {
            QToolTip::hideText();
            event->ignore();
            return true;
        }
        const ErrorBar& chosen = m_window->m_bars[bar];
        QString tip = QStringLiteral("%1: %2 px").arg(nameText(chosen.name)).arg(chosen.rms, 0, 'f', 4);
        if (chosen.outliers > 0)
            tip += QStringLiteral(", %1 left out").arg(counted(chosen.outliers, "outlier", "outliers"));
        QToolTip::showText(help->globalPos(), tip, viewport());
        return true;
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        const int count = static_cast<int>(m_window->m_bars.size());
        int current = -1;
        for (int i = 0; i < count; ++i)
            if (m_window->m_bars[i].viewIndex == m_window->m_selectedView)
                current = i;
        int next = -1;
        switch (event->key()) {
        case Qt::Key_Left: next = current < 0 ? count - 1 : std::max(current - 1, 0); break;
        case Qt::Key_Right: next = current < 0 ? 0 : std::min(current + 1, count - 1); break;
        case Qt::Key_Home: next = 0; break;
        case Qt::Key_End: next = count - 1; break;
        default: QChartView::keyPressEvent(event); return;
        }
        if (count > 0 && next != current)
            m_window->selectBar(next);
    }

private:
    // The bar whose column of the plot area holds the viewport point, or -1.
    int barAt(const QPoint& inViewport) const
    {
        const int count = static_cast<int>(m_window->m_bars.size());
        const QPointF inChart = chart()->mapFromScene(mapToScene(inViewport));
        const QRectF plot = chart()->plotArea();
        if (count == 0 || !plot.contains(inChart))
            return -1;
        return std::min(static_cast<int>((inChart.x() - plot.left()) / plot.width() * count), count - 1);
    }

    CResultsWindow* m_window;
};

CResultsWindow::CResultsWindow(QWidget* owner) : QWidget(owner, Qt::Window)
{
    setWindowTitle(QStringLiteral("Results"));
    // The owner's font (a window does not inherit it by itself), and units
    // derived from it, as for the main dialog.
    if (owner)
        setFont(owner->font());
    m_units = dialogUnitsOf(font());
    const DialogUnits& units = m_units;
    // The layout's size is the smallest at which every text has its room.
    setMinimumSize(toPixels(units, 0, 0, resultsLayout::kWidth, resultsLayout::kHeight).size());
    resize(minimumSize());
    for (int method = 0; method < kMethodCount; ++method)
        m_results[method].method = method;

    // Every method is listed, so that its place never moves; those without a
    // result are grey.
    auto* methodLabel = new QLabel(QStringLiteral("Sh&ow"), this);
    methodLabel->setGeometry(placed(units, resultsLayout::kMethodLabel));
    m_methodChooser = new QComboBox(this);
    m_methodChooser->setObjectName(QStringLiteral("methodChooser"));
    m_methodChooser->setGeometry(placed(units, resultsLayout::kMethod));
    for (int method = 0; method < kMethodCount; ++method)
        m_methodChooser->addItem(QString::fromUtf8(methodTitle(method)), method);
    m_methodChooser->setToolTip(QStringLiteral("The method whose latest result the window shows"));
    methodLabel->setBuddy(m_methodChooser);
    connect(m_methodChooser, QOverload<int>::of(&QComboBox::activated), this,
            [this](int index) { chooseMethod(m_methodChooser->itemData(index).toInt()); });

    auto* factorLabel = new QLabel(QStringLiteral("&Arrows ×"), this);
    factorLabel->setGeometry(placed(units, resultsLayout::kFactorLabel));
    m_factor = new QSpinBox(this);
    m_factor->setObjectName(QStringLiteral("residualFactor"));
    m_factor->setGeometry(placed(units, resultsLayout::kFactor));
    m_factor->setRange(1, 1000);
    m_factor->setValue(20);
    // Residuals are a fraction of a pixel: drawn life-size they would not show.
    m_factor->setToolTip(QStringLiteral("How many times the residual arrows are magnified"));
    // Each typed digit would redraw the picture otherwise.
    m_factor->setKeyboardTracking(false);
    factorLabel->setBuddy(m_factor);
    connect(m_factor, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] {
        if (!m_undistorted->isChecked())
            showSelected();
    });

    m_undistorted = new QCheckBox(QStringLiteral("&Undistorted"), this);
    m_undistorted->setObjectName(QStringLiteral("undistorted"));
    m_undistorted->setGeometry(placed(units, resultsLayout::kUndistorted));
    connect(m_undistorted, &QCheckBox::toggled, this, [this] { showSelected(); });

    m_caption = new QLabel(QStringLiteral("RMS reprojection error per picture (pixels)"), this);

    m_chart = new QChart;
    m_chart->legend()->hide();
    m_chart->setBackgroundRoundness(0);
    m_chart->setFont(font());
    m_errorSet = new QBarSet(QStringLiteral("error"));
    m_errorSet->setColor(kBarColour);
    m_errorSet->setBorderColor(kBarColour);
    m_markedSet = new QBarSet(QStringLiteral("marked: error above twice the median"));
    m_markedSet->setColor(kMarkedColour);
    m_markedSet->setBorderColor(kMarkedColour);
    // Stacked, with each picture's error in exactly one of the two sets: one
    // bar per picture whose colour says whether it is marked.
    auto* bars = new QStackedBarSeries;
    bars->setObjectName(QStringLiteral("errorBars"));
    bars->append(m_errorSet);
    bars->append(m_markedSet);
    bars->setBarWidth(0.6);
    m_rmsLine = new QLineSeries;
    m_rmsLine->setObjectName(QStringLiteral("rmsLine"));
    m_rmsLine->setPen(QPen(Qt::black, 1.5, Qt::DashLine));
    m_selectionMarker = new QScatterSeries;
    m_selectionMarker->setObjectName(QStringLiteral("selectionMarker"));
    m_selectionMarker->setMarkerShape(QScatterSeries::MarkerShapeCircle);
    m_selectionMarker->setMarkerSize(10);
    m_selectionMarker->setColor(kSelectionColour);
    m_selectionMarker->setBorderColor(Qt::black);
    m_outlierMarkers = new QScatterSeries;
    m_outlierMarkers->setObjectName(QStringLiteral("outlierMarkers"));
    m_outlierMarkers->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
    m_outlierMarkers->setMarkerSize(7);
    m_outlierMarkers->setColor(kOutlierColour);
    m_outlierMarkers->setBorderColor(kOutlierColour);
    m_chart->addSeries(bars);
    m_chart->addSeries(m_rmsLine);
    // Before the selection marker, which is drawn over it.
    m_chart->addSeries(m_outlierMarkers);
    m_chart->addSeries(m_selectionMarker);
    m_axisX = new QBarCategoryAxis;
    m_axisX->setLabelsAngle(-90);
    m_axisX->setLabelsFont(font());
    m_axisY = new QValueAxis;
    m_axisY->setLabelFormat(QStringLiteral("%.3g"));
    m_axisY->setLabelsFont(font());
    m_axisY->setRange(0.0, 1.0);
    m_chart->addAxis(m_axisX, Qt::AlignBottom);
    m_chart->addAxis(m_axisY, Qt::AlignLeft);
    for (QAbstractSeries* series : {static_cast<QAbstractSeries*>(bars), static_cast<QAbstractSeries*>(m_rmsLine),
                                    static_cast<QAbstractSeries*>(m_outlierMarkers),
                                    static_cast<QAbstractSeries*>(m_selectionMarker)}) {
        series->attachAxis(m_axisX);
        series->attachAxis(m_axisY);
    }
    m_chartView = new ErrorChartView(m_chart, this);
    m_chartView->setObjectName(QStringLiteral("errorChart"));

    m_shown = new QLabel(this);
    m_shown->setObjectName(QStringLiteral("shownPicture"));
    m_markedNote = new QLabel(this);
    m_markedNote->setObjectName(QStringLiteral("markedNote"));
    m_markedNote->setWordWrap(true);
    m_markedNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    m_table = new QTableWidget(0, 3, this);
    m_table->setObjectName(QStringLiteral("parameterTable"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Parameter"), QStringLiteral("Value"), QStringLiteral("±σ")});
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->verticalHeader()->setMinimumSectionSize(fontMetrics().height() + 2);
    m_table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    m_table->setColumnWidth(0, toPixels(units, 0, 0, 36, 0).width());
    m_table->setColumnWidth(1, toPixels(units, 0, 0, 45, 0).width());
    m_table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Nothing in it can be selected, so Copy takes it whole, to be pasted
    // into notes or a spreadsheet.
    auto* copy = new QShortcut(QKeySequence::Copy, m_table, nullptr, nullptr, Qt::WidgetShortcut);
    connect(copy, &QShortcut::activated, this,
            [this] { QGuiApplication::clipboard()->setText(parameterTableText(m_results[m_method])); });

    m_comparison = new QGroupBox(QStringLiteral("Model comparison"), this);
    m_comparison->setObjectName(QStringLiteral("comparison"));
    auto inGroup = [&](QWidget* widget, int x, int y, int width, int height, const char* name) {
        widget->setObjectName(QString::fromLatin1(name));
        widget->setGeometry(toPixels(units, x, y, width, height));
    };
    auto* compareLabel = new QLabel(QStringLiteral("&With"), m_comparison);
    inGroup(compareLabel, 7, 14, kCompareLabelWidth, 8, "compareLabel");
    m_compareChooser = new QComboBox(m_comparison);
    inGroup(m_compareChooser, 7 + kCompareLabelWidth + 2, 12, kCompareChooserWidth, 12, "compareWith");
    compareLabel->setBuddy(m_compareChooser);
    m_compareChooser->setToolTip(QStringLiteral("The method whose model the shown one is compared with"));
    connect(m_compareChooser, QOverload<int>::of(&QComboBox::activated), this,
            [this](int index) { chooseComparison(m_compareChooser->itemData(index).toInt()); });
    m_comparisonHint = new QLabel(m_comparison);
    m_comparisonHint->setWordWrap(true);
    m_comparisonHint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    inGroup(m_comparisonHint, 7, 28, kComparisonTextWidth, 30, "comparisonHint");
    m_largest = new QLabel(m_comparison);
    inGroup(m_largest, 7, 28, kComparisonTextWidth, 8, "largestDifference");
    m_rmsDifference = new QLabel(m_comparison);
    inGroup(m_rmsDifference, 7, 38, kComparisonTextWidth, 8, "rmsDifference");
    m_leftOut = new QLabel(m_comparison);
    inGroup(m_leftOut, 7, 48, kComparisonTextWidth, 8, "leftOut");
    m_differenceButton = new QPushButton(QStringLiteral("Show difference &map"), m_comparison);
    inGroup(m_differenceButton, 7, 59, 90, 14, "differenceMapButton");
    connect(m_differenceButton, &QPushButton::clicked, this, [this] { showDifferenceMap(); });
    // A person reads the figures off and copies them into notes.
    for (QLabel* line : {m_largest, m_rmsDifference, m_leftOut})
        line->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    m_saveButton = new QPushButton(QStringLiteral("&Save Calibration..."), this);
    m_saveButton->setObjectName(QStringLiteral("saveCalibration"));
    connect(m_saveButton, &QPushButton::clicked, this, [this] {
        if (saveResult && m_results[m_method].valid())
            saveResult(m_method);
    });

    const auto line = [&](QLabel*& label, const ResultsLayoutRect& r, const char* name, const char* text = "") {
        label = new QLabel(QString::fromUtf8(text), this);
        label->setObjectName(QString::fromLatin1(name));
        label->setGeometry(placed(units, r));
    };
    line(m_outliersCaption, resultsLayout::kOutliersCaption, "outliersCaption", "Outliers");
    m_outliersCaption->setToolTip(
        QStringLiteral("Corners the fit left out: far off the model, as a speck of dust puts them"));
    line(m_outliers, resultsLayout::kOutliers, "outliers");

    line(m_uncertaintyCaption, resultsLayout::kUncertaintyCaption, "uncertaintyCaption", "Uncertainty");
    m_uncertaintyCaption->setToolTip(
        QStringLiteral("How far, in pixels, the camera could be wrong about where it maps a viewing direction"));
    line(m_worst, resultsLayout::kWorst, "uncertaintyWorst");
    line(m_distance, resultsLayout::kDistance, "uncertaintyDistance");
    m_distance->setToolTip(QStringLiteral("The directions are taken at the boards' typical distance"));
    line(m_corners, resultsLayout::kCorners, "uncertaintyCorners");
    m_uncertaintyMapButton = new QPushButton(QStringLiteral("Uncertain&ty Map"), this);
    m_uncertaintyMapButton->setObjectName(QStringLiteral("uncertaintyMapButton"));
    connect(m_uncertaintyMapButton, &QPushButton::clicked, this, [this] { showUncertaintyMap(); });

    line(m_halvesCaption, resultsLayout::kHalvesCaption, "halvesCaption", "Halves");
    m_halvesCaption->setToolTip(
        QStringLiteral("The camera calibrated again from alternate pictures, the two halves compared"));
    line(m_halves, resultsLayout::kHalvesDifference, "halvesDifference");
    line(m_disagreement, resultsLayout::kDisagreement, "halvesDisagreement");
    m_disagreement->setToolTip(
        QStringLiteral("How far apart the halves are, against how far apart two fits of one camera would be"));
    m_halvesMapButton = new QPushButton(QStringLiteral("&Halves Map"), this);
    m_halvesMapButton->setObjectName(QStringLiteral("halvesMapButton"));
    connect(m_halvesMapButton, &QPushButton::clicked, this, [this] { showHalvesMap(); });

    m_trustWarnings = new QPlainTextEdit(this);
    m_trustWarnings->setObjectName(QStringLiteral("trustWarnings"));
    m_trustWarnings->setReadOnly(true);
    m_trustWarnings->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Reads as text of the window; scrolls when the warnings are more than
    // its lines.
    m_trustWarnings->setFrameShape(QFrame::NoFrame);
    m_trustWarnings->document()->setDocumentMargin(0);
    m_trustWarnings->viewport()->setAutoFillBackground(false);

    placeGrowingControls();
    refreshMethodChooser();
    refreshChart();
    refreshTable();
    refreshCompareChooser();
    refreshComparison();
    refreshTrust();
    forgetSelection();
}

CResultsWindow::~CResultsWindow() = default;

void CResultsWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeGrowingControls();
}

void CResultsWindow::placeGrowingControls()
{
    const QSize extra = (size() - minimumSize()).expandedTo(QSize(0, 0));
    // The chart is what a larger window is for: a set of many pictures needs
    // the width; the table and the comparison need only a little more room.
    const int chartTaller = extra.height() * 2 / 3;
    const int lowerTaller = extra.height() - chartTaller;
    const int tableWider = extra.width() / 2;
    const int comparisonWider = extra.width() - tableWider;
    auto grown = [&](const ResultsLayoutRect& r, int right, int down, int wider, int taller) {
        return placed(m_units, r).translated(right, down).adjusted(0, 0, wider, taller);
    };

    m_caption->setGeometry(grown(resultsLayout::kChartCaption, 0, 0, extra.width(), 0));
    // Set by the layout, not by the labels' widths: the bars stay where a
    // script expects them. Before the chart's new size, which lays out the
    // axes: a plot area changed afterwards moves the bars but not the axes.
    m_chart->setPlotArea(grown(resultsLayout::kPlot, 0, 0, extra.width(), chartTaller));
    m_chartView->setGeometry(grown(resultsLayout::kChart, 0, 0, extra.width(), chartTaller));
    m_shown->setGeometry(grown(resultsLayout::kShown, 0, chartTaller, extra.width(), 0));
    m_markedNote->setGeometry(grown(resultsLayout::kMarkedNote, 0, chartTaller, extra.width(), 0));
    m_table->setGeometry(grown(resultsLayout::kTable, 0, chartTaller, tableWider, lowerTaller));
    m_comparison->setGeometry(
        grown(resultsLayout::kComparison, tableWider, chartTaller, comparisonWider, lowerTaller));
    for (QLabel* line : {m_comparisonHint, m_largest, m_rmsDifference, m_leftOut})
        line->resize(toPixels(m_units, 0, 0, kComparisonTextWidth, 0).width() + comparisonWider, line->height());
    m_compareChooser->resize(toPixels(m_units, 0, 0, kCompareChooserWidth, 0).width() + comparisonWider,
                             m_compareChooser->height());
    m_saveButton->setGeometry(grown(resultsLayout::kSave, 0, extra.height(), 0, 0));
    // The trust rows stay at the bottom: their lines take the extra width, the
    // map buttons stay at the right.
    for (const auto& [label, r] : {std::make_pair(m_outliersCaption, resultsLayout::kOutliersCaption),
                                  std::make_pair(m_uncertaintyCaption, resultsLayout::kUncertaintyCaption),
                                  std::make_pair(m_halvesCaption, resultsLayout::kHalvesCaption)})
        label->setGeometry(grown(r, 0, extra.height(), 0, 0));
    for (const auto& [label, r] : {std::make_pair(m_outliers, resultsLayout::kOutliers),
                                  std::make_pair(m_worst, resultsLayout::kWorst),
                                  std::make_pair(m_distance, resultsLayout::kDistance),
                                  std::make_pair(m_corners, resultsLayout::kCorners),
                                  std::make_pair(m_halves, resultsLayout::kHalvesDifference),
                                  std::make_pair(m_disagreement, resultsLayout::kDisagreement)})
        label->setGeometry(grown(r, 0, extra.height(), extra.width(), 0));
    m_uncertaintyMapButton->setGeometry(grown(resultsLayout::kUncertaintyMap, extra.width(), extra.height(), 0, 0));
    m_halvesMapButton->setGeometry(grown(resultsLayout::kHalvesMap, extra.width(), extra.height(), 0, 0));
    m_trustWarnings->setGeometry(grown(resultsLayout::kTrustWarnings, 0, extra.height(), extra.width(), 0));
    refreshCategoryLabels();
}

const CalibrationResult& CResultsWindow::result(int method) const
{
    return m_results[isCalibrationMethod(method) ? method : kMethodZhang];
}

void CResultsWindow::setResult(const CalibrationResult& result, bool newRun)
{
    const int method = result.method;
    if (!isCalibrationMethod(method))
        return;
    const bool hadResult = m_results[method].valid();
    // The trust belongs to one model: a republished result of the same
    // parameters (the FOV loop after it settled) keeps it.
    if (!result.valid() || result.parameters != m_results[method].parameters)
        forgetTrust(method);
    if (result.valid()) {
        m_results[method] = result;
    } else {
        m_results[method] = CalibrationResult();
        m_results[method].method = method;
    }

    // A selection survives an update only while it names the same picture.
    if (method == m_method && m_selectedView >= 0) {
        const std::vector<ViewResult>& views = m_results[method].views;
        const size_t selected = static_cast<size_t>(m_selectedView);
        if (selected >= views.size() || !views[selected].used || views[selected].name != m_selectedName)
            forgetSelection();
    }

    // A method's first result, and each new run's, comes to the front;
    // after that, the person's choice stays while the FOV loop updates its
    // result. A shown result that is gone gives way to the first method
    // that has one.
    int shown = m_method;
    if (m_results[method].valid() && (!hadResult || newRun)) {
        shown = method;
    } else if (!m_results[m_method].valid()) {
        for (int other = 0; other < kMethodCount; ++other)
            if (m_results[other].valid()) {
                shown = other;
                break;
            }
    }

    refreshMethodChooser();
    if (shown != m_method) {
        chooseMethod(shown);
    } else {
        if (method == m_method) {
            refreshChart();
            refreshTable();
        }
        // The comparison is of the shown model; another method's new result
        // matters only when it is the one compared with, or the first to come.
        const int compared = m_compareWith;
        refreshCompareChooser();
        if (method == m_method || method == m_compareWith || compared != m_compareWith)
            recomputeDifference();
        refreshComparison();
    }
    refreshTrust();
}

void CResultsWindow::clearResults()
{
    for (int method = 0; method < kMethodCount; ++method) {
        m_results[method] = CalibrationResult();
        m_results[method].method = method;
        forgetTrust(method);
    }
    forgetSelection();
    refreshMethodChooser();
    refreshChart();
    refreshTable();
    refreshCompareChooser();
    recomputeDifference();
    refreshComparison();
    refreshTrust();
}

void CResultsWindow::chooseMethod(int method)
{
    if (method == m_method || !isCalibrationMethod(method))
        return;
    // Showing the model it was compared with keeps the pair, the other way round.
    if (method == m_compareWith)
        m_compareWith = m_method;
    m_method = method;
    // Selections are views of one method's result.
    forgetSelection();
    refreshMethodChooser();
    refreshChart();
    refreshTable();
    refreshCompareChooser();
    recomputeDifference();
    refreshComparison();
    refreshTrust();
}

void CResultsWindow::selectBar(int bar)
{
    if (bar < 0 || bar >= static_cast<int>(m_bars.size()))
        return;
    const int method = m_method;
    const ErrorBar chosen = m_bars[bar];
    m_selectedView = chosen.viewIndex;
    m_selectedName = chosen.name;
    m_picture.release();
    refreshSelectionMarker();

    cv::Mat picture;
    try {
        if (selectView)
            picture = selectView(method, chosen.viewIndex);
    } catch (const std::exception&) {
        picture.release();
    }
    // The owner's selection may let the window run; a newer selection or
    // result made in the meantime wins.
    if (m_method != method || m_selectedView != chosen.viewIndex || m_selectedName != chosen.name)
        return;
    // Kept for re-showing, so not shared with the owner's copy, which may be
    // drawn on.
    m_picture = picture.clone();
    showSelected();
}

void CResultsWindow::showSelected()
{
    if (m_selectedView < 0)
        return;
    const CalibrationResult& result = m_results[m_method];
    const QString name = nameText(m_selectedName);
    if (m_picture.empty()) {
        setShownText(QStringLiteral("%1 is no longer in the set.").arg(name));
        return;
    }
    const bool undistorted = m_undistorted->isChecked();
    cv::Mat picture;
    try {
        picture = undistorted ? undistortedPicture(result, m_picture)
                              : residualPicture(m_picture, result.views[m_selectedView], m_factor->value());
    } catch (const std::exception&) {
        picture.release();
    }
    if (picture.empty()) {
        setShownText(QStringLiteral("%1 cannot be drawn.").arg(name));
        return;
    }
    const QString outliers = pictureOutliersText(result.views[m_selectedView]);
    setShownText(undistorted
                     ? QStringLiteral("%1, undistorted; %2").arg(name, outliers)
                     : QStringLiteral("%1, residuals × %2; %3").arg(name).arg(m_factor->value()).arg(outliers));
    if (showPicture)
        showPicture(picture);
}

void CResultsWindow::showMap(const std::function<cv::Mat()>& draw)
{
    if (!showPicture)
        return;
    cv::Mat map;
    try {
        map = draw();
    } catch (const std::exception&) {
        return;
    }
    if (!map.empty())
        showPicture(map);
}

void CResultsWindow::forgetSelection()
{
    m_selectedView = -1;
    m_selectedName.clear();
    m_picture.release();
    refreshSelectionMarker();
    setShownText(m_bars.empty() ? QString() : QString::fromUtf8(kSelectHint));
}

void CResultsWindow::setShownText(const QString& text)
{
    m_shown->setText(text);
}

void CResultsWindow::refreshMethodChooser()
{
    auto* items = static_cast<QStandardItemModel*>(m_methodChooser->model());
    for (int index = 0; index < m_methodChooser->count(); ++index) {
        const int method = m_methodChooser->itemData(index).toInt();
        items->item(index)->setEnabled(m_results[method].valid());
        if (method == m_method && m_methodChooser->currentIndex() != index)
            m_methodChooser->setCurrentIndex(index);
    }
}

void CResultsWindow::refreshChart()
{
    const CalibrationResult& result = m_results[m_method];
    m_saveButton->setEnabled(result.valid());
    double median = kNotKnown;
    m_bars = errorBarsOf(result, &median);
    const int count = static_cast<int>(m_bars.size());

    // In place: the FOV loop updates its result several times a second, and
    // the sets usually keep their length.
    for (QBarSet* set : {m_errorSet, m_markedSet}) {
        if (set->count() > count)
            set->remove(count, set->count() - count);
        while (set->count() < count)
            set->append(0.0);
    }
    QStringList names;
    QStringList marked;
    double highest = std::isfinite(result.rms) ? result.rms : 0.0;
    for (int i = 0; i < count; ++i) {
        const ErrorBar& bar = m_bars[i];
        names << nameText(bar.name);
        if (bar.marked)
            marked << names.back();
        m_errorSet->replace(i, bar.marked ? 0.0 : bar.rms);
        m_markedSet->replace(i, bar.marked ? bar.rms : 0.0);
        highest = std::max(highest, bar.rms);
    }
    if (m_axisX->categories() != names)
        m_axisX->setCategories(names);
    refreshCategoryLabels();

    if (count > 0 && std::isfinite(result.rms))
        m_rmsLine->replace(QVector<QPointF>{{-0.5, result.rms}, {count - 0.5, result.rms}});
    else
        m_rmsLine->clear();
    m_axisY->setRange(0.0, highest > 0.0 ? highest * 1.1 : 1.0);
    m_axisY->applyNiceNumbers();
    QVector<QPointF> outlierPoints;
    for (int i = 0; i < count; ++i)
        if (m_bars[i].outliers > 0)
            outlierPoints.append(QPointF(i, m_bars[i].rms + kOutlierMarkerLift * m_axisY->max()));
    m_outlierMarkers->replace(outlierPoints);

    if (count == 0) {
        m_markedNote->clear();
    } else {
        QString note = QStringLiteral("Dashed line: rms %1 px. ").arg(numberOrDash(result.rms, 'f', 4));
        if (marked.isEmpty())
            note += QStringLiteral("No picture's error is above twice the median (%1 px).")
                        .arg(numberOrDash(median, 'f', 4));
        else
            note += QStringLiteral("Marked red, error above twice the median (%1 px): %2")
                        .arg(numberOrDash(median, 'f', 4), marked.join(QStringLiteral(", ")));
        m_markedNote->setText(note);
    }
    refreshSelectionMarker();
    if (m_selectedView < 0)
        setShownText(count == 0 ? QString() : QString::fromUtf8(kSelectHint));
}

void CResultsWindow::refreshCategoryLabels()
{
    // The chart elides an upright name to dots once its column is narrower
    // than about two lines of text (measured); then the tooltips name the
    // bars instead.
    const int count = static_cast<int>(m_bars.size());
    const bool namesFit =
        count > 0 && m_chart->plotArea().width() / count >= 2 * QFontMetrics(m_axisX->labelsFont()).height();
    m_axisX->setLabelsVisible(namesFit);
    // An outlier square no wider than its bar, so that it stands over one.
    const double squareSize = count > 0 ? std::clamp(0.6 * m_chart->plotArea().width() / count, 3.0, 7.0) : 7.0;
    if (squareSize != m_outlierMarkers->markerSize())
        m_outlierMarkers->setMarkerSize(squareSize);
}

void CResultsWindow::refreshSelectionMarker()
{
    for (size_t i = 0; i < m_bars.size(); ++i) {
        if (m_bars[i].viewIndex == m_selectedView) {
            m_selectionMarker->replace(QVector<QPointF>{{static_cast<double>(i), m_bars[i].rms}});
            return;
        }
    }
    m_selectionMarker->clear();
}

void CResultsWindow::refreshTable()
{
    const std::vector<ParameterRow> rows = parameterRowsOf(m_results[m_method]);
    m_table->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const QString texts[3] = {rows[r].name, rows[r].value, rows[r].deviation};
        for (int c = 0; c < 3; ++c) {
            QTableWidgetItem* item = m_table->item(r, c);
            if (!item) {
                item = new QTableWidgetItem;
                item->setTextAlignment(c == 0 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignRight | Qt::AlignVCenter);
                m_table->setItem(r, c, item);
            }
            if (item->text() != texts[c])
                item->setText(texts[c]);
        }
    }
}
