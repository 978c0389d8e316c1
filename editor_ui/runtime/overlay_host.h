#pragma once

#include "editor_ui/runtime/completion.h"
#include "editor_ui/ui_export.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QVariant>
#include <QWidget>

#include <functional>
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
class CORVANE_UI_EXPORT OverlayEntry : public QObject {
    Q_OBJECT
public:
    ~OverlayEntry() override;
    QWidget *widget() const { return m_widget; }
    OverlayLayer layer() const { return m_layer; }
    bool fillsWindow() const { return m_fill; }
    bool isMounted() const { return m_widget && m_host; }
    // Removes the entry and deletes its widget (unless it was taken back).
    void remove();
    // Takes the widget back out of the overlay without deleting it.
    QWidget *takeWidget();
    // Removes the entry and hands `result` to whoever awaits it.
    void close(const QVariant &result = {});
    // Waits until the entry is closed or removed; yields the close result
    // (empty when removed any other way).
    QCoro::Task<QVariant> result();

    // Called on a mouse press anywhere in the window outside this entry's
    // widget and outside the popovers opened above it (the press still
    // reaches what lies under it).
    void setOnTapOutside(std::function<void()> callback);

    // A modal entry keeps the keyboard focus while it is the top-most modal
    // one: the focus moves into it now (`reason` tells the focused control
    // whether to show its keyboard ring), Tab and Shift+Tab cycle inside it
    // (and inside entries above it), focus that lands anywhere else in the
    // window is brought back, and when the entry goes the focus returns to
    // where it was before it opened.
    void setModal(Qt::FocusReason reason = Qt::OtherFocusReason);
    bool isModal() const { return m_modal; }

signals:
    void removed(const QVariant &result);

private:
    friend class OverlayHost;
    OverlayEntry(OverlayHost *host, QWidget *widget, OverlayLayer layer, bool fill, quint64 sequence);
    void finish(const QVariant &result);

    QPointer<OverlayHost> m_host;
    QPointer<QWidget> m_widget;
    OverlayLayer m_layer;
    bool m_fill;
    quint64 m_sequence;
    bool m_done = false;
    bool m_modal = false;
    QPointer<QWidget> m_focusBefore;
    Qt::FocusReason m_focusBeforeReason = Qt::OtherFocusReason;
    Completion m_completion;
    std::function<void()> m_onTapOutside;
};

// A window-sized layer that swallows pointer input: the scrim under a dialog
// or the catcher under a popover. A press on it calls onTap.
class OverlayBarrier : public QWidget {
    Q_OBJECT
public:
    explicit OverlayBarrier(QColor color = Qt::transparent, std::function<void()> onTap = nullptr,
                            QWidget *parent = nullptr);
    void setColor(const QColor &color);
    QColor color() const { return m_color; }
    void setOnTap(std::function<void()> onTap) { m_onTap = std::move(onTap); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QColor m_color;
    std::function<void()> m_onTap;
};

// The in-window overlay of one top-level window. Entries are child widgets of
// the window, kept above the window's own content in band order; where no
// entry lies, input reaches the content beneath.
class CORVANE_UI_EXPORT OverlayHost : public QObject {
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
    // The top-most shown modal entry, if any.
    OverlayEntry *topModal() const;

    // Whether the last input of the application came from the keyboard
    // rather than the pointer (menus opened by a key show the focus ring).
    static bool lastInputWasKeyboard();

signals:
    void entriesChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit OverlayHost(QWidget *window);
    void handlePress(QObject *watched, QEvent *event);
    bool insideEntryAbove(const OverlayEntry *entry, const QPoint &global) const;
    // The focus keeping of modal entries; true when the event was taken.
    bool keepFocus(QObject *watched, QEvent *event);
    bool insideModal(const QWidget *widget, OverlayEntry *modal) const;
    void focusInto(OverlayEntry *entry, Qt::FocusReason reason);
    void restoreFocus(OverlayEntry *entry);
    void restack();
    void forget(OverlayEntry *entry);
    static int band(OverlayLayer layer);

    friend class OverlayEntry;
    QPointer<QWidget> m_window;
    std::vector<OverlayEntry *> m_entries;
    quint64 m_nextSequence = 0;
    bool m_restacking = false;
    struct PressKey {
        const void *event = nullptr;
        quint64 timestamp = 0;
        QPointF global;
        bool operator==(const PressKey &) const = default;
    };
    PressKey m_lastPress;
    QPointer<QWidget> m_lastFocus;
    Qt::FocusReason m_lastFocusReason = Qt::OtherFocusReason;
    bool m_handlingPress = false;
};

} // namespace corvane::ui
