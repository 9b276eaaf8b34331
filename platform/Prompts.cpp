#include "platform/Prompts.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

void QtPrompts::showMessage(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Orvelle"), text, QMessageBox::Ok,
                    QApplication::activeWindow());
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
