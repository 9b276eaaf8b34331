#include "platform/Prompts.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>

namespace {

// Ctrl+C copies the whole box, as message boxes do on the platform the
// dialog comes from (Qt does it there only): a list of skipped files can
// then be pasted into a note.
void copyWithCtrlC(QMessageBox& box, const QShortcut& copy, const QString& buttons)
{
    QObject::connect(&copy, &QShortcut::activated, &box, [&box, buttons] {
        const QString rule = QStringLiteral("---------------------------\n");
        QApplication::clipboard()->setText(rule + box.windowTitle() + QLatin1Char('\n') + rule + box.text() +
                                           QLatin1Char('\n') + rule + buttons + QLatin1Char('\n') + rule);
    });
}

}  // namespace

void QtPrompts::showMessage(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Orvelle"), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    const QShortcut copy(QKeySequence::Copy, &box);
    copyWithCtrlC(box, copy, QStringLiteral("OK"));
    box.exec();
}

bool QtPrompts::confirm(const QString& text, const QString& acceptLabel)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Orvelle"), text, QMessageBox::NoButton,
                    QApplication::activeWindow());
    QPushButton* accept = box.addButton(acceptLabel, QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    // What cannot be undone is never what Enter does.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    const QShortcut copy(QKeySequence::Copy, &box);
    copyWithCtrlC(box, copy, accept->text().remove(QLatin1Char('&')) + QStringLiteral("   Cancel"));
    box.exec();
    return box.clickedButton() == accept;
}

QString QtPrompts::chooseFolder(const QString& title, const QString& startFolder)
{
    // No owner window, the whole file system, folders only.
    return QFileDialog::getExistingDirectory(nullptr, title, startFolder, QFileDialog::ShowDirsOnly);
}

QString QtPrompts::chooseOpenFile(const QString& title, const QString& startPath, const QStringList& filters)
{
    return QFileDialog::getOpenFileName(QApplication::activeWindow(), title, startPath, filters.join(QStringLiteral(";;")));
}

QString QtPrompts::chooseSaveFile(const QString& title, const QString& startPath, const QStringList& filters,
                                  QString& chosenFilter)
{
    chosenFilter = filters.value(0);
    // The chooser asks before it replaces a file; the file itself is then
    // replaced whole or not at all.
    return QFileDialog::getSaveFileName(QApplication::activeWindow(), title, startPath, filters.join(QStringLiteral(";;")),
                                        &chosenFilter);
}
