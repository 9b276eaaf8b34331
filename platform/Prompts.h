#pragma once

#include <QString>
#include <QStringList>

// The modal questions the program asks the user. The dialog talks to this
// interface so that tests can answer them without a blocking window.
class Prompts {
public:
    virtual ~Prompts() = default;
    // A message box with one OK button and the caption "Orvelle".
    virtual void showMessage(const QString& text) = 0;
    // A folder chooser opened in startFolder (empty: the chooser's own
    // choice); an empty result means the user cancelled.
    virtual QString chooseFolder(const QString& title, const QString& startFolder) = 0;
    // A file chooser for saving, opened at startPath, offering filters (the
    // first chosen at first); the chosen filter goes to chosenFilter. An
    // empty result means the user cancelled.
    virtual QString chooseSaveFile(const QString& title, const QString& startPath, const QStringList& filters,
                                   QString& chosenFilter) = 0;
    // A file chooser for opening an existing file, opened at startPath,
    // offering filters; an empty result means the user cancelled.
    virtual QString chooseOpenFile(const QString& title, const QString& startPath, const QStringList& filters) = 0;
    // A question with the caption "Orvelle", a button acceptLabel and a
    // button "Cancel", which is the default (Enter and Escape answer it):
    // true only when the user chose acceptLabel.
    virtual bool confirm(const QString& text, const QString& acceptLabel) = 0;
};

// The real windows: QMessageBox and QFileDialog.
class QtPrompts : public Prompts {
public:
    void showMessage(const QString& text) override;
    QString chooseFolder(const QString& title, const QString& startFolder) override;
    QString chooseSaveFile(const QString& title, const QString& startPath, const QStringList& filters,
                           QString& chosenFilter) override;
    QString chooseOpenFile(const QString& title, const QString& startPath, const QStringList& filters) override;
    bool confirm(const QString& text, const QString& acceptLabel) override;
};
