/*
 * Defines the tables of controls and the frames for the main and About dialogs, with a count
 * beside each table. Positions and sizes are dialog units measured within the dialog, so moving or
 * adding a control may also mean changing the frame or addedRowsHeight. The header has to be
 * included here: its extern declarations give these constants external linkage, which a const at
 * namespace scope lacks by default.
 */
#include "resources/DialogTemplate.h"

// The order of the rows is the tab order, so a new control belongs where the focus should reach
// it. The last value is the enabled state at the start: the corner detection, calibration, Stop
// and Save Images buttons begin disabled. Labels share the id IDC_STATIC, so an id does not tell
// them apart.
const ControlTemplate mainDialogControls[] = {
    {IDOK, ControlKind::DefaultButton, "OK", 92, 273, 80, 14, true},
    {IDC_LOAD_IMAGES, ControlKind::Button, "Load Images...", 7, 24, 80, 14, true},
    {IDC_LIVE_CAM, ControlKind::Button, "Live Cam", 7, 7, 80, 14, true},
    {IDC_DETECT_CORNERS, ControlKind::Button, "Detect Corners", 7, 107, 80, 14, false},
    {IDC_CALIBRATE_ZHANG, ControlKind::Button, "Calibrate (Zhang)", 7, 124, 80, 14, false},
    {IDC_RESULT, ControlKind::ResultBox, "", 7, 159, 80, 89, true},
    {IDC_ZERO_DISTORTION, ControlKind::CheckBox, "Use Zero Distortion", 8, 93, 75, 10, true},
    {IDC_STATIC, ControlKind::Label, "Grid Rows", 7, 46, 33, 8, true},
    {IDC_STATIC, ControlKind::Label, "Grid Cols", 7, 62, 29, 8, true},
    {IDC_GRID_ROWS, ControlKind::DigitsEdit, "5", 45, 43, 24, 14, true},
    {IDC_GRID_COLS, ControlKind::DigitsEdit, "8", 45, 59, 24, 14, true},
    {IDC_STATIC, ControlKind::Label, "Cell Sz(mm)", 7, 78, 38, 8, true},
    {IDC_CELL_SIZE, ControlKind::Edit, "26", 45, 75, 24, 14, true},
    {IDC_SAVE_SETTINGS, ControlKind::Button, "Save Settings", 7, 273, 80, 14, true},
    {IDC_STOP, ControlKind::Button, "Stop", 7, 254, 80, 14, false},
    {IDC_SAVE_IMAGES, ControlKind::Button, "Save Images...", 92, 254, 80, 14, false},
    {IDC_SHOW_PATTERN, ControlKind::Button, "S\nH\nO\nW", 70, 42, 17, 48, true},
    {IDC_CALIBRATE_FOV, ControlKind::Button, "Calibrate (FOV)", 7, 141, 80, 14, false},
    {IDC_LIST_FRAME, ControlKind::HiddenFrame, "", 93, 7, 79, 241, true},
};
// Counted here because the header declares the array without a bound, so sizeof cannot be applied
// to it elsewhere.
const int mainDialogControlCount = sizeof(mainDialogControls) / sizeof(mainDialogControls[0]);

// The lowest buttons end at 273 + 14 = 287 and the right column at 92 + 80 = 172, which leaves a
// margin of 7 units inside 179 x 294.
const DialogFrame mainDialogFrame = {"Orvelle", 200, 100, 179, 294};

// The status row: how far a long command is, what it is doing, and the
// window with the results. Below it, what makes the last calibration's
// result poorly determined, three lines of text deep; then the guided-capture
// row, the row of calibration options, and the row that fits a lens model
// chosen from a list (its items are the dialog's to fill).
const ControlTemplate addedDialogControls[] = {
    {IDC_PROGRESS, ControlKind::ProgressBar, "", 7, 292, 34, 10, true},
    {IDC_STATUS, ControlKind::Label, "", 45, 293, 85, 8, true},
    {IDC_RESULTS, ControlKind::Button, "Results...", 132, 290, 40, 14, true},
    {IDC_WARNINGS, ControlKind::NoteBox, "", 7, 307, 165, 28, true},
    {IDC_OPEN_VIDEO, ControlKind::Button, "Open Video...", 7, 339, 56, 14, true},
    {IDC_AUTO_CAPTURE, ControlKind::CheckBox, "Auto-capture", 67, 341, 54, 10, true},
    {IDC_SAVE_BOARD, ControlKind::Button, "Save Board...", 122, 339, 50, 14, true},
    {IDC_REJECT_OUTLIERS, ControlKind::CheckBox, "Reject outliers", 7, 357, 70, 10, true},
    {IDC_LENS_METHOD, ControlKind::ComboBox, "", 7, 371, 80, 14, true},
    {IDC_CALIBRATE_LENS, ControlKind::Button, "Calibrate", 92, 371, 80, 14, false},
};
const int addedDialogControlCount = sizeof(addedDialogControls) / sizeof(addedDialogControls[0]);
// Raises the dialog from 294 to 392 units. The last added row ends at 371 + 14 = 385, which keeps
// the margin of 7 below it, so another row needs a larger value here.
const int addedRowsHeight = 98;
const DialogFrame aboutDialogFrame = {"About Orvelle", 0, 0, 170, 73};

// The OK button ends at 163 across and 66 down, again 7 units inside the 170 x 73 frame.
const ControlTemplate aboutDialogControls[] = {
    {IDC_STATIC, ControlKind::Icon, "", 11, 17, 21, 20, true},
    {IDC_STATIC, ControlKind::Label, "Orvelle, Version 1.0", 40, 10, 119, 8, true},
    {IDC_STATIC, ControlKind::Label, "Chessboard camera calibration", 40, 22, 119, 8, true},
    {IDC_STATIC, ControlKind::Label, "Pinhole (Zhang) and FOV lenses", 40, 34, 119, 8, true},
    {IDOK, ControlKind::DefaultButton, "OK", 113, 52, 50, 14, true},
};
const int aboutDialogControlCount = sizeof(aboutDialogControls) / sizeof(aboutDialogControls[0]);

const char* const kAboutMenuText = "&About Orvelle...";
