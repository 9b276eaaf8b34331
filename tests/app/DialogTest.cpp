/*
 * Drives a real COrvelleDlg through DialogHarness and checks what a user would meet: button
 * states, list lines, messages, saved files and window positions. A test queues the answers for
 * the folder choosers, calls a handler such as OnLoadImages or sends mouse and key events, and
 * then reads what ScriptedPrompts recorded. Pictures come from small files written into a TempDir
 * and loaded the way a user's folder would be. The tests build their own harness, but the key
 * source is set outside it, so the test that replaces it must put it back.
 */
#include "tests/app/DialogHarness.h"
#include "tests/support/TempDir.h"

#include "app/AboutDlg.h"
#include "app/DialogUnits.h"
#include "imageset/ImageSet.h"
#include "imageset/ImageWindow.h"
#include "platform/EventPump.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <unistd.h>

namespace {

// ASSERT_TRUE returns from the function it stands in, so this helper has to return void; a failure
// ends the helper, not the calling test. cv::Mat takes rows first, so the picture is 40 wide and
// 30 high. The format follows the file's ending.
void writePng(const std::string& path, const cv::Scalar& colour)
{
    ASSERT_TRUE(cv::imwrite(path, cv::Mat(30, 40, CV_8UC3, colour)));
}

// Gives an empty string when getcwd fails.
std::string currentDirectory()
{
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) ? buffer : "";
}

// Ten pixels in from the right end of the line, far from the check box, so a click there counts as
// one on the text. The point is in viewport coordinates, and the row must exist.
QPoint lineTextPoint(QListWidget* list, int row)
{
    const QRect rect = list->visualItemRect(list->item(row));
    return QPoint(rect.right() - 10, rect.center().y());
}

// What the window system delivers for a double click.
void doubleClick(QWidget* widget, const QPoint& pos)
{
    // The second press arrives as a double-click event, so the widget sees one complete click
    // first. That order matters to the check box test, where both halves toggle the mark.
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, pos);
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, pos);
    QTest::mouseDClick(widget, Qt::LeftButton, Qt::NoModifier, pos);
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, pos);
}

}  // namespace

TEST(MainDialog, StartsWithTheTemplateStateAndTabOrder)
{
    DialogHarness h;
    EXPECT_EQ(h.dialog->windowTitle(), "Orvelle");
    EXPECT_EQ(h.buttonStates(), "00000");
    EXPECT_EQ(h.edit(IDC_GRID_ROWS)->text(), "5");
    EXPECT_EQ(h.edit(IDC_GRID_COLS)->text(), "8");
    EXPECT_EQ(h.edit(IDC_CELL_SIZE)->text(), "26");
    EXPECT_FALSE(static_cast<QCheckBox*>(h.dialog->control(IDC_ZERO_DISTORTION))->isChecked());
    EXPECT_EQ(h.button(IDC_SHOW_PATTERN)->text(), "S\nH\nO\nW");
    EXPECT_FALSE(h.dialog->m_liveRunning);
    EXPECT_FALSE(h.dialog->m_calibRunning);
    // The list is laid over the frame that holds its place in the template, and the frame itself
    // stays hidden.
    EXPECT_EQ(h.dialog->m_imageList->geometry(), h.dialog->m_listFrame->geometry());
    EXPECT_TRUE(h.dialog->m_listFrame->isHidden());
    // The lens row: its chooser offers the models without a button of their
    // own, the first chosen, and its Calibrate is grey as the other two are.
    auto* chooser = qobject_cast<QComboBox*>(h.dialog->control(IDC_LENS_METHOD));
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->count(), 3);
    EXPECT_EQ(chooser->itemText(0), "Rational");
    EXPECT_EQ(chooser->itemText(1), "Fisheye");
    EXPECT_EQ(chooser->itemText(2), "Double sphere");
    EXPECT_EQ(h.dialog->chosenLensMethod(), kMethodRational);
    EXPECT_EQ(h.button(IDC_CALIBRATE_LENS)->text(), "Calibrate");
    EXPECT_FALSE(h.button(IDC_CALIBRATE_LENS)->isEnabled());

    // The walk below takes 15 steps from IDOK and stops at the image list; what follows the list
    // in the focus chain is not compared.
    const std::vector<int> expected = {IDOK, IDC_LOAD_IMAGES, IDC_LIVE_CAM, IDC_DETECT_CORNERS,
                                       IDC_CALIBRATE_ZHANG, IDC_RESULT, IDC_ZERO_DISTORTION, IDC_GRID_ROWS,
                                       IDC_GRID_COLS, IDC_CELL_SIZE, IDC_SAVE_SETTINGS, IDC_STOP,
                                       IDC_SAVE_IMAGES, IDC_SHOW_PATTERN, IDC_CALIBRATE_FOV, IDC_IMAGE_LIST};
    QWidget* widget = h.dialog->control(IDOK);
    for (size_t i = 1; i < expected.size(); ++i) {
        // Steps on before testing, or the search would stay on the control it has just checked.
        // Widgets that take no tab focus or have no object name are passed over, since they are
        // not tab stops of the template.
        widget = widget->nextInFocusChain();
        while (!(widget->focusPolicy() & Qt::TabFocus) || widget->objectName().isEmpty())
            widget = widget->nextInFocusChain();
        EXPECT_EQ(widget, h.dialog->control(expected[i])) << "tab stop " << i;
    }
}

namespace {

// Where the style draws a control's text: the whole widget for a label, the
// room beside the indicator for a check box, inside the bevel for a button.
QRect textRoom(QWidget* widget)
{
    // The cast at the end relies on the caller: a text reaches this function just from a button or
    // a label, and buttons are expected to be check boxes or push buttons. Another kind of button,
    // say a radio button, needs a branch of its own here.
    if (auto* box = qobject_cast<QCheckBox*>(widget)) {
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        return box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
    }
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    }
    return static_cast<QLabel*>(widget)->contentsRect();
}

// Anything but a button or label gives an empty string, which the measuring loop skips, so the
// contents of edit fields and lists are not measured.
QString widgetText(QWidget* widget)
{
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    return QString();
}

// Every text of the window, measured with the font each widget really has.
// Returns how many texts were measured.
int expectEveryTextFits(QWidget* window)
{
    int measured = 0;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        const QString text = widgetText(widget);
        if (text.isEmpty())
            continue;
        const QFontMetrics metrics = widget->fontMetrics();
        const QStringList lines = text.split('\n');
        int width = 0;
        for (const QString& line : lines)
            width = std::max(width, metrics.horizontalAdvance(line));
        // The first line takes the full font height and each further one a line spacing. The four
        // letters of "S\nH\nO\nW" need the height plus three spacings.
        const int height = metrics.height() + (lines.size() - 1) * metrics.lineSpacing();
        const QRect room = textRoom(widget);
        // EXPECT rather than ASSERT, so one run reports all the texts that are too large, each
        // with its font family where the width is at fault.
        EXPECT_LE(width, room.width()) << text.toStdString() << " in " << widget->font().family().toStdString();
        EXPECT_LE(height, room.height()) << text.toStdString();
        ++measured;
    }
    return measured;
}

}  // namespace

// Dialog units come from the font the dialog chose, as on the original
// window system, so the rectangles keep their dialog-unit values and every
// text keeps the room it was laid out with.
TEST(MainDialog, EveryTextFitsItsRectangleInTheChosenFont)
{
    DialogHarness h;
    const DialogUnits units = h.dialog->dialogUnits();
    const QFontMetrics metrics(h.dialog->font());
    // Eight vertical units make one character height. Dividing by 8.0 keeps the fraction: a font
    // 17 pixels high gives 2.125 pixels per unit, not 2.
    EXPECT_EQ(units.y, metrics.height() / 8.0);
    // The layout's 179 x 294 and the status, warning, guided-capture,
    // calibration-option and lens rows added below it.
    EXPECT_EQ(h.dialog->size(), toPixels(units, 0, 0, 179, 294 + 98).size());
    for (int i = 0; i < mainDialogControlCount; ++i) {
        const ControlTemplate& control = mainDialogControls[i];
        // Fixed texts share the id IDC_STATIC, so looking one up by its id could not tell which
        // rectangle to compare.
        if (control.id != IDC_STATIC) {
            EXPECT_EQ(h.dialog->control(control.id)->geometry(), toPixels(units, control)) << control.id;
        }
    }
    // Every label, check box and button with a text.
    EXPECT_EQ(expectEveryTextFits(h.dialog.get()), 20);

    CAboutDlg about(h.dialog.get());
    // Sized with the main dialog's units, so both windows must work from the same font measure.
    EXPECT_EQ(about.size(), toPixels(units, 0, 0, 170, 73).size());
    EXPECT_EQ(expectEveryTextFits(&about), 4);
}

// Each moment of the enabling rules that this window handles on its own.
TEST(MainDialog, EnablingRules)
{
    TempDir pictures, empty;
    writePng(pictures.file("a.png"), cv::Scalar(0, 0, 255));
    writePng(pictures.file("b.png"), cv::Scalar(0, 255, 0));
    writePng(pictures.file("c.png"), cv::Scalar(255, 0, 0));

    // The buttons are forced to before, act runs, and after must result. The strings follow the
    // order of buttonStates: detect, Zhang, FOV, stop, save.
    struct Case {
        const char* moment;
        std::string before;
        std::function<void(DialogHarness&)> act;
        std::string after;
    };
    // The user toggles the marks of the given lines; found flags of entries
    // 0..2 are true, true, false.
    auto toggleLines = [](std::vector<int> lines) {
        // The line numbers are captured by value because the parameter is gone once the outer
        // lambda returns. The found flags are set before the marks, since the toggling is what
        // makes the dialog work out its buttons anew.
        return [lines](DialogHarness& h) {
            for (size_t i = 0; i < h.dialog->m_images.size(); ++i)
                h.dialog->m_images[i].found = i < 2;
            // Lines {0, 1} mark two entries with corners, which turns the calibrations on. {0, 2}
            // marks two but just one with corners, so saving is on and calibrating off. {0, 0}
            // marks and unmarks the same line, leaving none.
            for (int line : lines) {
                QListWidgetItem* item = h.dialog->m_imageList->item(line);
                item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
            }
        };
    };
    const std::vector<Case> cases = {
        {"load a folder with pictures", "11111", [&](DialogHarness& h) { h.loadFolder(pictures.path()); }, "10000"},
        // The set is kept: nothing came to replace it.
        {"load a folder without pictures", "11111", [&](DialogHarness& h) { h.loadFolder(empty.path()); }, "11111"},
        {"cancel the folder chooser", "11111", [&](DialogHarness& h) { h.loadFolder(""); }, "11111"},
        {"two marked lines with corners", "10010", toggleLines({0, 1}), "11111"},
        {"one marked line with corners", "11111", toggleLines({0, 2}), "10011"},
        {"no marked line", "11111", toggleLines({0, 0}), "10010"},
        {"stop", "11111", [](DialogHarness& h) { h.dialog->OnStop(); }, "11101"},
        {"pattern command", "01010", [](DialogHarness& h) { h.dialog->OnShowPattern(); }, "01010"},
        {"double click", "01010", [](DialogHarness& h) {
             // The handler is called directly, without the mouse press that would have selected a
             // line, so the selection is made by hand.
             h.dialog->m_imageList->selectLine(0);
             h.dialog->OnListDblClk();
         }, "01010"},
    };
    for (const Case& c : cases) {
        DialogHarness h;
        h.loadFolder(pictures.path());
        // Forced after loading, because loading sets the buttons itself and would overwrite the
        // starting state.
        h.setButtonStates(c.before);
        c.act(h);
        EXPECT_EQ(h.buttonStates(), c.after) << c.moment;
        EXPECT_EQ(h.button(IDC_CALIBRATE_LENS)->isEnabled(), h.button(IDC_CALIBRATE_ZHANG)->isEnabled()) << c.moment;
    }
}

TEST(MainDialog, LoadImagesReadsTheFolderInByteOrderAndNamesWhatItSkips)
{
    TempDir dir;
    // Created in reverse, so the directory's own order is not the names' order.
    for (const char* name : {"보드 사진 1.png", "d.png", "c.jpeg", "b.Jpg", "a.JPG", "B.png"})
        writePng(dir.file(name), cv::Scalar(30, 60, 90));
    // A directory with a picture's ending: it must be neither loaded nor named among the skipped
    // files.
    ASSERT_EQ(mkdir(dir.file("e.png").c_str(), 0755), 0);
    // This file and the empty one after it have accepted endings, so the dialog tries to read them
    // and has to report them.
    std::ofstream(dir.file("x.png")) << "not a picture";
    std::ofstream(dir.file("empty.bmp"));
    const std::string startDirectory = currentDirectory();

    DialogHarness h;
    h.loadFolder(dir.path());

    // In byte order "B" comes before "a", and the Korean name, whose UTF-8 bytes are all above
    // ASCII, comes last. "c.jpeg" and "b.Jpg" are missing because neither ending is accepted,
    // while ".JPG" is; they are not reported as skipped either.
    const std::vector<std::string> expected = {"B.png", "a.JPG", "d.png", "보드 사진 1.png"};
    ASSERT_EQ(h.dialog->m_images.size(), expected.size());
    ASSERT_EQ(h.dialog->m_imageList->count(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(h.dialog->m_imageList->fileName(i).toStdString(), expected[i]);
        EXPECT_EQ(h.dialog->m_imageList->item(i)->text(), QString::fromUtf8(expected[i].c_str()));
        // The datum ties a line to its entry in m_images. Right after loading it equals the line
        // number; once a line is removed the two drift apart.
        EXPECT_EQ(h.dialog->m_imageList->itemDatum(i), i);
        EXPECT_FALSE(h.dialog->m_imageList->isChecked(i));
        EXPECT_EQ(h.dialog->m_images[i].picture.size(), cv::Size(40, 30));
    }
    // The picture loaded last is left selected.
    EXPECT_EQ(h.dialog->m_imageList->selectedLine(), 3);
    EXPECT_EQ(currentDirectory(), startDirectory);
    EXPECT_EQ(h.prompts->folderTitles.value(0), QString::fromUtf8("불러올 이미지 폴더 선택"));
    EXPECT_TRUE(imageWindowExists());
    // Both bad files in one box at the end.
    EXPECT_EQ(h.prompts->messages,
              QStringList{"2 files could not be read as pictures and were skipped:\nempty.bmp\nx.png"});
}

TEST(MainDialog, LoadImagesSaysWhenAFolderGivesNoPicture)
{
    // One folder has no file with a picture's ending, the other has one that cannot be read. The
    // two get different messages, and neither changes the list or the buttons.
    TempDir none, bad;
    std::ofstream(none.file("notes.txt")) << "no pictures here";
    std::ofstream(bad.file("broken.jpg")) << "not a picture";
    DialogHarness h;
    h.loadFolder(none.path());
    h.loadFolder(bad.path());
    EXPECT_EQ(h.prompts->messages,
              (QStringList{"No picture files in this folder: pictures are files ending in .jpg, .bmp, .png or .tif.",
                           "No picture was loaded: 1 file could not be read as a picture and was skipped:\nbroken.jpg"}));
    EXPECT_EQ(h.dialog->m_imageList->count(), 0);
    EXPECT_EQ(h.buttonStates(), "00000");
}

TEST(MainDialog, EachFolderChooserOpensWhereItWasLastConfirmed)
{
    TempDir in, out;
    writePng(in.file("a.png"), cv::Scalar(0, 0, 255));
    DialogHarness h;
    h.loadFolder(in.path());
    h.dialog->m_imageList->setChecked(0, true);
    // The first save is confirmed with the output folder and the second is cancelled by the empty
    // string.
    h.prompts->folders = {QString::fromStdString(out.path()), QString()};
    h.dialog->OnSaveImages();
    h.dialog->OnSaveImages();  // cancelled: remembers nothing new
    h.prompts->folders = {QString()};
    h.dialog->OnLoadImages();
    // Loading and saving remember separately. The first load and the first save both start with no
    // folder, though a load had already been confirmed by then; the second save starts at the
    // output folder and the last load at the input folder.
    EXPECT_EQ(h.prompts->startFolders,
              (QStringList{QString(), QString(), QString::fromStdString(out.path()),
                           QString::fromStdString(in.path())}));
}

TEST(MainDialog, DoubleClickRemovesTheLineButKeepsEntryForSaving)
{
    TempDir in, out;
    writePng(in.file("a.png"), cv::Scalar(0, 0, 255));
    writePng(in.file("b.png"), cv::Scalar(0, 255, 0));
    writePng(in.file("c.png"), cv::Scalar(255, 0, 0));
    DialogHarness h;
    h.dialog->show();
    h.loadFolder(in.path());
    CheckListBox* list = h.dialog->m_imageList;
    ASSERT_EQ(list->count(), 3);
    // Copied now, while the line still exists, for the checks after its removal.
    const QString removedName = list->item(1)->text();

    // Sent to the viewport, the part of a list view that receives mouse events and whose
    // coordinates lineTextPoint uses.
    doubleClick(list->viewport(), lineTextPoint(list, 1));
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->selectedLine(), -1);
    EXPECT_EQ(h.dialog->m_images.size(), 3u);
    // The second line now stands for entry 2, c.png, since b.png lost its line but not its entry.
    EXPECT_EQ(list->itemDatum(1), 2);

    // Below the last line there is nothing to remove.
    doubleClick(list->viewport(), QPoint(20, list->viewport()->height() - 5));
    EXPECT_EQ(list->count(), 2);

    // A click on the second line selects it; the space bar marks it.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, lineTextPoint(list, 1));
    EXPECT_EQ(list->selectedLine(), 1);
    // Keys go to the list, which holds the focus, not to its viewport as the mouse events do.
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_TRUE(list->isChecked(1));
    EXPECT_EQ(h.buttonStates(), "10001");

    h.prompts->folders.push_back(QString::fromStdString(out.path()));
    h.dialog->OnSaveImages();
    EXPECT_EQ(h.prompts->messages.value(0), "1 images are saved!\nFolder: " + QString::fromStdString(out.path()));
    EXPECT_EQ(h.prompts->folderTitles.value(1), QString::fromUtf8("이미지 저장폴더 선택"));
    const std::string savedName = list->fileName(1).toStdString();
    const cv::Mat saved = cv::imread(out.file(savedName));
    ASSERT_FALSE(saved.empty());
    // PNG keeps pixels exactly, so a difference of zero proves which entry was saved. Saving by
    // line number instead of datum would have written entry 1, which has another colour.
    EXPECT_EQ(cv::norm(saved, h.dialog->m_images[2].picture, cv::NORM_INF), 0.0);
    EXPECT_NE(QString::fromStdString(savedName), removedName);
    EXPECT_EQ(access(out.file(removedName.toStdString()).c_str(), F_OK), -1);
}

TEST(MainDialog, DoubleClickOnACheckBoxTogglesTwiceAndRemovesNothing)
{
    TempDir in;
    writePng(in.file("a.png"), cv::Scalar(0, 0, 255));
    DialogHarness h;
    h.dialog->show();
    h.loadFolder(in.path());
    CheckListBox* list = h.dialog->m_imageList;
    // Asks the style where it draws the check box, so the click lands there whatever style is in
    // use. Without HasCheckIndicator the option describes a line with no box.
    QStyleOptionViewItem option;
    option.initFrom(list);
    option.rect = list->visualItemRect(list->item(0));
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QPoint box =
        list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list).center();

    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, box);
    EXPECT_TRUE(list->isChecked(0));
    // Starting from a marked line, the two toggles go off and on again, so it ends marked. A
    // single toggle would leave it unmarked, and treating this as a double click on the text would
    // remove the line.
    doubleClick(list->viewport(), box);
    EXPECT_EQ(list->count(), 1);
    EXPECT_TRUE(list->isChecked(0));
    EXPECT_EQ(h.buttonStates(), "10001");
}

TEST(MainDialog, SaveImagesWithNoMarksReportsZero)
{
    TempDir in, out;
    writePng(in.file("a.png"), cv::Scalar(1, 2, 3));
    DialogHarness h;
    h.loadFolder(in.path());
    h.prompts->folders.push_back(QString::fromStdString(out.path()));
    h.dialog->OnSaveImages();
    // Comparing the whole list also shows that no second message followed. The folder is named
    // even when nothing was saved to it.
    EXPECT_EQ(h.prompts->messages, QStringList{"0 images are saved!\nFolder: " + QString::fromStdString(out.path())});
}

TEST(MainDialog, SaveImagesSaysWhyEachFileWasNotSaved)
{
    TempDir in, out;
    writePng(in.file("a.png"), cv::Scalar(1, 2, 3));
    DialogHarness h;
    h.loadFolder(in.path());
    h.dialog->m_imageList->setChecked(0, true);
    // The path is inside the temporary folder but is never created, so writing fails there with
    // ENOENT. The expected reason is taken from strerror, so its wording is the system's own.
    const std::string missing = out.file("missing");
    h.prompts->folders.push_back(QString::fromStdString(missing));
    h.dialog->OnSaveImages();
    EXPECT_EQ(h.prompts->messages,
              QStringList{QString::fromStdString("0 images are saved!\nFolder: " + missing + "\na.png: cannot create a "
                                                 "temporary file in '" + missing + "': " + std::strerror(ENOENT))});
}

TEST(MainDialog, PatternCommandChecksTheGrid)
{
    DialogHarness h;
    h.edit(IDC_GRID_ROWS)->setText("6");
    h.edit(IDC_GRID_COLS)->setText("6");
    h.dialog->OnShowPattern();
    EXPECT_EQ(h.prompts->messages, QStringList{"Grid size should be even x odd or odd x even"});

    h.prompts->messages.clear();
    // Set by hand, with no camera running; showing a valid pattern must clear it.
    h.dialog->m_liveRunning = true;
    h.edit(IDC_GRID_ROWS)->setText("5");
    h.edit(IDC_GRID_COLS)->setText("8");
    h.dialog->OnShowPattern();
    EXPECT_TRUE(h.prompts->messages.isEmpty());
    EXPECT_FALSE(h.dialog->m_liveRunning);
    EXPECT_TRUE(imageWindowExists());

    // One odd and one even number, so the parity rule lets the grid by and the size limit is what
    // gets tested.
    h.edit(IDC_GRID_ROWS)->setText("641");
    h.edit(IDC_GRID_COLS)->setText("4");
    h.dialog->OnShowPattern();  // too many squares to draw: nothing, and no crash
    EXPECT_TRUE(h.prompts->messages.isEmpty());
}

TEST(MainDialog, RejectedFieldStopsTheExchangeThere)
{
    // The want values are what the members hold after the exchange: new ones for the fields before
    // the rejected one, and the starting 5, 8, 26 and 0 from there on.
    struct Case {
        const char *rows, *cols, *cell;
        bool ok;
        const char* prompt;
        int wantRows, wantCols;
        double wantCell;
        int wantZero;
    } cases[] = {
        {"7", "9", "30.5", true, nullptr, 7, 9, 30.5, 1},
        // The prompt names the field it stops at, and what it holds.
        {"", "9", "30", false, "Please enter an integer.\nGrid Rows is empty.", 5, 8, 26.0, 0},
        {"7", "", "30", false, "Please enter an integer.\nGrid Cols is empty.", 7, 8, 26.0, 0},
        {"7", "9", "abc", false, "Please enter a number.\nCell Sz(mm) holds \"abc\".", 7, 9, 26.0, 0},
        {"7", "99999999999", "30", false, "Please enter an integer.\nGrid Cols holds \"99999999999\".", 7, 8, 26.0, 0},
    };
    for (const Case& c : cases) {
        DialogHarness h;
        h.edit(IDC_GRID_ROWS)->setText(c.rows);
        h.edit(IDC_GRID_COLS)->setText(c.cols);
        h.edit(IDC_CELL_SIZE)->setText(c.cell);
        // Checked in each case, so wantZero tells whether the exchange reached its last field: it
        // is 1 just where all three texts were accepted.
        static_cast<QCheckBox*>(h.dialog->control(IDC_ZERO_DISTORTION))->setChecked(true);
        // True copies from the controls into the members. The value 99999999999 consists of digits
        // alone but does not fit a 32-bit int, so it is refused like a wrong text.
        EXPECT_EQ(h.dialog->updateData(true), c.ok) << c.rows << "," << c.cols << "," << c.cell;
        EXPECT_EQ(h.prompts->messages.value(0), c.prompt ? QString(c.prompt) : QString());
        EXPECT_EQ(h.dialog->m_gridRows, c.wantRows);
        EXPECT_EQ(h.dialog->m_gridCols, c.wantCols);
        EXPECT_EQ(h.dialog->m_cellSizeMm, c.wantCell);
        EXPECT_EQ(h.dialog->m_zeroDistortion, c.wantZero);
    }
}

TEST(MainDialog, EnterAndEscapeCloseTheDialogAndClearBothFlags)
{
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        DialogHarness h;
        h.dialog->show();
        h.dialog->m_liveRunning = true;
        h.dialog->m_calibRunning = true;
        // The key goes to an edit field, where a user would be typing, and must still close the
        // dialog: Return with Accepted, Escape with Rejected.
        h.edit(IDC_GRID_ROWS)->setFocus();
        QTest::keyClick(h.edit(IDC_GRID_ROWS), key);
        EXPECT_FALSE(h.dialog->isVisible());
        EXPECT_EQ(h.dialog->result(), key == Qt::Key_Return ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_FALSE(h.dialog->m_liveRunning);
        EXPECT_FALSE(h.dialog->m_calibRunning);
        EXPECT_FALSE(imageWindowExists());
    }
}

TEST(MainDialog, LoadImagesStartedInsideAnotherLoadWins)
{
    TempDir first, second;
    for (const char* name : {"a.png", "b.png", "c.png"})
        writePng(first.file(name), cv::Scalar(0, 0, 200));
    writePng(second.file("z.png"), cv::Scalar(200, 0, 0));
    DialogHarness h;
    // Runs inside the first load's wait after its first picture, as a click would.
    bool clicked = false;
    setKeySourceForTests([&] {
        // The inner load waits after its own picture and asks this same source again. Without the
        // flag each load would start another, without end.
        if (!clicked) {
            clicked = true;
            h.loadFolder(second.path());
        }
        // Stands for no key pressed, as cv::waitKey reports it.
        return -1;
    });
    h.loadFolder(first.path());
    // The lambda refers to locals of this test, so it must be taken out before they go away and a
    // later wait calls it.
    setKeySourceForTests(nullptr);

    // The outer load has to stop once the inner one has replaced the set: its first picture is
    // gone, and b.png and c.png must not be added behind z.png.
    ASSERT_EQ(h.dialog->m_images.size(), 1u);
    ASSERT_EQ(h.dialog->m_imageList->count(), 1);
    EXPECT_EQ(h.dialog->m_imageList->fileName(0), "z.png");
    EXPECT_EQ(h.buttonStates(), "10000");
}

TEST(MainDialog, DisplayWindowFollowsTheDialog)
{
    DialogHarness h;
    h.dialog->show();
    h.dialog->move(40, 60);
    h.dialog->m_images.clear();
    h.dialog->ShowImage(cv::Mat(50, 60, CV_8UC3, cv::Scalar::all(90)));
    // Moved after the window exists, so the check is about following the dialog and not about
    // where the window first opened.
    h.dialog->move(100, 70);
    QWidget* image = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == "image")
            image = widget;
    ASSERT_NE(image, nullptr);
    const QRect frame = h.dialog->frameGeometry();
    // Ten pixels to the right of the dialog, level with its top. The frame geometry includes the
    // border and title bar that the window system adds, so the two windows do not overlap.
    EXPECT_EQ(image->pos(), QPoint(frame.x() + frame.width() + 10, frame.y()));
    destroyImageWindows();
    h.dialog->move(120, 80);  // no window: nothing to follow, nothing thrown
}

// The folder choosers' titles are Korean: a font with Hangul must be there
// to draw them, or a person sees boxes.
TEST(MainDialog, AFontCanDrawTheFolderChoosersKoreanTitles)
{
    const QStringList korean = QFontDatabase().families(QFontDatabase::Korean);
    // Fatal, because first() below needs a family in the list.
    ASSERT_FALSE(korean.isEmpty()) << "no font with Hangul (scripts/install-deps.sh installs fonts-nanum)";
    const QFont font(korean.first());
    const QFontMetrics metrics(font);
    for (const char* title : {"불러올 이미지 폴더 선택", "이미지 저장폴더 선택"})
        for (const QChar letter : QString::fromUtf8(title))
            EXPECT_TRUE(letter.isSpace() || metrics.inFont(letter)) << korean.first().toStdString();
}
