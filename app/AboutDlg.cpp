#include "app/AboutDlg.h"

#include "resources/DialogTemplate.h"
#include "resources/Icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QString::fromUtf8(aboutDialogFrame.caption));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(static_cast<int>(std::lround(aboutDialogFrame.width * kDialogUnitX)),
                 static_cast<int>(std::lround(aboutDialogFrame.height * kDialogUnitY)));

    auto* icon = new QLabel(this);
    icon->setPixmap(orvelleIcon().pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);
    auto* text = new QVBoxLayout;
    text->addWidget(new QLabel(QString::fromUtf8(kAboutVersionLine), this));
    for (const char* line : kAboutLines)
        text->addWidget(new QLabel(QString::fromUtf8(line), this));
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addLayout(text, 1);
    top->addWidget(ok, 0, Qt::AlignTop);
    setLayout(top);
}
