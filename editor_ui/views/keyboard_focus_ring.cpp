/*
 * Tracks whether focus reached a widget by keyboard, so that a ring is drawn only then.
 * KeyboardFocusRing merely keeps the state and asks its control to repaint, leaving the drawing to
 * the control, while ScrollFocusRing is an overlay child that paints the ring itself. Both work as
 * event filters that return false, so the watched widget still handles each event.
 */
#include "editor_ui/views/keyboard_focus_ring.h"

#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/control_support.h"

#include <QAbstractScrollArea>
#include <QFocusEvent>
#include <QPainter>
#include <QWidget>

namespace corvane::ui {

KeyboardFocusRing::KeyboardFocusRing(QWidget *control) : m_control(control) { control->installEventFilter(this); }

bool KeyboardFocusRing::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_control && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        // FocusOut fails the first test, so losing focus clears the state whatever the reason was.
        m_shown = event->type() == QEvent::FocusIn && !focusMovedOn(m_control)
            && isKeyboardFocusReason(static_cast<QFocusEvent *>(event)->reason());
        m_control->update();
    }
    return false;
}

namespace {

// A ring over the view's edge, above its viewport and bars; shown only while
// the view has the focus from the keyboard, and never in the mouse's way.
class ScrollFocusRing final : public QWidget {
public:
    explicit ScrollFocusRing(QAbstractScrollArea *area) : QWidget(area), m_area(area)
    {
        setObjectName(QStringLiteral("scroll-focus-ring"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        hide();
        area->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_area)
            return false;
        // A hidden ring skips resizes, since its geometry is set afresh when it is next shown.
        if (event->type() == QEvent::Resize && isVisible())
            setGeometry(m_area->rect());
        bool shown = isVisible();
        followKeyboardFocus(m_area, event, shown);
        if (shown != isVisible()) {
            if (shown) {
                setGeometry(m_area->rect());
                raise();
            }
            setVisible(shown);
        }
        return false;
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        paintFocusRing(p, QRectF(rect()), 4, AppColorsContext::colors(m_area).brand);
    }

private:
    QAbstractScrollArea *m_area;
};

} // namespace

// The ring is a child of the area, which deletes it, so no pointer is kept.
void markKeyboardFocus(QAbstractScrollArea *area) { new ScrollFocusRing(area); }

} // namespace corvane::ui
