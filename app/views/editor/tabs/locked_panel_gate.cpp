/*
 * Lays a see-through catcher widget over a child panel and switches the two together. setLocked()
 * dims and disables the child and shows the catcher, whose left presses reach m_onTap by way of
 * tapped(). The child sits in the layout and answers the size queries, while the catcher is
 * positioned by hand.
 */
#include "app/views/editor/tabs/locked_panel_gate.h"

#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace corvane {

namespace {

// Takes every press over the locked child.
class GateCatcher : public QWidget {
public:
    GateCatcher(QWidget *parent, std::function<void()> onTap) : QWidget(parent), m_onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("locked_panel_catcher"));
        // Leaves the background unpainted so the dimmed child shows through.
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        // Accepted for any button, so a press does not travel on to the parent widgets, though
        // just the left one counts as a tap.
        event->accept();
        if (event->button() == Qt::LeftButton)
            m_onTap();
    }
    void mouseReleaseEvent(QMouseEvent *event) override { event->accept(); }

private:
    std::function<void()> m_onTap;
};

} // namespace

LockedPanelGate::LockedPanelGate(QWidget *child, bool locked, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent), m_child(child), m_onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("locked_panel_gate"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child)
        layout->addWidget(child);
    // Must exist before setLocked() below, which uses it unchecked. Going through tapped() means a
    // callback set later by setOnTap() is picked up.
    m_catcher = new GateCatcher(this, [this] { tapped(); });
    m_catcher->hide();
    setLocked(locked);
}

void LockedPanelGate::setLocked(bool locked)
{
    m_locked = locked;
    if (m_child) {
        if (locked) {
            m_effect = new QGraphicsOpacityEffect(m_child);
            m_effect->setOpacity(kLockedOpacity);
            m_child->setGraphicsEffect(m_effect); // replaces (and deletes) any earlier one
        } else {
            // Removing the effect also deletes it, hence the pointer is cleared next.
            m_child->setGraphicsEffect(nullptr);
            m_effect = nullptr;
        }
        // Disabled: no pointer, keyboard or focus reaches the child's controls.
        m_child->setEnabled(!locked);
    }
    m_catcher->setVisible(locked);
    // The catcher is not in the layout, so it is sized here and in resizeEvent(), and raised to
    // stay above the child.
    m_catcher->setGeometry(rect());
    m_catcher->raise();
}

double LockedPanelGate::childOpacity() const { return m_effect ? m_effect->opacity() : 1.0; }

void LockedPanelGate::tapped()
{
    if (!m_onTap)
        return;
    // Copied because the callback may call setOnTap(), which would replace m_onTap while it is
    // still running.
    const auto callback = m_onTap;
    callback();
}

QSize LockedPanelGate::sizeHint() const { return m_child ? m_child->sizeHint() : QSize(); }
QSize LockedPanelGate::minimumSizeHint() const { return m_child ? m_child->minimumSizeHint() : QSize(); }
bool LockedPanelGate::hasHeightForWidth() const { return m_child && m_child->hasHeightForWidth(); }
int LockedPanelGate::heightForWidth(int width) const { return m_child ? m_child->heightForWidth(width) : -1; }

void LockedPanelGate::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_catcher->setGeometry(rect());
    m_catcher->raise();
}

} // namespace corvane
