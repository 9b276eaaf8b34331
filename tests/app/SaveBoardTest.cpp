#include "tests/app/DialogHarness.h"
#include "tests/support/TempDir.h"

#include "capture/Detection.h"
#include "imageset/BoardSheet.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int kRasterDpi = 300;
constexpr double kMmPerInch = 25.4;
const char* const kA4Filter = "PDF, A4 paper (*.pdf)";
const char* const kLetterFilter = "PDF, Letter paper (*.pdf)";

bool havePdfRasteriser()
{
    return std::system("command -v pdftoppm >/dev/null 2>&1") == 0;
}

// The page as a printer at 300 dpi would put it on paper, in grey.
cv::Mat rasterise(const std::string& pdf, const std::string& prefix)
{
    const std::string command = "pdftoppm -r " + std::to_string(kRasterDpi) + " -gray -png -singlefile '" + pdf +
                                "' '" + prefix + "'";
    if (std::system(command.c_str()) != 0)
        return cv::Mat();
    return cv::imread(prefix + ".png", cv::IMREAD_GRAYSCALE);
}

double pixelsToMm(double pixels) { return pixels / kRasterDpi * kMmPerInch; }
int mmToPixel(double mm) { return static_cast<int>(std::lround(mm / kMmPerInch * kRasterDpi)); }

// Mean distance between neighbouring inner corners, across and down, in the
// detector's order (rows of pattern.width corners).
double meanNeighbourDistance(const std::vector<cv::Point2f>& corners, cv::Size pattern)
{
    double sum = 0;
    int count = 0;
    for (int r = 0; r < pattern.height; ++r)
        for (int c = 0; c < pattern.width; ++c) {
            const cv::Point2f p = corners[r * pattern.width + c];
            if (c + 1 < pattern.width) {
                sum += cv::norm(corners[r * pattern.width + c + 1] - p);
                ++count;
            }
            if (r + 1 < pattern.height) {
                sum += cv::norm(corners[(r + 1) * pattern.width + c] - p);
                ++count;
            }
        }
    return sum / count;
}

void typeBoard(DialogHarness& h, const char* rows, const char* cols, const char* cellMm)
{
    h.edit(IDC_GRID_ROWS)->setText(rows);
    h.edit(IDC_GRID_COLS)->setText(cols);
    h.edit(IDC_CELL_SIZE)->setText(cellMm);
}

bool exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

}  // namespace

// The board as printed at 100 %: the page is the paper named, the board is
// found in the raster, and its squares measure what was typed.
TEST(SaveBoard, PrintsSquaresOfTheTypedSizeOnThePageItNames)
{
    if (!havePdfRasteriser())
        GTEST_SKIP() << "pdftoppm is not installed (scripts/install-deps.sh installs poppler-utils)";
    const struct {
        const char *rows, *cols, *cellMm, *filter;
        const char* page;  // as the message names it
        double widthMm, heightMm;
    } cases[] = {
        {"5", "8", "20", kA4Filter, "A4 portrait (210 x 297 mm)", 210, 297},
        {"5", "8", "26", kA4Filter, "A4 landscape (297 x 210 mm)", 297, 210},
        {"4", "5", "17.5", kA4Filter, "A4 portrait (210 x 297 mm)", 210, 297},
        {"9", "6", "22", kLetterFilter, "Letter portrait (215.9 x 279.4 mm)", 215.9, 279.4},
        {"7", "10", "30", kA4Filter, "A3 landscape (420 x 297 mm)", 420, 297},
        {"7", "10", "30", kLetterFilter, "A3 landscape (420 x 297 mm)", 420, 297},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string label = std::string(c.rows) + " x " + c.cols + " of " + c.cellMm + " mm, " + c.filter;
        SCOPED_TRACE(label);
        DialogHarness h;
        typeBoard(h, c.rows, c.cols, c.cellMm);
        const std::string pdf = dir.file(std::string("board-") + c.rows + "x" + c.cols + "-" + c.cellMm + "-" +
                                         (c.filter == kA4Filter ? "a4" : "letter") + ".pdf");
        h.prompts->savePath = QString::fromStdString(pdf);
        h.prompts->saveFilter = c.filter;
        h.dialog->OnSaveBoard();
        ASSERT_EQ(h.prompts->messages.size(), 1);
        const std::string message = h.prompts->messages[0].toStdString();
        EXPECT_EQ(message.rfind("The board is saved to " + pdf + "\nPage: " + c.page + ".\n", 0), 0u) << message;
        EXPECT_NE(message.find("Print it at 100 %"), std::string::npos) << message;

        const cv::Mat raster = rasterise(pdf, pdf + "-raster");
        ASSERT_FALSE(raster.empty());
        EXPECT_NEAR(pixelsToMm(raster.cols), c.widthMm, 0.5);
        EXPECT_NEAR(pixelsToMm(raster.rows), c.heightMm, 0.5);

        const int rows = std::atoi(c.rows), cols = std::atoi(c.cols);
        const double cellMm = std::atof(c.cellMm);
        cv::Mat colour;
        cv::cvtColor(raster, colour, cv::COLOR_GRAY2BGR);
        const CornerDetection found = detectChessboardCorners(colour, rows, cols);
        ASSERT_TRUE(found.found);
        const double squareMm = pixelsToMm(meanNeighbourDistance(found.corners, chessboardPatternSize(rows, cols)));
        std::printf("[ measured ] %s: squares of %.4f mm\n", label.c_str(), squareMm);
        EXPECT_NEAR(squareMm, cellMm, 0.01 * cellMm);

        // Where the layout puts them: the top-left square black, the margin
        // around it white, and ink on the caption's line.
        const BoardSheet sheet = layoutBoardSheet(rows, cols, cellMm, c.filter == kA4Filter ? SheetPaper::A4
                                                                                            : SheetPaper::Letter);
        const auto grey = [&](double xMm, double yMm) { return raster.at<uchar>(mmToPixel(yMm), mmToPixel(xMm)); };
        EXPECT_LT(grey(sheet.board.x + 0.5 * cellMm, sheet.board.y + 0.5 * cellMm), 64);
        EXPECT_GT(grey(sheet.board.x + 1.5 * cellMm, sheet.board.y + 0.5 * cellMm), 192);
        EXPECT_GT(grey(sheet.board.x - 0.5 * cellMm, sheet.board.y + 0.5 * cellMm), 192);
        EXPECT_GT(grey(sheet.board.x + 0.5 * cellMm, sheet.board.y - 0.5 * cellMm), 192);
        const cv::Rect captionLine(mmToPixel(sheet.caption.x), mmToPixel(sheet.caption.y),
                                   mmToPixel(sheet.caption.width), mmToPixel(sheet.caption.height));
        EXPECT_GT(cv::countNonZero(raster(captionLine) < 128), 100);
        cv::Mat belowCaption = raster(cv::Rect(0, captionLine.br().y, raster.cols, raster.rows - captionLine.br().y));
        EXPECT_EQ(cv::countNonZero(belowCaption < 128), 0) << "the caption runs out of its line";
    }
}

TEST(SaveBoard, RefusesBeforeAskingWhereAndSaysWhyAWriteFailed)
{
    const char* const badCell = "Cell size should be a number of millimetres from 0.01 to 10000";
    const struct {
        const char *rows, *cols, *cellMm;
        const char* message;
    } refusals[] = {
        {"6", "6", "26", "Grid size should be even x odd or odd x even"},
        {"3", "8", "26", "Grid size should be at least 4 squares on each side"},
        {"5", "8", "0", badCell},
        {"5", "8", "-26", badCell},
        {"5", "8", "abc", "Please enter a number.\nCell Sz(mm) holds \"abc\"."},
        {"5", "8", "0.05", "Squares under 0.1 mm cannot be printed."},
        {"250", "251", "1", "A printed board has at most 200 squares on a side."},
        {"5", "8", "3000", "The board needs a page of 30 x 21 m; pages over 10 m on a side are not made."},
    };
    TempDir dir;
    for (const auto& c : refusals) {
        SCOPED_TRACE(std::string(c.rows) + " x " + c.cols + " of " + c.cellMm);
        DialogHarness h;
        typeBoard(h, c.rows, c.cols, c.cellMm);
        h.prompts->savePath = QString::fromStdString(dir.file("refused.pdf"));
        h.dialog->OnSaveBoard();
        EXPECT_EQ(h.prompts->messages, QStringList{c.message});
        EXPECT_TRUE(h.prompts->saveTitles.isEmpty());
        EXPECT_FALSE(exists(dir.file("refused.pdf")));
    }

    DialogHarness h;
    h.dialog->OnSaveBoard();  // cancelled: nothing said, nothing written
    EXPECT_EQ(h.prompts->saveTitles, QStringList{"Save Board"});
    EXPECT_EQ(h.prompts->saveStartPaths, QStringList{"board-5x8-26mm.pdf"});
    EXPECT_EQ(h.prompts->saveFilters, (QStringList{kA4Filter, kLetterFilter}));
    EXPECT_TRUE(h.prompts->messages.isEmpty());

    // A folder that does not exist: the path and the system's reason.
    const std::string missing = dir.file("no-such-folder/board.pdf");
    h.prompts->savePath = QString::fromStdString(missing);
    h.dialog->OnSaveBoard();
    ASSERT_EQ(h.prompts->messages.size(), 1);
    EXPECT_EQ(h.prompts->messages[0].toStdString().rfind("The board could not be saved to " + missing + "\n", 0), 0u)
        << h.prompts->messages[0].toStdString();
    EXPECT_NE(h.prompts->messages[0].indexOf("No such file or directory"), -1) << h.prompts->messages[0].toStdString();
    EXPECT_FALSE(exists(missing));

    // A name typed without an extension gets ".pdf"; the next board's chooser
    // opens in that folder with a name for the new grid.
    h.prompts->messages.clear();
    h.prompts->savePath = QString::fromStdString(dir.file("my-board"));
    h.dialog->OnSaveBoard();
    EXPECT_TRUE(exists(dir.file("my-board.pdf")));
    EXPECT_FALSE(exists(dir.file("my-board")));
    ASSERT_EQ(h.prompts->messages.size(), 1);
    EXPECT_EQ(h.prompts->messages[0].toStdString().rfind("The board is saved to " + dir.file("my-board.pdf"), 0), 0u);
    EXPECT_EQ(readBytes(dir.file("my-board.pdf")).rfind("%PDF-", 0), 0u);

    typeBoard(h, "7", "6", "25.4");
    h.prompts->savePath.clear();
    h.dialog->OnSaveBoard();
    EXPECT_EQ(h.prompts->saveStartPaths.back().toStdString(), dir.file("board-7x6-25.4mm.pdf"));
}
