#include "platform/Prompts.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QMessageBox>
#include <QShortcut>

void QtPrompts::showMessage(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Orvelle"), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    // Ctrl+C copies the whole box, as message boxes do on the platform the
    // dialog comes from (Qt does it there only): a list of skipped files can
    // then be pasted into a note.
    const QShortcut copy(QKeySequence::Copy, &box);
    QObject::connect(&copy, &QShortcut::activated, &box, [&box] {
        const QString rule = QStringLiteral("---------------------------\n");
        QApplication::clipboard()->setText(rule + box.windowTitle() + QLatin1Char('\n') + rule + box.text() +
                                           QLatin1Char('\n') + rule + QStringLiteral("OK\n") + rule);
    });
    box.exec();
}

QString QtPrompts::chooseFolder(const QString& title, const QString& startFolder)
{
    // No owner window, the whole file system, folders only.
    return QFileDialog::getExistingDirectory(nullptr, title, startFolder, QFileDialog::ShowDirsOnly);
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
