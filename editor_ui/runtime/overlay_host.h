#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>

#include <vector>

class QWidget;

namespace corvane::ui {

// Bands of the in-window overlay, bottom to top. Popovers and dialogs share
// the lowest band and stack by insertion, so a popover opened from a dialog
// sits above it; toasts come above those, tooltips on top of everything.
enum class OverlayLayer { popover, dialog, toast, tooltip };

class OverlayHost;

// One widget shown in the overlay. Removing the entry (or destroying its
// widget) takes it out; the entry object then deletes itself.
class OverlayEntry : public QObject {
    Q_OBJECT
public:
    QWidget *widget() const { return m_widget; }
    OverlayLayer layer() const { return m_layer; }
    bool fillsWindow() const { return m_fill; }
    bool isMounted() const { return m_widget && m_host; }
    // Removes the entry and deletes its widget (unless it was taken back).
    void remove();
    // Takes the widget back out of the overlay without deleting it.
    QWidget *takeWidget();

signals:
    void removed();

private:
    friend class OverlayHost;
    OverlayEntry(OverlayHost *host, QWidget *widget, OverlayLayer layer, bool fill, quint64 sequence);
    QPointer<OverlayHost> m_host;
    QPointer<QWidget> m_widget;
    OverlayLayer m_layer;
    bool m_fill;
    quint64 m_sequence;
};

// The in-window overlay of one top-level window. Entries are child widgets of
// the window, kept above the window's own content in band order; where no
// entry lies, input reaches the content beneath.
class OverlayHost : public QObject {
    Q_OBJECT
public:
    // The host of `window` (a top-level widget), created on first use.
    static OverlayHost *install(QWidget *window);
    // The host of the window that holds `widget`; nullptr when that window has none.
    static OverlayHost *of(const QWidget *widget);

    QWidget *window() const { return m_window; }
    // The overlay's box in window coordinates.
    QRect overlayRect() const;
    // Point conversion between global and overlay coordinates.
    QPoint mapFromGlobal(const QPoint &global) const;

    // Shows `widget` in `layer`, above every entry of the same band inserted
    // earlier. With `fillWindow`, the entry is kept as large as the window
    // (barriers, scrims); otherwise it keeps the geometry it is given.
    OverlayEntry *insert(QWidget *widget, OverlayLayer layer, bool fillWindow = false);
    // Live entries, bottom to top.
    std::vector<OverlayEntry *> entries() const;
    std::vector<OverlayEntry *> entries(OverlayLayer layer) const;

signals:
    void entriesChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit OverlayHost(QWidget *window);
    void restack();
    void forget(OverlayEntry *entry);
    static int band(OverlayLayer layer);

    friend class OverlayEntry;
    QPointer<QWidget> m_window;
    std::vector<OverlayEntry *> m_entries;
    quint64 m_nextSequence = 0;
    bool m_restacking = false;
};

} // namespace corvane::ui
