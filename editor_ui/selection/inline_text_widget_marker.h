#pragma once

#include <functional>

class QWidget;

namespace corvane::ui {

// A small control placed inside a paragraph's text flow, centred on its line.
struct InlineTextWidgetMarker {
    int offset = 0;         // original offset at which the marker stands
    int replacedLength = 0; // characters from `offset` that the marker hides (0: only inserted)
    std::function<QWidget *(QWidget *parent)> builder{};
    // Takes this marker into a control built before at the same place, in
    // place of a new build; false (or absent): the control is built anew.
    std::function<bool(QWidget *built)> update{};
};

} // namespace corvane::ui
