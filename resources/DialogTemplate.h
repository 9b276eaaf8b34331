#pragma once

// The main dialog's layout, in dialog units, as data: the dialog builds its
// widgets from it, and the tests read it back.

enum ControlId {
    IDOK = 1,
    IDC_IMAGE_LIST = 1001,
    IDC_LOAD_IMAGES = 1002,
    IDC_LIVE_CAM = 1003,
    IDC_DETECT_CORNERS = 1004,
    IDC_CALIBRATE_ZHANG = 1005,
    IDC_CALIBRATE_FOV = 1006,
    IDC_RESULT = 1007,
    IDC_ZERO_DISTORTION = 1008,
    IDC_GRID_ROWS = 1010,
    IDC_GRID_COLS = 1011,
    IDC_CELL_SIZE = 1012,
    IDC_SAVE_SETTINGS = 1013,
    IDC_STOP = 1014,
    IDC_SAVE_IMAGES = 1015,
    IDC_SHOW_PATTERN = 1016,
    IDC_LIST_FRAME = 1017,
    IDC_PROGRESS = 1020,
    IDC_STATUS = 1021,
    IDC_RESULTS = 1022,
    IDC_WARNINGS = 1023,
    IDC_OPEN_VIDEO = 1024,
    IDC_AUTO_CAPTURE = 1025,
    IDC_SAVE_BOARD = 1026,
    IDC_REJECT_OUTLIERS = 1027,
    IDC_LENS_METHOD = 1028,
    IDC_CALIBRATE_LENS = 1029,
    IDC_STATIC = -1,
};

enum class ControlKind {
    DefaultButton, Button, ResultBox, CheckBox, Label, DigitsEdit, Edit, HiddenFrame, Icon, ProgressBar, NoteBox, ComboBox
};

struct ControlTemplate {
    int id;
    ControlKind kind;
    const char* text;
    int x, y, width, height;  // dialog units
    bool enabled;
};

// In tab order.
extern const ControlTemplate mainDialogControls[];
extern const int mainDialogControlCount;

struct DialogFrame {
    const char* caption;
    int x, y, width, height;  // dialog units
};
extern const DialogFrame mainDialogFrame;
// Rows added below the layout above: the dialog grows by this many units.
extern const ControlTemplate addedDialogControls[];
extern const int addedDialogControlCount;
extern const int addedRowsHeight;
extern const DialogFrame aboutDialogFrame;

// The About box: the icon, the version line, two lines on the program, OK.
extern const ControlTemplate aboutDialogControls[];
extern const int aboutDialogControlCount;

extern const char* const kAboutMenuText;  // context menu item
