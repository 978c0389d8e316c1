#pragma once

#include "corvane/clock.h"
#include "editor_ui/ui_export.h"
#include "editor_ui/utils/window_chrome.h"
#include "editor_ui/views/vesk_shortcut.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

namespace corvane::ui {

// What a hover tooltip says: plain text (wrapped at `maxWidth` when given),
// or the text with a shortcut after it (never wrapped).
struct TooltipContent {
    QString text;
    std::optional<VeskShortcut> shortcut{};
    std::optional<double> maxWidth{};
    bool operator==(const TooltipContent &) const = default;
    bool isEmpty() const { return text.isEmpty(); }
};

// The kit's tooltip bubble for controls: the theme's tooltip decoration and
// text style, with an optional shortcut run. Keeps a transparent margin for
// its shadow and never takes pointer input.
class KitTooltip : public QWidget {
    Q_OBJECT
public:
    explicit KitTooltip(TooltipContent content, QWidget *parent = nullptr);

    const TooltipContent &content() const { return m_content; }
    void setContent(TooltipContent content);
    QSize bubbleSize() const;
    CORVANE_UI_EXPORT QRect bubbleRect() const;
    void moveBubbleTo(const QPoint &topLeft);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QMargins shadowMargins() const;
    QRectF textRect(const QSizeF &bubble) const;

    TooltipContent m_content;
};

// Shows a KitTooltip for `target` after the pointer rested on it for the
// wait (250 ms), above or below it as preferred, and hides it when the
// pointer leaves the target or the window or presses, or a modal window comes
// over it. The bubble goes into the window's overlay (tooltip band) when the
// window has one, else on top of the window.
class HoverTooltip : public QObject {
    Q_OBJECT
public:
    HoverTooltip(QWidget *target, Clock &clock, TimerFactory &timers);
    ~HoverTooltip() override;

    void setContent(TooltipContent content);
    void setPosition(VeskTooltipPosition position) { m_position = position; }
    void setWait(std::chrono::milliseconds wait) { m_wait = wait; }
    // The space between the target and the bubble (4 unless set).
    void setOffset(int offset) { m_offset = offset; }
    const TooltipContent &content() const { return m_content; }

    bool isShowing() const { return m_bubble && m_bubble->isVisible(); }
    KitTooltip *bubble() const { return m_bubble; }
    void hide();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void show();

    QPointer<QWidget> m_target;
    TimerFactory &m_timers;
    TooltipContent m_content;
    VeskTooltipPosition m_position = VeskTooltipPosition::bottom;
    std::chrono::milliseconds m_wait{250};
    int m_offset = 4;
    std::unique_ptr<Timer> m_waitTimer;
    QPointer<KitTooltip> m_bubble;
};

// Puts a floating widget (a bubble that may extend past its owner's bounds)
// into `owner`'s window: the overlay's tooltip band when there is one, else
// as the window's topmost child. Returns false when `owner` has no window yet.
bool placeFloating(QWidget *owner, QWidget *floating);

} // namespace corvane::ui
