#pragma once

#include "editor_ui/transcript/word_highlighted_text.h"
#include "editor_ui/views/control_support.h"

#include <QFont>
#include <QPointer>
#include <QStaticText>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLineEdit;

namespace corvane::ui {

class HoverTooltip;
class OverlayEntry;
class SilenceAdjustScope;

// Silence lengths the chips and the counter accept, in ms.
inline constexpr int kSilenceMinMs = 0;
inline constexpr int kSilenceMaxMs = 5000;
inline constexpr int kSilenceStepMs = 100;
inline constexpr int kSilenceMsPerPixel = 20;
// A drag sends a new length only when it moved the length this far.
inline constexpr int kSilenceMinDragChangeMs = 50;

// "<0.1s" for 1..99 ms; else seconds with one decimal below 10 s, none from
// 10 s on, followed by "s".
CORVANE_UI_EXPORT QString formatSilenceSeconds(int ms);
// The same number without "s" and without the "<0.1" form.
QString formatSilenceField(int ms);
// A counter text in ms: trimmed decimal seconds times 1000, rounded half away
// from zero; none when empty or not a number.
std::optional<int> parseSilenceField(const QString &text);

// Completes a resize: true when the session took the new length.
using SilenceResizeDone = std::function<void(bool ok)>;

struct TranscriptSilenceMarkerConfig {
    int durationMs = 0;
    int textOffset = 0; // the silence's start offset; its key in the paragraph's adjust scope
    bool isPlayed = false;
    // Present when the chip may be resized. `done` may be called later.
    std::function<void(int newDurationMs, SilenceResizeDone done)> onResize{};
};

class SilenceCounterPopover;

// A silence shown in the paragraph's text as its length in seconds. A
// resizable chip is dragged sideways (20 ms per px) or set in the counter
// popover that the paragraph's Adjust item opens.
class TranscriptSilenceMarker : public QWidget {
    Q_OBJECT
public:
    explicit TranscriptSilenceMarker(TranscriptSilenceMarkerConfig config, QWidget *parent = nullptr,
                                     KitTime time = KitTime::system());
    ~TranscriptSilenceMarker() override;

    const TranscriptSilenceMarkerConfig &config() const { return m_config; }
    // A reload of the paragraph. Any pending length is dropped: the label
    // shows what the session now reports, even when a sent resize was not
    // applied.
    void setConfig(TranscriptSilenceMarkerConfig config);

    bool isResizable() const { return bool(m_config.onResize); }
    int displayedDurationMs() const { return m_pendingMs.value_or(m_config.durationMs); }
    std::optional<int> pendingDurationMs() const { return m_pendingMs; }
    QString label() const { return formatSilenceSeconds(displayedDurationMs()); }
    bool isDragging() const { return m_dragging; }
    bool isCounterOpen() const { return m_counterOpen; }
    // Nothing of the pointer or the counter is on the chip and no length
    // waits for the session: it shows only its configuration, as a chip
    // built anew for it would.
    CORVANE_UI_EXPORT bool isAtRest() const;
    CORVANE_UI_EXPORT SilenceCounterPopover *counter() const;
    std::optional<QColor> highlightColor() const;
    // What the chip's bubble says while the pointer rests on it; empty while
    // it shows none.
    QString tooltipText() const;

    void openCounter();
    // The list scrolled under a pointer that did not move: Qt tells the chip
    // nothing until the pointer moves again, so a chip that went from under
    // the pointer lets go of its hover and its bubble here.
    void pointerMayHaveLeft();
    // Some of the chip shows in its window: shown, and not scrolled or
    // clipped out of any widget above it.
    bool isOnScreen() const;

    QSize sizeHint() const override;

signals:
    // A secondary click on the chip, at this global point.
    void contextMenuRequested(QPointF globalPoint);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void dragStart();
    void dragUpdate(double dx);
    void dragEnd();
    void dragCancel();
    void sendResize(int ms);
    void commitCounter(int ms);
    void closeCounter();
    // The open counter follows the chip: placed above it whenever the chip or
    // a widget above it moves, resizes, shows or hides, and hidden while the
    // chip is off screen.
    void placeCounter();
    void watchAncestors();
    void unwatchAncestors();
    void registerAdjust();
    void unregisterAdjust();
    void refreshLook();

    TranscriptSilenceMarkerConfig m_config;
    HoverTooltip *m_tooltip = nullptr;
    bool m_hovered = false;
    // Where the pointer last stood on the chip (global), while it is on it.
    std::optional<QPoint> m_pointer;
    bool m_dragging = false;
    bool m_counterOpen = false;
    QPointer<OverlayEntry> m_counterEntry;
    QPointer<SilenceCounterPopover> m_counter;
    std::vector<QPointer<QWidget>> m_watched; // the chip's ancestors while the counter is open
    bool m_counterHadFocus = false;           // the field had the focus when the chip went off screen
    QPointer<QWidget> m_focusBeforeCounter;   // where the keys were when the counter opened
    std::optional<int> m_pendingMs;
    double m_dragDx = 0;
    int m_dragBaseMs = 0;
    double m_lastX = 0;
    bool m_pressed = false;
    SilenceAdjustScope *m_scope = nullptr;
    int m_registeredKey = 0;
    quint64 m_resizeTicket = 0;
    // The last size hint and the label and font it was measured for: a
    // paragraph takes every chip's hint again on each reload.
    mutable QString m_hintLabel;
    mutable QFont m_hintFont;
    mutable QSize m_hint;
    QStaticText m_labelText; // the label as last painted, and its font
    QFont m_labelFont;
};

// The pill with a seconds field between minus and plus buttons. Enter or a
// tap outside commits once; Escape cancels.
class SilenceCounterPopover : public QWidget {
    Q_OBJECT
public:
    SilenceCounterPopover(int initialMs, std::function<void(int)> onCommit, std::function<void()> onCancel,
                          QWidget *parent = nullptr);

    QLineEdit *field() const { return m_field; }
    QWidget *minusButton() const { return m_minus; }
    QWidget *plusButton() const { return m_plus; }
    std::optional<int> parsedMs() const;
    bool isValid() const;
    bool minusEnabled() const;
    bool plusEnabled() const;
    QColor frameColor() const;

    void step(int delta);
    void commit();
    void cancel();

    QSize sizeHint() const override { return {8 + 24 + 8 + 38 + 8 + 24 + 8, 40}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int m_initialMs;
    std::function<void(int)> m_onCommit;
    std::function<void()> m_onCancel;
    QLineEdit *m_field = nullptr;
    QWidget *m_minus = nullptr;
    QWidget *m_plus = nullptr;
    bool m_done = false;
};

// The chip builder for the word-highlighted paragraph: a resize reports the
// session's answer (a refused or failed one shows the old length again), and
// a secondary click on the chip is the paragraph's secondary click there.
QWidget *makeTranscriptSilenceChip(const SilenceChipRequest &request, QWidget *parent,
                                   KitTime time = KitTime::system());
// Shows `request` on a chip makeTranscriptSilenceChip made, as a reload of
// its paragraph; false when `chip` is not one.
bool updateTranscriptSilenceChip(const SilenceChipRequest &request, QWidget *chip);

} // namespace corvane::ui
