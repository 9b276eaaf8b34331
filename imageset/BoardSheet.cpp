/*
 * Plans a chessboard printout: picks a page, places the board and its caption on it, and words
 * what the user is told. layoutBoardSheet produces a BoardSheet that either carries a refusal text
 * or is fully laid out, and the functions that list the black squares or describe the page work
 * from that result. Lengths are in millimetres, with y growing down the page. Nothing is kept
 * between calls.
 */
#include "imageset/BoardSheet.h"

#include "platform/CFormat.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

// Widths are the shorter side throughout; layoutBoardSheet swaps the two for landscape.
struct PaperSize {
    SheetPage page;
    double widthMm;  // upright
    double heightMm;
};

// ISO 216 sizes, and the US sizes at exactly 25.4 mm an inch.
constexpr PaperSize kA4{SheetPage::A4, 210, 297};
constexpr PaperSize kA3{SheetPage::A3, 297, 420};
constexpr PaperSize kA2{SheetPage::A2, 420, 594};
constexpr PaperSize kA1{SheetPage::A1, 594, 841};
constexpr PaperSize kA0{SheetPage::A0, 841, 1189};
constexpr PaperSize kLetter{SheetPage::Letter, 215.9, 279.4};
constexpr PaperSize kTabloid{SheetPage::Tabloid, 279.4, 431.8};

// Smallest first, so the first page that holds the board is the one to buy.
const PaperSize kA4Pages[] = {kA4, kA3, kA2, kA1, kA0};
const PaperSize kLetterPages[] = {kLetter, kTabloid, kA3, kA2, kA1, kA0};

// The caption's line sits this far under the margin and is this tall; the
// rest of kSheetCaptionRoomMm keeps it off the paper's edge.
constexpr double kCaptionGapMm = 2.0;
// The caption ends 6 mm below the margin (2 mm gap plus 4 mm height), so kSheetCaptionRoomMm must
// not be less than that or the line leaves the centred block.
constexpr double kCaptionHeightMm = 4.0;
// A custom page is at least as wide as an A4 page, so that the caption stays
// readable under a tall narrow board.
constexpr double kCustomPageNarrowestMm = 210.0;

std::vector<PaperSize> pagesFor(SheetPaper paper)
{
    if (paper == SheetPaper::Letter)
        return {std::begin(kLetterPages), std::end(kLetterPages)};
    return {std::begin(kA4Pages), std::end(kA4Pages)};
}

std::string cellText(double cellMm)
{
    // Ten digits show what was typed ("25.4", not "25.3999999999999986").
    return formatCLocale("%.10g", cellMm);
}

// Works on a copy and keeps the fields set so far. A non-empty refusal is what marks a sheet as
// not laid out, so the reason must not be empty.
BoardSheet refused(BoardSheet sheet, std::string reason)
{
    sheet.refusal = std::move(reason);
    return sheet;
}

}  // namespace

// The checks run before any arithmetic. A sheet refused by them has only its grid, cell size and
// reason filled in here; one refused for page size also has the custom page's dimensions, but no
// board or caption.
BoardSheet layoutBoardSheet(int gridRows, int gridCols, double cellMm, SheetPaper paper)
{
    BoardSheet sheet;
    sheet.gridRows = gridRows;
    sheet.gridCols = gridCols;
    sheet.cellMm = cellMm;
    if (gridRows < 1 || gridCols < 1)
        return refused(sheet, "A board needs at least one square on each side.");
    if (gridRows > kSheetMostSquaresOnASide || gridCols > kSheetMostSquaresOnASide)
        return refused(sheet, formatCLocale("A printed board has at most %d squares on a side.",
                                            kSheetMostSquaresOnASide));
    // NaN compares false with everything, so the smallest-cell test alone would let it through.
    if (!std::isfinite(cellMm) || cellMm < kSheetSmallestCellMm)
        return refused(sheet, formatCLocale("Squares under %g mm cannot be printed.", kSheetSmallestCellMm));

    // At least one cell of blank paper surrounds the board, more when the cells are smaller than
    // the edge a printer can reach.
    const double margin = std::max(cellMm, kSheetPrintableEdgeMm);
    const double boardWidth = gridCols * cellMm;
    const double boardHeight = gridRows * cellMm;
    const double neededWidth = boardWidth + 2 * margin;
    const double neededHeight = boardHeight + 2 * margin + kSheetCaptionRoomMm;

    bool placed = false;
    // Upright is tried before landscape on each size, and an exact fit counts. For 5 rows by 8
    // columns of 26 mm the board is 208 mm wide and needs at least 260 mm with its margins, so
    // upright A4 (210 mm) is passed over.
    for (const PaperSize& size : pagesFor(paper)) {
        for (bool landscape : {false, true}) {
            const double width = landscape ? size.heightMm : size.widthMm;
            const double height = landscape ? size.widthMm : size.heightMm;
            if (neededWidth <= width && neededHeight <= height) {
                sheet.page = size.page;
                sheet.landscape = landscape;
                sheet.pageWidthMm = width;
                sheet.pageHeightMm = height;
                placed = true;
                break;
            }
        }
        // The inner break leaves only the orientation loop; without this one a larger page would
        // overwrite the choice.
        if (placed)
            break;
    }
    if (!placed) {
        sheet.page = SheetPage::Custom;
        sheet.landscape = false;
        sheet.pageWidthMm = std::max(neededWidth, kCustomPageNarrowestMm);
        sheet.pageHeightMm = neededHeight;
        if (sheet.pageWidthMm > kSheetLargestPageMm || sheet.pageHeightMm > kSheetLargestPageMm)
            return refused(sheet, formatCLocale("The board needs a page of %.3g x %.3g m; pages over %.3g m on a "
                                                "side are not made.",
                                                sheet.pageWidthMm / 1000, sheet.pageHeightMm / 1000,
                                                kSheetLargestPageMm / 1000));
    }

    // Board, margins and caption room as one block in the middle of the page.
    const double blockLeft = 0.5 * (sheet.pageWidthMm - neededWidth);
    const double blockTop = 0.5 * (sheet.pageHeightMm - neededHeight);
    // The caption room is part of the centred block, so the board itself sits half that room above
    // the page's middle.
    sheet.board = {blockLeft + margin, blockTop + margin, boardWidth, boardHeight};
    // The caption spans the page between its printable edges, not just the board's width, which
    // gives a narrow board room for the text.
    sheet.caption = {kSheetPrintableEdgeMm, sheet.board.y + boardHeight + margin + kCaptionGapMm,
                     sheet.pageWidthMm - 2 * kSheetPrintableEdgeMm, kCaptionHeightMm};
    // Inner corners as the detector counts them: across, then down.
    sheet.captionText = formatCLocale("Orvelle board: %d x %d squares of %s mm (%d x %d inner corners). "
                                      "Print at 100 %% (no fit to page); measure a square.",
                                      gridRows, gridCols, cellText(cellMm).c_str(), gridCols - 1, gridRows - 1);
    return sheet;
}

std::vector<SheetRect> blackSquares(const BoardSheet& sheet)
{
    std::vector<SheetRect> squares;
    if (!sheet.refusal.empty())
        return squares;
    // Rounded up because the top left square is black: 3 x 3 gives 2 + 1 + 2 = 5, which is (9 + 1)
    // / 2. The cast makes the product size_t rather than int.
    squares.reserve((static_cast<size_t>(sheet.gridRows) * sheet.gridCols + 1) / 2);
    // Odd rows start one column in, which makes the colours alternate downwards too.
    for (int row = 0; row < sheet.gridRows; ++row)
        for (int col = row % 2; col < sheet.gridCols; col += 2)
            squares.push_back({sheet.board.x + col * sheet.cellMm, sheet.board.y + row * sheet.cellMm, sheet.cellMm,
                               sheet.cellMm});
    return squares;
}

const char* sheetPageName(SheetPage page)
{
    switch (page) {
    case SheetPage::A4: return "A4";
    case SheetPage::A3: return "A3";
    case SheetPage::A2: return "A2";
    case SheetPage::A1: return "A1";
    case SheetPage::A0: return "A0";
    case SheetPage::Letter: return "Letter";
    case SheetPage::Tabloid: return "Tabloid";
    case SheetPage::Custom: break;
    }
    return "custom";
}

std::string describeSheetPage(const BoardSheet& sheet)
{
    const std::string size = formatCLocale("(%.10g x %.10g mm)", sheet.pageWidthMm, sheet.pageHeightMm);
    // A custom page is named without an orientation, since its sides are already given as used.
    if (sheet.page == SheetPage::Custom)
        return "custom page " + size;
    return std::string(sheetPageName(sheet.page)) + (sheet.landscape ? " landscape " : " portrait ") + size;
}

std::string defaultBoardFileName(int gridRows, int gridCols, double cellMm)
{
    // Rows come first: 5, 8 and 12.5 give "board-5x8-12.5mm.pdf".
    return formatCLocale("board-%dx%d-%smm.pdf", gridRows, gridCols, cellText(cellMm).c_str());
}

std::string describeSavedBoard(const std::string& path, const BoardSheet& sheet)
{
    return "The board is saved to " + path + "\nPage: " + describeSheetPage(sheet) +
           formatCLocale(".\nPrint it at 100 %% (no fit to page), then measure a square: it should be %s mm.",
                         cellText(sheet.cellMm).c_str());
}

std::string describeBoardNotSaved(const std::string& path, const std::string& reason)
{
    return "The board could not be saved to " + path + "\n" + reason;
}
