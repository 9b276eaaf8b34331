/*
 * Builds the About box from the static control table: the constructor takes the owner's font,
 * derives dialog units from it, then turns each template rectangle into pixels and places one
 * child widget there. The order matters, since the window size and the control rectangles all come
 * from those units.
 */
#include "app/AboutDlg.h"

#include "app/DialogUnits.h"
#include "resources/DialogTemplate.h"
#include "resources/Icon.h"

#include <QLabel>
#include <QPushButton>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QString::fromUtf8(aboutDialogFrame.caption));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    // The owner's font (a window does not inherit it by itself), and units
    // derived from it, as for the main dialog.
    if (parent)
        setFont(parent->font());
    // Read only after setFont, so the units match the font that the child widgets inherit.
    const DialogUnits units = dialogUnitsOf(font());
    setFixedSize(toPixels(units, 0, 0, aboutDialogFrame.width, aboutDialogFrame.height).size());

    for (int i = 0; i < aboutDialogControlCount; ++i) {
        const ControlTemplate& control = aboutDialogControls[i];
        const QRect rect = toPixels(units, control);
        QWidget* widget = nullptr;
        if (control.kind == ControlKind::Icon) {
            auto* icon = new QLabel(this);
            icon->setPixmap(orvelleIcon().pixmap(rect.size()));
            widget = icon;
        } else if (control.kind == ControlKind::Label) {
            widget = new QLabel(QString::fromUtf8(control.text), this);
        } else {
            // Any kind other than Icon or Label ends up here as the default button, which closes
            // the dialog as accepted.
            auto* ok = new QPushButton(QString::fromUtf8(control.text), this);
            ok->setDefault(true);
            connect(ok, &QPushButton::clicked, this, &QDialog::accept);
            widget = ok;
        }
        widget->setGeometry(rect);
    }
}
