#pragma once

#include <QByteArray>
#include <QListWidget>

// The picture list: one line per picture with a check mark, a text and an
// item datum (the index of the picture's entry). As with a native check list,
// only the user's own actions notify; everything the program changes is silent.
class PressToggleDelegate;

class CheckListBox : public QListWidget {
    Q_OBJECT
public:
    explicit CheckListBox(QWidget* parent = nullptr);

    // Appends an unchecked line. fileName holds the name's bytes as on disk,
    // so a save writes exactly the name that was loaded whatever the locale.
    void addLine(const QString& text, int itemDatum, const QByteArray& fileName);
    int lineCount() const { return count(); }
    int itemDatum(int position) const;
    QByteArray fileName(int position) const;
    bool isChecked(int position) const;
    void setChecked(int position, bool checked);
    void selectLine(int position);
    int selectedLine() const;  // -1 when none
    void removeLine(int position);
    void removeAllLines();

signals:
    void userSelectionChanged();
    void userCheckChanged();
    void userDoubleClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    PressToggleDelegate* delegate_ = nullptr;
};
