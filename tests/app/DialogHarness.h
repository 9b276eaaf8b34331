#pragma once

#include "app/OrvelleDlg.h"
#include "platform/Prompts.h"
#include "resources/DialogTemplate.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QtTest/qtestspontaneevent.h>
#include <QLineEdit>
#include <QStringList>

#include <deque>
#include <memory>
#include <string>

// Answers the dialog's questions from a script and records its messages.
class ScriptedPrompts : public Prompts {
public:
    void showMessage(const QString& text) override { messages << text; }
    QString chooseFolder(const QString& title, const QString& startFolder) override
    {
        folderTitles << title;
        startFolders << startFolder;
        if (folders.empty())
            return QString();
        const QString answer = folders.front();
        folders.pop_front();
        return answer;
    }

    QString chooseSaveFile(const QString& title, const QString& startPath, const QStringList& filters,
                           QString& chosenFilter) override
    {
        saveTitles << title;
        saveStartPaths << startPath;
        saveFilters = filters;
        chosenFilter = saveFilter.isEmpty() ? filters.value(0) : saveFilter;
        return savePath;
    }

    QString chooseOpenFile(const QString& title, const QString& startPath, const QStringList& filters) override
    {
        openTitles << title;
        openStartPaths << startPath;
        openFilters = filters;
        return openPath;
    }

    bool confirm(const QString& text, const QString& acceptLabel) override
    {
        questions << text;
        questionButtons << acceptLabel;
        return confirmAnswer;
    }

    QStringList messages;
    QStringList questions;
    QStringList questionButtons;
    bool confirmAnswer = false;  // false: the user keeps Cancel, the default
    QStringList folderTitles;
    QStringList startFolders;
    std::deque<QString> folders;  // empty string: the user cancels
    QStringList openTitles;
    QStringList openStartPaths;
    QStringList openFilters;
    QString openPath;  // empty: the user cancels
    QStringList saveTitles;
    QStringList saveStartPaths;
    QStringList saveFilters;
    QString saveFilter;  // the filter the user picks; empty: the first
    QString savePath;    // empty: the user cancels
};

// What the window system does when the user clicks a window's close box: a
// close event marked as coming from outside the program, and the window
// hidden when it accepts (the image library's windows then stay, hidden).
inline void closeAsTheWindowManagerWould(QWidget* window)
{
    QCloseEvent event;
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(window, &event);
    if (event.isAccepted())
        window->hide();
}

// The visible display window of the image library, or null.
inline QWidget* visibleDisplayWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits("CvWindow") && widget->isVisible())
            return widget;
    return nullptr;
}

// A real dialog with scripted prompts.
struct DialogHarness {
    DialogHarness()
    {
        auto scripted = std::make_unique<ScriptedPrompts>();
        prompts = scripted.get();
        dialog = std::make_unique<COrvelleDlg>(std::move(scripted));
    }

    QAbstractButton* button(int id) const { return static_cast<QAbstractButton*>(dialog->control(id)); }
    QLineEdit* edit(int id) const { return static_cast<QLineEdit*>(dialog->control(id)); }

    // "1" or "0" for 1004, 1005, 1006, 1014, 1015 in that order.
    std::string buttonStates() const
    {
        std::string states;
        for (int id : {IDC_DETECT_CORNERS, IDC_CALIBRATE_ZHANG, IDC_CALIBRATE_FOV, IDC_STOP, IDC_SAVE_IMAGES})
            states += dialog->control(id)->isEnabled() ? '1' : '0';
        return states;
    }
    // The lens row's Calibrate follows the rule of Calibrate (Zhang), so it
    // takes that one's state.
    void setButtonStates(const std::string& states)
    {
        const int ids[] = {IDC_DETECT_CORNERS, IDC_CALIBRATE_ZHANG, IDC_CALIBRATE_FOV, IDC_STOP, IDC_SAVE_IMAGES};
        for (int i = 0; i < 5; ++i)
            dialog->control(ids[i])->setEnabled(states[i] == '1');
        dialog->control(IDC_CALIBRATE_LENS)->setEnabled(states[1] == '1');
    }

    void loadFolder(const std::string& folder)
    {
        prompts->folders.push_back(QString::fromStdString(folder));
        dialog->OnLoadImages();
    }

    ScriptedPrompts* prompts = nullptr;
    std::unique_ptr<COrvelleDlg> dialog;
};
