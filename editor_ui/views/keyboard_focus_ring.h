#pragma once

#include "editor_ui/ui_export.h"

#include <QObject>

class QAbstractScrollArea;
class QWidget;

namespace corvane::ui {

// Whether a control shows its focus ring: only while its focus came from the
// keyboard. Follows the control's focus events itself and repaints it.
class KeyboardFocusRing final : public QObject {
public:
    explicit KeyboardFocusRing(QWidget *control);

    bool shown() const { return m_shown; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_control;
    bool m_shown = false;
};

// Gives a scroll view that is a Tab stop of its own (its arrow and page keys
// scroll it) the focus ring round its edge while the focus came by keyboard;
// nothing of it is drawn otherwise.
CORVANE_UI_EXPORT void markKeyboardFocus(QAbstractScrollArea *area);

} // namespace corvane::ui
