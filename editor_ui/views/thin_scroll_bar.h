#pragma once

#include "editor_ui/ui_export.h"

#include <QScrollBar>

namespace corvane::ui {

// The application's scroll bar: a thin rounded thumb in the theme's colours
// (brighter under the pointer) on a clear track, in a 12 px gutter, with no
// arrow buttons. Drawn and laid out by a style of its own, so its look and
// where a click lands agree, and it follows the theme as it is painted.
class CORVANE_UI_EXPORT ThinScrollBar final : public QScrollBar {
public:
    explicit ThinScrollBar(Qt::Orientation orientation, QWidget *parent = nullptr);

protected:
    bool event(QEvent *event) override;
};

} // namespace corvane::ui
