#include "editor_ui/runtime/overlay_host.h"

#include "editor_ui/runtime/input_modality.h"
#include "editor_ui/runtime/swap_under_pointer.h"
#include "editor_ui/runtime/theme_manager.h"

#include <QApplication>
#include <QChildEvent>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QWidget>

#include <algorithm>

namespace corvane::ui {

namespace {
constexpr const char *kHostProperty = "_corvane_overlay_host";

// The widgets inside `root` that Tab stops at, in the window's focus order.
std::vector<QWidget *> tabStops(QWidget *root)
{
    std::vector<QWidget *> out;
    const auto takes = [root](QWidget *w) {
        return w->isVisibleTo(root) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy();
    };
    if (takes(root))
        out.push_back(root);
    for (QWidget *w = root->nextInFocusChain(); w && w != root; w = w->nextInFocusChain()) {
        if (root->isAncestorOf(w) && takes(w))
            out.push_back(w);
    }
    return out;
}

bool isInside(const QWidget *widget, const QWidget *root)
{
    return widget && root && (widget == root || root->isAncestorOf(widget));
}
} // namespace

OverlayEntry::OverlayEntry(OverlayHost *host, QWidget *widget, OverlayLayer layer, bool fill, quint64 sequence)
    : QObject(host), m_host(host), m_widget(widget), m_layer(layer), m_fill(fill), m_sequence(sequence)
{
}

OverlayEntry::~OverlayEntry()
{
    // Awaiters of an entry that goes with its window get an empty result.
    m_completion.complete(QVariant());
}

void OverlayEntry::remove() { close(QVariant()); }

void OverlayEntry::close(const QVariant &result)
{
    QWidget *w = m_widget;
    if (w) {
        disconnect(w, nullptr, this, nullptr);
        w->hide();
        w->deleteLater();
    }
    m_widget = nullptr;
    finish(result);
}

QWidget *OverlayEntry::takeWidget()
{
    QWidget *w = m_widget;
    if (w) {
        disconnect(w, nullptr, this, nullptr);
        w->hide();
        w->setParent(nullptr);
    }
    m_widget = nullptr;
    finish(QVariant());
    return w;
}

void OverlayEntry::finish(const QVariant &result)
{
    if (m_done)
        return;
    m_done = true;
    m_onTapOutside = nullptr;
    if (m_host)
        m_host->forget(this);
    m_host = nullptr;
    emit removed(result);
    deleteLater();
    m_completion.complete(result);
}

QCoro::Task<QVariant> OverlayEntry::result() { co_return co_await m_completion.wait(); }

void OverlayEntry::setOnTapOutside(std::function<void()> callback) { m_onTapOutside = std::move(callback); }

void OverlayEntry::setModal(Qt::FocusReason reason)
{
    if (m_modal || !m_host || !m_widget)
        return;
    m_modal = true;
    QWidget *focus = QApplication::focusWidget();
    if (focus && !isInside(focus, m_widget)) {
        m_focusBefore = focus;
        m_focusBeforeReason = focus == m_host->m_lastFocus ? m_host->m_lastFocusReason : Qt::OtherFocusReason;
    }
    m_host->focusInto(this, reason);
}

OverlayBarrier::OverlayBarrier(QColor color, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent), m_color(std::move(color)), m_onTap(std::move(onTap))
{
}

void OverlayBarrier::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void OverlayBarrier::paintEvent(QPaintEvent *)
{
    if (m_color.alpha() == 0)
        return;
    QPainter p(this);
    p.fillRect(rect(), m_color);
}

void OverlayBarrier::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    if (m_onTap)
        m_onTap();
}

OverlayHost::OverlayHost(QWidget *window) : QObject(window), m_window(window)
{
    window->installEventFilter(this);
    InputModality::track();
    // Presses anywhere in the window, for entries that close on a tap outside.
    qApp->installEventFilter(this);
}

OverlayHost *OverlayHost::install(QWidget *window)
{
    if (!window)
        return nullptr;
    window = window->window();
    if (auto *existing = qobject_cast<OverlayHost *>(window->property(kHostProperty).value<QObject *>()))
        return existing;
    auto *host = new OverlayHost(window);
    window->setProperty(kHostProperty, QVariant::fromValue(static_cast<QObject *>(host)));
    return host;
}

OverlayHost *OverlayHost::of(const QWidget *widget)
{
    if (!widget)
        return nullptr;
    return qobject_cast<OverlayHost *>(widget->window()->property(kHostProperty).value<QObject *>());
}

QRect OverlayHost::overlayRect() const { return m_window ? m_window->rect() : QRect(); }

QPoint OverlayHost::mapFromGlobal(const QPoint &global) const
{
    return m_window ? m_window->mapFromGlobal(global) : global;
}

int OverlayHost::band(OverlayLayer layer)
{
    switch (layer) {
    case OverlayLayer::popover:
    case OverlayLayer::dialog: return 0;
    case OverlayLayer::toast: return 1;
    case OverlayLayer::tooltip: return 2;
    }
    return 0;
}

OverlayEntry *OverlayHost::insert(QWidget *widget, OverlayLayer layer, bool fillWindow)
{
    if (!widget || !m_window)
        return nullptr;
    // Shown and stacked as one change under the pointer.
    const SwapUnderPointer swap(m_window);
    auto *entry = new OverlayEntry(this, widget, layer, fillWindow, m_nextSequence++);
    m_entries.push_back(entry);
    widget->setParent(m_window);
    // Entries live beside the window's content: they take its theme from here.
    ThemeManager::adoptWindowChild(widget);
    if (fillWindow)
        widget->setGeometry(overlayRect());
    connect(widget, &QObject::destroyed, entry, [entry] {
        entry->m_widget = nullptr;
        entry->finish(QVariant());
    });
    widget->show();
    restack();
    emit entriesChanged();
    return entry;
}

void OverlayHost::forget(OverlayEntry *entry)
{
    const auto it = std::find(m_entries.begin(), m_entries.end(), entry);
    if (it == m_entries.end())
        return;
    m_entries.erase(it);
    if (entry->m_modal)
        restoreFocus(entry);
    emit entriesChanged();
}

OverlayEntry *OverlayHost::topModal() const
{
    const auto all = entries();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        OverlayEntry *e = *it;
        if (e->m_modal && e->m_widget && e->m_widget->isVisible())
            return e;
    }
    return nullptr;
}

bool OverlayHost::lastInputWasKeyboard() { return InputModality::keyboard(); }

bool OverlayHost::insideModal(const QWidget *widget, OverlayEntry *modal) const
{
    // The modal entry and everything stacked above it (a menu opened from a
    // dialog, toasts, tooltips) may hold the focus.
    bool above = false;
    for (OverlayEntry *e : entries()) {
        if (e == modal)
            above = true;
        if (above && isInside(widget, e->m_widget))
            return true;
    }
    return false;
}

void OverlayHost::focusInto(OverlayEntry *entry, Qt::FocusReason reason)
{
    QWidget *root = entry->m_widget;
    if (!root || isInside(QApplication::focusWidget(), root))
        return;
    const std::vector<QWidget *> stops = tabStops(root);
    if (!stops.empty()) {
        stops.front()->setFocus(reason);
        return;
    }
    // Nothing inside takes the focus: at least take it away from beneath.
    if (QWidget *focus = QApplication::focusWidget(); focus && focus->window() == m_window)
        focus->clearFocus();
}

void OverlayHost::restoreFocus(OverlayEntry *entry)
{
    OverlayEntry *top = topModal();
    QWidget *target = entry->m_focusBefore;
    const bool usable = target && target->window() == m_window && target->isVisible() && target->isEnabled() &&
                        (!top || insideModal(target, top));
    // The keys go back either way; the ring with them only when the entry
    // was closed from the keyboard. Closed by the mouse, the control is told
    // so, whatever brought it the keys before (Tab, then a click on it).
    const bool fromKeys = InputModality::keyboard() && !m_handlingPress;
    const Qt::FocusReason reason = fromKeys ? entry->m_focusBeforeReason : Qt::PopupFocusReason;
    if (usable) {
        target->setFocus(reason);
        return;
    }
    if (top)
        focusInto(top, reason);
}

bool OverlayHost::keepFocus(QObject *watched, QEvent *event)
{
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || !m_window || widget->window() != m_window)
        return false;
    if (event->type() == QEvent::FocusIn) {
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        m_lastFocus = widget;
        m_lastFocusReason = reason;
        OverlayEntry *top = topModal();
        if (top && !insideModal(widget, top))
            focusInto(top, reason);
        return false;
    }
    // KeyPress: Tab and Shift+Tab stay inside the top modal entry.
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab)
        return false;
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    if (widget != QApplication::focusWidget())
        return false; // seen once, at the first receiver
    OverlayEntry *top = topModal();
    if (!top)
        return false;
    // Cycle inside the entry that holds the focus (a menu above the modal), else the modal.
    QWidget *scope = top->m_widget;
    for (OverlayEntry *e : entries()) {
        if (e->m_widget && isInside(widget, e->m_widget) && insideModal(e->m_widget, top))
            scope = e->m_widget;
    }
    const std::vector<QWidget *> stops = tabStops(scope);
    if (stops.empty())
        return true;
    const bool forward = key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier);
    const auto it = std::find(stops.begin(), stops.end(), widget);
    const int n = int(stops.size());
    int next = 0;
    if (it != stops.end()) {
        const int at = int(it - stops.begin());
        next = forward ? (at + 1) % n : (at - 1 + n) % n;
    } else if (!forward) {
        next = n - 1;
    }
    QWidget *to = stops[std::size_t(next)];
    to->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    // As Tab in a scroll area does by itself: the control that takes the keys
    // is scrolled into sight, in every scroll area it sits in.
    for (QWidget *w = to->parentWidget(); w; w = w == scope ? nullptr : w->parentWidget())
        if (auto *area = qobject_cast<QScrollArea *>(w))
            area->ensureWidgetVisible(to);
    return true;
}

std::vector<OverlayEntry *> OverlayHost::entries() const
{
    std::vector<OverlayEntry *> sorted = m_entries;
    std::stable_sort(sorted.begin(), sorted.end(), [](OverlayEntry *a, OverlayEntry *b) {
        const int ba = band(a->m_layer), bb = band(b->m_layer);
        return ba != bb ? ba < bb : a->m_sequence < b->m_sequence;
    });
    return sorted;
}

std::vector<OverlayEntry *> OverlayHost::entries(OverlayLayer layer) const
{
    std::vector<OverlayEntry *> out;
    for (OverlayEntry *e : entries()) {
        if (e->m_layer == layer)
            out.push_back(e);
    }
    return out;
}

void OverlayHost::restack()
{
    if (m_restacking)
        return;
    m_restacking = true;
    for (OverlayEntry *e : entries()) {
        if (e->m_widget)
            e->m_widget->raise();
    }
    m_restacking = false;
}

void OverlayHost::handlePress(QObject *watched, QEvent *event)
{
    auto *target = qobject_cast<QWidget *>(watched);
    if (!target || !m_window || target->window() != m_window)
        return;
    const QPoint global = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
    // Copy first: a callback may close entries.
    std::vector<QPointer<OverlayEntry>> candidates;
    for (OverlayEntry *e : m_entries) {
        if (e->m_onTapOutside)
            candidates.emplace_back(e);
    }
    // Entries closed from here are closed by the mouse, though the press may
    // not have reached the watcher of the input's kind yet.
    const QScopedValueRollback pressing(m_handlingPress, true);
    for (const auto &e : candidates) {
        if (!e || !e->m_widget || !e->m_onTapOutside)
            continue;
        const QRect area(e->m_widget->mapToGlobal(QPoint(0, 0)), e->m_widget->size());
        if (!area.contains(global) && !insideEntryAbove(e, global)) {
            const auto callback = e->m_onTapOutside;
            callback();
        }
    }
}

// A press on a popover opened above `entry` (its list, its submenu) is not
// outside it. Window-filling entries (barriers, scrims) do not count.
bool OverlayHost::insideEntryAbove(const OverlayEntry *entry, const QPoint &global) const
{
    const std::vector<OverlayEntry *> stack = entries();
    const auto at = std::find(stack.begin(), stack.end(), entry);
    if (at == stack.end())
        return false;
    for (auto it = std::next(at); it != stack.end(); ++it) {
        const OverlayEntry *above = *it;
        if (above->m_fill || band(above->m_layer) != band(entry->m_layer) || !above->m_widget
            || !above->m_widget->isVisible())
            continue;
        if (QRect(above->m_widget->mapToGlobal(QPoint(0, 0)), above->m_widget->size()).contains(global))
            return true;
    }
    return false;
}

bool OverlayHost::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        if (watched->isWidgetType() && keepFocus(watched, event))
            return true;
    } else if (event->type() == QEvent::FocusIn && watched->isWidgetType()) {
        keepFocus(watched, event);
        // Sent back into a modal entry (or taken away when the entry has no
        // place for it), the widget no longer has the focus: the FocusIn
        // still on its way would leave it thinking it has (a ring drawn on a
        // control the keys are not on).
        if (QApplication::focusWidget() != watched)
            return true;
    }
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        // A press is offered to the filter again for every parent it
        // propagates to; only its first receiver counts.
        const auto *press = static_cast<QMouseEvent *>(event);
        const PressKey key{press, press->timestamp(), press->globalPosition()};
        if (!(key == m_lastPress)) {
            m_lastPress = key;
            handlePress(watched, event);
        }
        return false;
    }
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Resize:
            for (OverlayEntry *e : m_entries) {
                if (e->m_fill && e->m_widget)
                    e->m_widget->setGeometry(overlayRect());
            }
            break;
        case QEvent::ChildAdded:
        case QEvent::ZOrderChange:
            // Content added to the window later must stay below the overlay.
            if (!m_entries.empty())
                restack();
            break;
        default:
            break;
        }
    }
    return false;
}

} // namespace corvane::ui
