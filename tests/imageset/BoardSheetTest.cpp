/*
 * Checks the page layout of a printed chessboard. layoutBoardSheet takes rows, columns, square
 * side and preferred paper and returns a sheet whose empty refusal marks it as usable;
 * blackSquares and the describing functions then work from that sheet. A refused sheet may still
 * be passed to blackSquares, which has to return nothing. Rows come before columns in the
 * arguments, while page sizes and inner corners are given as width by height.
 */
#include "capture/Detection.h"
#include "imageset/BoardSheet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace {

constexpr double kMm = 1e-9;  // the layout is plain sums of typed sizes

std::string grid(int rows, int cols, double cellMm)
{
    std::ostringstream text;
    text << rows << " x " << cols << " of " << cellMm << " mm";
    return text.str();
}

// What every usable sheet keeps, whatever its page: the board centred across,
// the block of board, margin and caption room centred down, the white margin
// of one square (never inside the printer's unprinted band) on the page, and
// the caption's line below the margin and off the paper's edge.
void expectPlacedOnThePage(const BoardSheet& sheet)
{
    // Squares smaller than the printer's band still get the whole band as margin, as in the case
    // with 3 mm squares.
    const double margin = std::max(sheet.cellMm, kSheetPrintableEdgeMm);
    const SheetRect& board = sheet.board;
    EXPECT_NEAR(board.width, sheet.gridCols * sheet.cellMm, kMm);
    EXPECT_NEAR(board.height, sheet.gridRows * sheet.cellMm, kMm);
    EXPECT_NEAR(board.x + 0.5 * board.width, 0.5 * sheet.pageWidthMm, kMm);
    const double above = board.y - margin;
    const double below = sheet.pageHeightMm - (board.y + board.height + margin + kSheetCaptionRoomMm);
    EXPECT_NEAR(above, below, kMm);
    // Since above equals below, this also keeps the caption room on the page.
    EXPECT_GE(above, -kMm);
    // The board is centred across, so checking the left side covers the right.
    EXPECT_GE(board.x - margin, -kMm);
    EXPECT_GE(sheet.caption.y, board.y + board.height + margin - kMm);
    EXPECT_LE(sheet.caption.y + sheet.caption.height, sheet.pageHeightMm - kSheetPrintableEdgeMm + kMm);
    EXPECT_GE(sheet.caption.x, kSheetPrintableEdgeMm - kMm);
    EXPECT_LE(sheet.caption.x + sheet.caption.width, sheet.pageWidthMm - kSheetPrintableEdgeMm + kMm);
}

}  // namespace

// The block is (cols + 2) squares wide and (rows + 2) squares plus 12 mm of caption room high: 5 x
// 8 at 20 mm takes 10 * 20 = 200 by 7 * 20 + 12 = 152. Both orientations of a page are tried
// before the next page: at 26 mm the block is 260 x 194, which A3 would hold upright, yet A4
// turned wins. Fits are inclusive, so a width of 7 * 30 = 210 still goes on A4 upright.
TEST(BoardSheet, TakesTheFirstPageOfThePapersListThatHoldsTheBoardUprightElseTurned)
{
    const struct {
        int rows, cols;
        double cellMm;
        SheetPaper paper;
        SheetPage page;
        bool landscape;
        double widthMm, heightMm;
    } cases[] = {
        {5, 8, 20, SheetPaper::A4, SheetPage::A4, false, 210, 297},       // 200 x 152 with margin and caption
        {5, 8, 26, SheetPaper::A4, SheetPage::A4, true, 297, 210},        // 260 wide: turned
        {4, 5, 30, SheetPaper::A4, SheetPage::A4, false, 210, 297},       // exactly 210 wide
        {4, 5, 30.01, SheetPaper::A4, SheetPage::A4, true, 297, 210},     // just over
        {7, 10, 30, SheetPaper::A4, SheetPage::A3, true, 420, 297},       // 360 x 282
        {5, 8, 3, SheetPaper::A4, SheetPage::A4, false, 210, 297},        // margin of the printer's band
        {9, 6, 22, SheetPaper::Letter, SheetPage::Letter, false, 215.9, 279.4},
        {5, 8, 26, SheetPaper::Letter, SheetPage::Letter, true, 279.4, 215.9},
        {7, 10, 30, SheetPaper::Letter, SheetPage::A3, true, 420, 297},   // 282 high: over Ledger's 279.4
        {7, 4, 40, SheetPaper::Letter, SheetPage::Tabloid, false, 279.4, 431.8},
        {9, 6, 40, SheetPaper::Letter, SheetPage::A2, false, 420, 594},
        {9, 12, 50, SheetPaper::A4, SheetPage::A1, true, 841, 594},       // 700 x 562
        {9, 12, 60, SheetPaper::A4, SheetPage::A0, false, 841, 1189},     // 840 x 672: over A1 turned
        {9, 12, 100, SheetPaper::A4, SheetPage::Custom, false, 1400, 1112},
        {9, 12, 100, SheetPaper::Letter, SheetPage::Custom, false, 1400, 1112},
        {41, 4, 30, SheetPaper::A4, SheetPage::Custom, false, 210, 1302},  // 180 wide: room for the caption
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(grid(c.rows, c.cols, c.cellMm));
        const BoardSheet sheet = layoutBoardSheet(c.rows, c.cols, c.cellMm, c.paper);
        ASSERT_EQ(sheet.refusal, "");
        // Going through std::string compares the text, and a failure prints a readable page name.
        EXPECT_EQ(sheetPageName(sheet.page), std::string(sheetPageName(c.page)));
        EXPECT_EQ(sheet.landscape, c.landscape);
        EXPECT_NEAR(sheet.pageWidthMm, c.widthMm, kMm);
        EXPECT_NEAR(sheet.pageHeightMm, c.heightMm, kMm);
        expectPlacedOnThePage(sheet);
    }
}

TEST(BoardSheet, BlackSquaresStartTopLeftAndAlternateLikeThePatternOnScreen)
{
    for (const auto& g : {std::make_pair(5, 8), std::make_pair(8, 5), std::make_pair(7, 7)}) {
        const BoardSheet sheet = layoutBoardSheet(g.first, g.second, 25, SheetPaper::A4);
        ASSERT_EQ(sheet.refusal, "");
        const std::vector<SheetRect> squares = blackSquares(sheet);
        // The top-left square is black, so an odd total has one more black square than white: 7 x
        // 7 gives 50 / 2 = 25, while 5 x 8 gives 41 / 2 = 20 in integers.
        ASSERT_EQ(squares.size(), static_cast<size_t>((g.first * g.second + 1) / 2));
        EXPECT_NEAR(squares.front().x, sheet.board.x, kMm);
        EXPECT_NEAR(squares.front().y, sheet.board.y, kMm);
        for (const SheetRect& square : squares) {
            // Rounded, because truncation could turn a column of 2.9999999 into 2.
            const int col = static_cast<int>(std::lround((square.x - sheet.board.x) / sheet.cellMm));
            const int row = static_cast<int>(std::lround((square.y - sheet.board.y) / sheet.cellMm));
            EXPECT_EQ((row + col) % 2, 0) << row << ", " << col;
            EXPECT_TRUE(row >= 0 && row < g.first && col >= 0 && col < g.second) << row << ", " << col;
            EXPECT_NEAR(square.width, 25, kMm);
            EXPECT_NEAR(square.height, 25, kMm);
        }
    }
}

TEST(BoardSheet, CaptionAndNamesSayTheGridAndTheCellAsTyped)
{
    const BoardSheet sheet = layoutBoardSheet(5, 8, 26, SheetPaper::A4);
    // Squares are rows by columns but inner corners are columns by rows, one fewer each way: 5 x 8
    // squares have 7 x 4 corners.
    EXPECT_EQ(sheet.captionText, "Orvelle board: 5 x 8 squares of 26 mm (7 x 4 inner corners). "
                                 "Print at 100 % (no fit to page); measure a square.");
    // The corners the caption counts are the ones the detector is asked for.
    const cv::Size inner = chessboardPatternSize(9, 6);
    EXPECT_NE(layoutBoardSheet(9, 6, 25.4, SheetPaper::Letter)
                  .captionText.find(std::to_string(inner.width) + " x " + std::to_string(inner.height) + " inner"),
              std::string::npos);

    // The side is printed without trailing zeros: 26, not 26.000000 as std::to_string would give.
    EXPECT_EQ(defaultBoardFileName(5, 8, 26), "board-5x8-26mm.pdf");
    EXPECT_EQ(defaultBoardFileName(9, 6, 25.4), "board-9x6-25.4mm.pdf");
    EXPECT_EQ(defaultBoardFileName(5, 8, 0.125), "board-5x8-0.125mm.pdf");

    EXPECT_EQ(describeSheetPage(sheet), "A4 landscape (297 x 210 mm)");
    EXPECT_EQ(describeSheetPage(layoutBoardSheet(9, 6, 22, SheetPaper::Letter)), "Letter portrait (215.9 x 279.4 mm)");
    EXPECT_EQ(describeSheetPage(layoutBoardSheet(9, 12, 100, SheetPaper::A4)), "custom page (1400 x 1112 mm)");
    EXPECT_EQ(describeSavedBoard("/tmp/b.pdf", sheet),
              "The board is saved to /tmp/b.pdf\nPage: A4 landscape (297 x 210 mm).\n"
              "Print it at 100 % (no fit to page), then measure a square: it should be 26 mm.");
}

TEST(BoardSheet, RefusesWhatCannotBePrintedAndDrawsNothingForIt)
{
    // NaN compares false with everything, so a plain test for cellMm < 0.1 would let it through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        int rows, cols;
        double cellMm;
        const char* reasonStart;
    } cases[] = {
        {0, 5, 20, "A board needs at least one square"},
        {5, -8, 20, "A board needs at least one square"},
        {5, 8, 0, "Squares under 0.1 mm"},
        {5, 8, -26, "Squares under 0.1 mm"},
        {5, 8, 0.05, "Squares under 0.1 mm"},
        {5, 8, nan, "Squares under 0.1 mm"},
        {5, 8, inf, "Squares under 0.1 mm"},
        {201, 4, 1, "A printed board has at most 200 squares"},
        {5, 8, 2000, "The board needs a page of 20 x 14 m; pages over 10 m"},
        {150, 150, 70, "The board needs a page of"},
        {5, 8, 1e300, "The board needs a page of"},
    };
    // The limit of 200 counts squares along a side: 150 x 150 gets past it and is refused for its
    // page, 152 * 70 = 10640 mm wide. At 2000 mm the page is 10 * 2000 mm = 20 m by 7 * 2000 + 12
    // mm, which reads as 14 m.
    for (const auto& c : cases) {
        SCOPED_TRACE(grid(c.rows, c.cols, c.cellMm));
        for (SheetPaper paper : {SheetPaper::A4, SheetPaper::Letter}) {
            const BoardSheet sheet = layoutBoardSheet(c.rows, c.cols, c.cellMm, paper);
            // rfind from position 0 can only match at the start, so 0 means the refusal begins
            // with the expected words.
            EXPECT_EQ(sheet.refusal.rfind(c.reasonStart, 0), 0u) << sheet.refusal;
            EXPECT_TRUE(blackSquares(sheet).empty());
        }
    }
    // The largest that is still made: 10 m exactly.
    const BoardSheet largest = layoutBoardSheet(5, 98, 100, SheetPaper::A4);
    // (98 + 2) * 100 = 10000 mm, so the limit is inclusive.
    EXPECT_EQ(largest.refusal, "");
    EXPECT_NEAR(largest.pageWidthMm, 10000, kMm);
}
