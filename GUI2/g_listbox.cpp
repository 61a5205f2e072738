// Sorted list boxes.
#include "GUI2/g_listbox.h"

#include <QListWidget>

namespace {
// Case-insensitive order; texts equal but for case keep a fixed order.
bool before(const QString& a, const QString& b)
{
    const int folded = QString::compare(a, b, Qt::CaseInsensitive);
    return folded != 0 ? folded < 0 : QString::compare(a, b, Qt::CaseSensitive) < 0;
}
}  // namespace

int list_add_sorted(QListWidget& list, const QString& text)
{
    int lo = 0;
    int hi = list.count();
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (before(list.item(mid)->text(), text) || list.item(mid)->text() == text)
            lo = mid + 1;
        else
            hi = mid;
    }
    list.insertItem(lo, text);
    return lo;
}

int list_find_prefix(const QListWidget& list, const QString& prefix)
{
    for (int row = 0; row < list.count(); ++row)
        if (list.item(row)->text().startsWith(prefix, Qt::CaseInsensitive)) return row;
    return -1;
}

int list_selected_row(const QListWidget& list)
{
    const QList<QListWidgetItem*> selected = list.selectedItems();
    return selected.isEmpty() ? -1 : list.row(selected.first());
}

void list_select(QListWidget& list, int row)
{
    list.setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
}
