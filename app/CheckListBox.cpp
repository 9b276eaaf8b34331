#include "app/CheckListBox.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QStyledItemDelegate>

namespace {

constexpr int kItemDatumRole = Qt::UserRole;
constexpr int kFileNameRole = Qt::UserRole + 1;

}  // namespace

// Toggles the check box on mouse press, as a native check list does (Qt
// toggles on release). Double clicks on the box are the list's business.
class PressToggleDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease)
            return QStyledItemDelegate::editorEvent(event, model, option, index);
        if (!(index.flags() & Qt::ItemIsUserCheckable))
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !onCheckBox(mouse->pos(), option, index))
            return false;
        if (type == QEvent::MouseButtonRelease)
            return true;
        const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
        // The press goes on to select the line.
        return false;
    }

    bool onCheckBox(const QPoint& pos, const QStyleOptionViewItem& option, const QModelIndex& index) const
    {
        QStyleOptionViewItem viewOption(option);
        initStyleOption(&viewOption, index);
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        return style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &viewOption, widget)
            .contains(pos);
    }
};

CheckListBox::CheckListBox(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    setFrameShape(QFrame::Box);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    delegate_ = new PressToggleDelegate(this);
    setItemDelegate(delegate_);
    // The selection, not the current row: a mouse press moves the current row
    // before it selects, so a reader asked then would see the line selected
    // before and show that line's picture.
    connect(this, &QListWidget::itemSelectionChanged, this, [this] {
        if (selectedLine() >= 0)
            emit userSelectionChanged();
    });
    connect(this, &QListWidget::itemChanged, this, [this](QListWidgetItem*) { emit userCheckChanged(); });
    // Emitted for a double click on a line only, not below the last line and
    // not on a check box (the delegate takes those).
    connect(this, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem*) { emit userDoubleClicked(); });
}

void CheckListBox::addLine(const QString& text, int itemDatum, const QByteArray& fileName)
{
    QSignalBlocker silent(this);
    auto* item = new QListWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    item->setData(kItemDatumRole, itemDatum);
    item->setData(kFileNameRole, fileName);
    addItem(item);
}

int CheckListBox::itemDatum(int position) const
{
    const QListWidgetItem* line = item(position);
    return line ? line->data(kItemDatumRole).toInt() : -1;
}

QByteArray CheckListBox::fileName(int position) const
{
    const QListWidgetItem* line = item(position);
    return line ? line->data(kFileNameRole).toByteArray() : QByteArray();
}

bool CheckListBox::isChecked(int position) const
{
    const QListWidgetItem* line = item(position);
    return line && line->checkState() == Qt::Checked;
}

void CheckListBox::setChecked(int position, bool checked)
{
    QSignalBlocker silent(this);
    if (QListWidgetItem* line = item(position))
        line->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void CheckListBox::selectLine(int position)
{
    QSignalBlocker silent(this);
    setCurrentRow(position);
    if (QListWidgetItem* line = item(position))
        scrollToItem(line);
}

int CheckListBox::selectedLine() const
{
    const QList<QListWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? -1 : row(selected.first());
}

void CheckListBox::removeLine(int position)
{
    QSignalBlocker silent(this);
    delete takeItem(position);
    // A removal leaves no line selected.
    setCurrentRow(-1);
    clearSelection();
}

void CheckListBox::removeAllLines()
{
    QSignalBlocker silent(this);
    clear();
}

void CheckListBox::mousePressEvent(QMouseEvent* event)
{
    const int before = selectedLine();
    const QModelIndex pressed = indexAt(event->pos());
    QListWidget::mousePressEvent(event);
    // A click on the line already selected shows its picture again, as a
    // native list reports every click on a line: the picture window may have
    // been closed or show another picture since.
    if (event->button() == Qt::LeftButton && pressed.isValid() && pressed.row() == before &&
        selectedLine() == before && !signalsBlocked())
        emit userSelectionChanged();
}

void CheckListBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double click on a check box is a second toggle, never a double click
    // on the line (which would remove it).
    const QModelIndex index = indexAt(event->pos());
    if (event->button() == Qt::LeftButton && index.isValid()) {
        QStyleOptionViewItem option = viewOptions();
        option.rect = visualRect(index);
        if (delegate_->onCheckBox(event->pos(), option, index)) {
            QListWidgetItem* line = item(index.row());
            line->setCheckState(line->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
            event->accept();
            return;
        }
    }
    QListWidget::mouseDoubleClickEvent(event);
}
