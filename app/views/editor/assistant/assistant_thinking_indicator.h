#pragma once

// The activity line of a running assistant turn: "Thinking...", the running
// tool's name, "Working...", "Still working..." or the error line, with a
// shimmer. Label changes are paced so that each one stays readable.

#include "app/app_export.h"
#include "app/state/assistant/editor_assistant_state.h"
#include "editor_ui/views/control_support.h"

#include <QStringList>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

namespace corvane {

namespace ui {
class AnimationController;
class AnimatedValue;
} // namespace ui

struct AssistantThinkingLook {
    std::chrono::milliseconds pacing{800};    // a label stays at least this long
    std::chrono::milliseconds stall{15000};   // "Still working..." after this long without news
    std::chrono::milliseconds swap{200};      // the label switcher's slide
    std::chrono::milliseconds shimmer{2200};  // one pass of the bright band
    int queueLimit = 3;
    double errorIconSide = 16;
    double height = 22;
};
const AssistantThinkingLook &assistantThinkingLook();

class CORVANE_APP_EXPORT AssistantThinkingIndicator : public QWidget {
    Q_OBJECT
public:
    static constexpr const char *thinkingText = "Thinking...";
    static constexpr const char *workingText = "Working...";
    static constexpr const char *stillWorkingText = "Still working...";
    static constexpr const char *errorText = "Something went wrong";

    AssistantThinkingIndicator(ThinkingStep step, std::optional<QString> toolLabel, QWidget *parent = nullptr,
                               ui::KitTime time = ui::KitTime::system());
    ~AssistantThinkingIndicator() override;

    // New inputs, with every assistant state while the indicator is shown.
    void setInputs(ThinkingStep step, std::optional<QString> toolLabel);

    ThinkingStep step() const { return m_step; }
    // The label shown; empty shows nothing.
    const QString &label() const { return m_label; }
    bool isError() const { return m_isError; }
    bool isStalled() const { return m_stalled; }
    const QStringList &queuedLabels() const { return m_queue; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void applyStep(bool immediate);
    void enqueueLabel(const QString &label, bool immediate);
    void resetPacing();
    void startPacing();
    void onSwapTick();
    void showLabel(const QString &label);
    void resetStallWatchdog();

    ThinkingStep m_step;
    std::optional<QString> m_toolLabel;
    ui::KitTime m_time;
    QString m_label;
    QString m_previousLabel; // sliding out while the switcher runs
    bool m_isError = false;
    bool m_stalled = false;
    QStringList m_queue;
    std::unique_ptr<Timer> m_pacingTimer;
    std::unique_ptr<Timer> m_stallTimer;
    std::unique_ptr<ui::AnimationController> m_shimmer;
    std::unique_ptr<ui::AnimatedValue> m_swap;
};

} // namespace corvane
