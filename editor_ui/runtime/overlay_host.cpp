#include "editor_ui/runtime/overlay_host.h"

#include <QApplication>
#include <QChildEvent>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <algorithm>

namespace corvane::ui {

namespace {
constexpr const char *kHostProperty = "_corvane_overlay_host";
}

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
    auto *entry = new OverlayEntry(this, widget, layer, fillWindow, m_nextSequence++);
    m_entries.push_back(entry);
    widget->setParent(m_window);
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
    emit entriesChanged();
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
    for (const auto &e : candidates) {
        if (!e || !e->m_widget || !e->m_onTapOutside)
            continue;
        const QRect area(e->m_widget->mapToGlobal(QPoint(0, 0)), e->m_widget->size());
        if (!area.contains(global)) {
            const auto callback = e->m_onTapOutside;
            callback();
        }
    }
}

bool OverlayHost::eventFilter(QObject *watched, QEvent *event)
{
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
