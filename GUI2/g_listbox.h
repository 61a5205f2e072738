// List boxes of the pages: sorted alphabetically without regard to case, as
// the dialogs' sorted list boxes are, and searched by prefix.
#pragma once

#include <QString>

class QListWidget;

// Adds the text in its sorted place; returns its row.
int list_add_sorted(QListWidget& list, const QString& text);
// The first row whose text begins with the prefix, ignoring case; -1 when
// none does.
int list_find_prefix(const QListWidget& list, const QString& prefix);
// The selected row, -1 when none is selected.
int list_selected_row(const QListWidget& list);
// Selects the row (and makes it current).
void list_select(QListWidget& list, int row);
