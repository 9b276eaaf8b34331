#pragma once

#include <string>
#include <vector>

// The printable board: where a chessboard of true-size squares goes on a
// sheet of paper. Plain arithmetic in millimetres, so that the page choice is
// tested without drawing anything; app/BoardPdf.h draws it.

// The paper the user has: each starts a list of larger pages tried in turn.
enum class SheetPaper { A4, Letter };

enum class SheetPage { A4, A3, A2, A1, A0, Letter, Tabloid, Custom };

// Millimetres from the page's top-left corner, y downwards.
struct SheetRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

struct BoardSheet {
    std::string refusal;  // why nothing can be printed; empty for a usable sheet
    SheetPage page = SheetPage::Custom;
    bool landscape = false;  // a standard page turned; a custom page is never turned
    double pageWidthMm = 0;  // as the page lies: a landscape A4 is 297 x 210
    double pageHeightMm = 0;
    int gridRows = 0;  // squares down the page
    int gridCols = 0;  // squares across
    double cellMm = 0;
    SheetRect board;    // the squares alone; the white margin lies around it
    SheetRect caption;  // the caption's line, below the margin, as wide as the page allows
    std::string captionText;
};

// Nothing is printed closer to the paper's edge than this: office printers
// leave a band of 3 to 6 mm unprinted, and a square cut off there would be
// measured short.
constexpr double kSheetPrintableEdgeMm = 6.0;
// The band under the board's margin that holds the caption line.
constexpr double kSheetCaptionRoomMm = 12.0;
// Past these a sheet is refused: no plotter takes a page over 10 m, a square
// under 0.1 mm is a few printer dots, and a board of more squares on a side
// than this is a mistyped grid, whose drawing would take minutes.
constexpr double kSheetLargestPageMm = 10000.0;
constexpr double kSheetSmallestCellMm = 0.1;
constexpr int kSheetMostSquaresOnASide = 200;

// The board of gridRows x gridCols squares of cellMm, with a white margin of
// one square on every side (at least kSheetPrintableEdgeMm) and the caption
// room below, centred on the first page of the paper's list that holds it,
// upright when it fits so, else turned: A4, A3, A2, A1, A0 for A4 paper;
// Letter, Tabloid (11 x 17 in), A3, A2, A1, A0 for Letter. A board too large
// for all of them gets a page of its own size (at least wide enough for the
// caption). Refused, with the reason, for grids under one square, cells that
// are not finite or under kSheetSmallestCellMm, more than
// kSheetMostSquaresOnASide squares on a side, or a page over
// kSheetLargestPageMm on a side.
BoardSheet layoutBoardSheet(int gridRows, int gridCols, double cellMm, SheetPaper paper);

// The black squares, the top-left one first: the same colouring as the
// pattern picture on the screen, so both show one board.
std::vector<SheetRect> blackSquares(const BoardSheet& sheet);

// "A4", "Tabloid", "custom"
const char* sheetPageName(SheetPage page);

// "A4 landscape (297 x 210 mm)", "custom page (1400 x 1088 mm)"
std::string describeSheetPage(const BoardSheet& sheet);

// "board-5x8-26mm.pdf", "board-5x8-25.5mm.pdf": the grid and cell size, so
// that boards of several sizes can lie in one folder.
std::string defaultBoardFileName(int gridRows, int gridCols, double cellMm);

// What a person is told after Save Board: where the file went, the page and
// how to print it; or the path and why it was not written. path is the bytes
// of the file name.
std::string describeSavedBoard(const std::string& path, const BoardSheet& sheet);
std::string describeBoardNotSaved(const std::string& path, const std::string& reason);
