#include "editor_ui/runtime/overlay_host.h"

#include <QChildEvent>
#include <QEvent>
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

void OverlayEntry::remove()
{
    QWidget *w = takeWidget();
    if (w)
        w->deleteLater();
}

QWidget *OverlayEntry::takeWidget()
{
    QWidget *w = m_widget;
    if (w) {
        disconnect(w, nullptr, this, nullptr);
        w->removeEventFilter(m_host);
        w->hide();
        w->setParent(nullptr);
    }
    m_widget = nullptr;
    if (m_host)
        m_host->forget(this);
    m_host = nullptr;
    emit removed();
    deleteLater();
    return w;
}

OverlayHost::OverlayHost(QWidget *window) : QObject(window), m_window(window)
{
    window->installEventFilter(this);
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
    widget->installEventFilter(this);
    connect(widget, &QObject::destroyed, entry, [this, entry] {
        forget(entry);
        entry->m_host = nullptr;
        emit entry->removed();
        entry->deleteLater();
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

bool OverlayHost::eventFilter(QObject *watched, QEvent *event)
{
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
