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
