#pragma once

#include "editor_ui/ui_export.h"

#include <vector>

class QWidget;

namespace corvane::ui {

// The Tab walk of a screen in reading order: the stops of each area in turn
// (in the order given; stops in no area come last), inside an area by rows
// from the top and, within a row, from the left. Controls that are built
// anew (a list's rows, a pane's contents) take their place by where they
// stand, not by when they were made, as the window's own chain would have it.
// Stops are the shown, enabled widgets under `root` that take Tab focus and
// are not clipped out of sight. The stop after (`forward`) or before `from`,
// wrapping round; the first or last when `from` is none of them; null when
// there is no stop.
CORVANE_UI_EXPORT QWidget *nextInReadingOrder(QWidget *root, const std::vector<QWidget *> &areas, const QWidget *from,
                                              bool forward);

} // namespace corvane::ui
