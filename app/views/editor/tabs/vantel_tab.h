#pragma once

// The body and the header actions of the editor's "VANTEL" tab: three knobs
// of the processing chain, "Reset" and "Auto", and the notice shown while
// processing is unavailable.

#include "app/app_export.h"
#include "app/views/editor/tabs/editor_panels_context.h"

#include <QObject>
#include <QWidget>

#include <deque>
#include <functional>
#include <optional>

namespace corvane {

namespace ui {
class SharedVantelPanel;
class VeskAutoToggle;
class VeskButton;
} // namespace ui
class LockedPanelGate;

enum class VantelMacro { deepFloor, exciter, clampel };

// Runs the chain's changes one at a time. A change of one macro that is
// still waiting is replaced by a newer one of the same macro (latest wins),
// so the stages are switched from the amounts the session holds when the
// change runs, never from an older picture. One per session; it lives as
// long as the session.
class VantelMacroQueue : public QObject {
    Q_OBJECT
public:
    CORVANE_APP_EXPORT static VantelMacroQueue &of(TranscriptEditCubit &session);

    // Sets one macro; switches both stages on first when an amount is above
    // 0, and off after it when all three are at 0.
    void setMacro(VantelMacro macro, double value);
    // Queues a whole step (Reset, Auto) after what is waiting; `dropsMacros`
    // discards the macro changes still waiting.
    void enqueue(std::function<QCoro::Task<void>()> step, bool dropsMacros);
    bool isIdle() const { return !m_running && m_waiting.empty(); }

private:
    explicit VantelMacroQueue(TranscriptEditCubit &session);
    struct Waiting {
        std::optional<VantelMacro> macro;
        double value = 0;
        std::function<QCoro::Task<void>()> step;
    };
    void kick();
    QCoro::Task<void> drain();
    QCoro::Task<void> apply(VantelMacro macro, double value);

    QPointer<TranscriptEditCubit> m_session;
    std::deque<Waiting> m_waiting;
    bool m_running = false;
};

class CORVANE_APP_EXPORT VantelTabBody : public QWidget {
    Q_OBJECT
public:
    explicit VantelTabBody(EditorPanelsContext context, QWidget *parent = nullptr);

    ui::SharedVantelPanel *panel() const { return m_panel; }
    LockedPanelGate *gate() const { return m_gate; }
    QWidget *notice() const { return m_notice; }
    ui::VeskButton *retryButton() const { return m_retry; }
    bool isRetrying() const { return m_retrying; }

private:
    void build();
    QCoro::Task<void> retry();

    EditorPanelsContext m_context;
    ui::SharedVantelPanel *m_panel = nullptr;
    LockedPanelGate *m_gate = nullptr;
    QWidget *m_notice = nullptr;
    QWidget *m_noticeGap = nullptr;
    ui::VeskButton *m_retry = nullptr;
    bool m_retrying = false;
};

// "Reset" and "Auto" of the VANTEL header. "Auto" remembers the amounts it
// replaced, and a second tap restores them.
class VantelHeaderActions : public QWidget {
    Q_OBJECT
public:
    struct Remembered {
        double deepFloor = 0;
        double clampel = 0;
        double exciter = 0;
        bool operator==(const Remembered &) const = default;
    };

    CORVANE_APP_EXPORT explicit VantelHeaderActions(EditorPanelsContext context, QWidget *parent = nullptr);

    ui::VeskButton *resetButton() const { return m_reset; }
    ui::VeskAutoToggle *autoToggle() const { return m_auto; }
    std::optional<Remembered> remembered() const { return m_remembered; }
    bool autoReadsOn() const;
    QSize sizeHint() const override;

private:
    void sync();
    void reset();
    void toggle();

    EditorPanelsContext m_context;
    ui::VeskButton *m_reset = nullptr;
    ui::VeskAutoToggle *m_auto = nullptr;
    std::optional<Remembered> m_remembered;
};

// The error toast of a tap on a locked VANTEL control.
void showEffectsUnavailableToast();

} // namespace corvane
