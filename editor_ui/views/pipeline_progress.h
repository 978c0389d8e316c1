/*
 * Declares the widgets that show the progress of a multi-step job: a stepper, a status card and a
 * thin bar. The stepper and the bar can be updated through setters that repaint them, while the
 * card is fixed once constructed. Each takes a KitTime, which supplies the clock and timers for
 * its animated parts. Child widgets are owned through Qt parenthood, so the pointers handed out
 * here are for use and not for deletion.
 */
#pragma once

#include "editor_ui/runtime/animation.h"
#include "editor_ui/views/control_support.h"
#include "editor_ui/views/progress_spinner.h"
#include "editor_ui/runtime/frame_ticker.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace corvane::ui {

class VeskButton;

enum class PipelineStepState { pending, active, completed, error };

struct PipelineStepData {
    int number = 0;
    QString label;
    PipelineStepState state = PipelineStepState::pending;
    // Compares number, label and state, so a caller can detect an unchanged step.
    bool operator==(const PipelineStepData &) const = default;
};

// Numbered step circles joined by thin connectors, each labelled underneath.
class PipelineStepper : public QWidget {
    Q_OBJECT
public:
    // Height of the whole widget, circles and labels together; it is also the fixed height.
    static constexpr double kHeight = 60;
    static constexpr double kPadding = 20;
    static constexpr double kCircle = 36;

    explicit PipelineStepper(std::vector<PipelineStepData> steps, QWidget *parent = nullptr,
                             KitTime time = KitTime::system());
    const std::vector<PipelineStepData> &steps() const { return m_steps; }
    void setSteps(std::vector<PipelineStepData> steps);

    // Geometry on a width W, measured from the padded left edge.
    static double gap(double width, int count);
    // Add kPadding to reach widget coordinates. The index counts from 0 and is not checked.
    static double circleCenter(double width, int count, int index);
    // Connector between circle i and i + 1: left edge and width.
    static std::pair<double, double> connector(double width, int count, int index);

    // May throw StateError for a completed step, so callers outside paintEvent need to expect it.
    QColor circleColor(PipelineStepState state) const;
    QColor labelColor(PipelineStepState state) const;
    // Null unless the step at this index is active.
    ProgressSpinner *spinnerAt(int index) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void syncSpinners();
    std::vector<PipelineStepData> m_steps;
    KitTime m_time;
    // One slot per step, null where the step has no spinner. QPointer notices when a spinner is
    // deleted.
    std::vector<QPointer<ProgressSpinner>> m_spinners;
};

enum class PipelineStatusMode { error, progress };

struct PipelineStatusAction {
    QString label;
    // Passed to the button unchanged, as is an empty function.
    std::function<void()> onPressed;
    bool isDestructive = false;
};

struct PipelineStatusCardConfig {
    QWidget *icon = nullptr; // taken into the card
    QString title;
    QString body;
    PipelineStatusMode mode = PipelineStatusMode::error;
    // Shown as buttons from left to right in this order; if empty, the button row shrinks to
    // nothing.
    std::vector<PipelineStatusAction> actions;
    QString progressLabel = QStringLiteral("Progress");
    bool showErrorBorder = false;
};

// A large card with an icon tile, a title, an explanation and action buttons.
class PipelineStatusCard : public QWidget {
    Q_OBJECT
public:
    explicit PipelineStatusCard(PipelineStatusCardConfig config, QWidget *parent = nullptr,
                                KitTime time = KitTime::system());
    // In the order of the configured actions. The buttons belong to the action row and live as
    // long as it does.
    const std::vector<VeskButton *> &actionButtons() const { return m_buttons; }
    QWidget *actionRow() const { return m_actionRow; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PipelineStatusCardConfig m_config;
    std::vector<VeskButton *> m_buttons;
    QWidget *m_actionRow = nullptr;
};

// A label over a thin bar, determinate (with a percentage) or indeterminate.
// A new progress glides from wherever the bar is.
class MiniProgressBar : public QWidget {
    Q_OBJECT
public:
    // An empty progress starts the bar in its indeterminate form. The duration applies to each
    // glide between two values.
    MiniProgressBar(QString label, std::optional<double> progress,
                    std::chrono::milliseconds animationDuration = std::chrono::milliseconds(800),
                    QWidget *parent = nullptr, KitTime time = KitTime::system());
    ~MiniProgressBar() override;

    void setLabel(const QString &label);
    void setProgress(std::optional<double> progress);
    // The value last set, unclamped; during a glide it differs from shownProgress().
    std::optional<double> progress() const { return m_progress; }
    bool isIndeterminate() const { return !m_progress; }
    // The value drawn now (clamped to 0..1).
    double shownProgress() const;
    // The rounded shown value with a percent sign. It yields a number even while the bar is
    // indeterminate, when paintEvent leaves it out.
    QString percentText() const;
    bool isGliding() const { return m_controller.isAnimating(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void syncTicker();
    QString m_label;
    std::optional<double> m_progress;
    KitTime m_time;
    AnimationController m_controller;
    // The ends of the current glide. They are equal before the first change, so the shown value
    // then does not depend on the controller.
    double m_from = 0;
    double m_to = 0;
    // Where the bar stood when the latest glide began; shownProgress() is what gets drawn.
    double m_displayedProgress = 0;
    // Repaints the sweep, whose position comes from the clock, so the callback has no state to
    // advance.
    FrameTicker m_indeterminateTicker{[this] { update(); }};
};

} // namespace corvane::ui
