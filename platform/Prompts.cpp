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

QString QtPrompts::chooseFolder(const QString& title)
{
    // No owner window, the whole file system, folders only.
    return QFileDialog::getExistingDirectory(nullptr, title, QString(), QFileDialog::ShowDirsOnly);
}
