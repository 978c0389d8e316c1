#pragma once

#include <QObject>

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

} // namespace corvane::ui
