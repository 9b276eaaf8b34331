#pragma once

#include "app/OrvelleDlg.h"
#include "platform/Prompts.h"
#include "resources/DialogTemplate.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QStringList>

#include <deque>
#include <memory>
#include <string>

// Answers the dialog's questions from a script and records its messages.
class ScriptedPrompts : public Prompts {
public:
    void showMessage(const QString& text) override { messages << text; }
    QString chooseFolder(const QString& title) override
    {
        folderTitles << title;
        if (folders.empty())
            return QString();
        const QString answer = folders.front();
        folders.pop_front();
        return answer;
    }

    QStringList messages;
    QStringList folderTitles;
    std::deque<QString> folders;  // empty string: the user cancels
};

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
    void setButtonStates(const std::string& states)
    {
        const int ids[] = {IDC_DETECT_CORNERS, IDC_CALIBRATE_ZHANG, IDC_CALIBRATE_FOV, IDC_STOP, IDC_SAVE_IMAGES};
        for (int i = 0; i < 5; ++i)
            dialog->control(ids[i])->setEnabled(states[i] == '1');
    }

    void loadFolder(const std::string& folder)
    {
        prompts->folders.push_back(QString::fromStdString(folder));
        dialog->OnLoadImages();
    }

    ScriptedPrompts* prompts = nullptr;
    std::unique_ptr<COrvelleDlg> dialog;
};
