/*
 * Places a selection's toolbar beside its anchor and lets Escape close a menu that holds the keys.
 * Showing the positioner books one measurement for after the next frame; measure() then reads the
 * child's laid-out size, has placeSelectionToolbar work out the spot, and shrinks the positioner
 * to the toolbar. Until then the child is shown but fully transparent. After that the child's size
 * changes carry over to the positioner, but the position is not worked out again.
 */
#include "editor_ui/selection/selection_toolbar_positioner.h"

#include "editor_ui/runtime/frame_scheduler.h"

#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QScreen>
#include <QShowEvent>

#include <algorithm>

namespace corvane::ui {

namespace {
constexpr double kMargin = 8;

// Like std::clamp, but a crossed range (a surface smaller than the toolbar
// plus both margins) resolves to its lower end: the toolbar keeps its left
// and top margins and runs off the far side.
double clampLow(double value, double low, double high) { return std::max(low, std::min(value, high)); }

// A child of the menu, so it is destroyed together with the widgets it watches.
class MenuEscapeFilter : public QObject {
public:
    MenuEscapeFilter(QObject *parent, std::function<void()> onEscape) : QObject(parent), m_onEscape(std::move(onEscape)) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Qt sends ShortcutOverride before the key press. Accepting it there makes Escape arrive
        // as an ordinary KeyPress instead of triggering a shortcut.
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() != Qt::Key_Escape || (key->modifiers() & ~Qt::KeypadModifier))
            return false;
        event->accept();
        if (event->type() == QEvent::KeyPress && m_onEscape) {
            // The callback may close the menu and delete this filter along with m_onEscape, so a
            // local copy is what runs.
            const auto onEscape = m_onEscape;
            onEscape();
        }
        return true;
    }

private:
    std::function<void()> m_onEscape;
};
} // namespace

void closeMenuOnEscape(QWidget *menu, std::function<void()> onEscape)
{
    auto *escape = new MenuEscapeFilter(menu, std::move(onEscape));
    // Covers the descendants that exist now; the menu widget itself and items added later are not
    // watched.
    for (QWidget *w : menu->findChildren<QWidget *>())
        w->installEventFilter(escape);
}

// For an anchor at x 100..200, y 50..70, a 120x40 toolbar and an 800x600 surface, the centre is
// 150 and left is 90. Above would give top 50 - 40 - 8 = 2, less than the margin, so it goes below
// at 70 + 8 = 78.
QPointF placeSelectionToolbar(const QRectF &anchor, const QSizeF &toolbar, const QSizeF &surface)
{
    const double w = toolbar.width();
    const double h = toolbar.height();
    const double centre = clampLow(anchor.center().x(), w / 2 + kMargin, surface.width() - kMargin - w / 2);
    const double left = clampLow(centre - w / 2, kMargin, surface.width() - w - kMargin);
    double top = anchor.top() - h - kMargin;
    if (top < kMargin)
        top = anchor.bottom() + kMargin;
    top = clampLow(top, kMargin, surface.height() - h - kMargin);
    return {left, top};
}

SelectionToolbarPositioner::SelectionToolbarPositioner(const QRectF &anchorRect, QWidget *child, QWidget *parent)
    : QWidget(parent), m_anchorRect(anchorRect), m_child(child)
{
    setAttribute(Qt::WA_TranslucentBackground);
    if (parent)
        setGeometry(parent->rect());
    if (m_child) {
        m_child->setParent(this);
        m_child->move(0, 0);
        // Transparent rather than hidden, so the child still takes part in layout and has a real
        // size when measure() runs.
        auto *effect = new QGraphicsOpacityEffect(m_child);
        effect->setOpacity(0.0);
        m_child->setGraphicsEffect(effect);
    }
}

void SelectionToolbarPositioner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A second show before or after the measurement must not book another callback.
    if (m_scheduled || m_measured)
        return;
    m_scheduled = true;
    FrameScheduler::instance().addPostFrameCallback([this] { measure(); }, this);
}

QWidget *SelectionToolbarPositioner::surfaceBox() const
{
    QWidget *surface = parentWidget();
    return surface && surface->isVisible() && !surface->size().isEmpty() ? surface : nullptr;
}

void SelectionToolbarPositioner::measure()
{
    if (m_measured || !m_child)
        return;
    const QSize size = m_child->size().isEmpty() ? m_child->sizeHint() : m_child->size();
    // m_measured stays false here, so a later call can still place the toolbar.
    if (size.isEmpty())
        return;
    m_child->resize(size);
    QRectF anchor = m_anchorRect;
    QSizeF surface;
    if (const QWidget *box = surfaceBox()) {
        // The anchor comes in global coordinates, while the placement works from the surface's top
        // left corner.
        anchor.translate(-QPointF(box->mapToGlobal(QPoint(0, 0))));
        surface = box->size();
    } else {
        const QWidget *top = window();
        surface = top ? QSizeF(top->size()) : QSizeF(size);
    }
    m_offset = placeSelectionToolbar(anchor, size, surface);
    m_measured = true;
    // From now on this box is the toolbar's own: input beside it reaches what
    // lies under it, and the overlay counts a press there as outside.
    setGeometry(QRect((QPointF(pos()) + m_offset).toPoint(), size));
    m_child->move(0, 0);
    m_child->setGraphicsEffect(nullptr); // full opacity
    // Watched only from here on, so the resize above does not reach eventFilter.
    m_child->installEventFilter(this);
}

bool SelectionToolbarPositioner::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_child && event->type() == QEvent::Resize && m_measured)
        resize(m_child->size()); // a toolbar that changes its items keeps its box
    return QWidget::eventFilter(watched, event);
}

} // namespace corvane::ui
