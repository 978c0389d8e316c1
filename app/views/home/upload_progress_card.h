#pragma once

// The pipeline of a podcast that is not ready yet: four steps over one card
// that shows the current step with its progress, or the failure with its ways
// out. Everything is computed from the recording's status, upload progress and
// processing error.

#include "app/app_export.h"
#include "app/models/recording.h"
#include "editor_ui/runtime/animation.h"
#include "editor_ui/views/control_support.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/pipeline_progress.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace corvane {

namespace ui {
class MiniProgressBar;
} // namespace ui

// The texts and icon of one step.
struct ProcessingStepContent {
    QString icon; // asset path
    QString title;
    QString description;
    QString errorTitle;
    QString errorDescription;
};

// 0 uploading, 1 converting, 2 transcribing, 3 summarising.
int processingStepIndex(RecordingStatus status);
CORVANE_APP_EXPORT const ProcessingStepContent &contentForStatus(RecordingStatus status);
// A quarter per step; the upload fills the first quarter by its percent.
CORVANE_APP_EXPORT double progressForStatus(RecordingStatus status, int uploadProgress);
// The state of the step whose own status is `step`, while the podcast is at `current`.
ui::PipelineStepState processingStepState(RecordingStatus current, RecordingStatus step);
CORVANE_APP_EXPORT std::vector<ui::PipelineStepData> buildProcessingSteps(RecordingStatus status);
// uploadFailed, transcodingFailed, transcribingFailed or error.
CORVANE_APP_EXPORT bool isFailedProcessingStatus(RecordingStatus status);
// Whether the processing error reads like a file of a format we cannot take.
CORVANE_APP_EXPORT bool looksLikeUnsupportedFormat(const std::optional<QString> &error);

// What the error card shows for a failed podcast.
struct CORVANE_APP_EXPORT ProcessingErrorCard {
    QString title;
    QString text;
    bool highlighted = false; // the error frame
    bool offersRetry = false;
    bool operator==(const ProcessingErrorCard &) const = default;
};
CORVANE_APP_EXPORT ProcessingErrorCard processingErrorCard(const Recording &recording);

struct ProcessingStatusTexts {
    QString title;
    QString description;
    QString delayedTitle = QStringLiteral("Still processing");
    QString delayedDescription =
        QStringLiteral("This is taking a little longer than usual. Hang tight, we\u2019re still working on it, and "
                       "your file is safe.");
    QString progressLabel = QStringLiteral("Progress");
    QString delayedProgressLabel = QStringLiteral("Hang tight\u2026");
};

// A text that cross-fades to a new text over 360 ms (the new one eased out,
// the old one eased in, both cubic) while its height follows.
class CORVANE_APP_EXPORT AnimatedStatusText : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kFade{360};

    AnimatedStatusText(QString text, ui::KitText::StyleFn style, QWidget *parent = nullptr,
                       ui::KitTime time = ui::KitTime::system());
    ~AnimatedStatusText() override;
    QString text() const;
    void setText(const QString &text);
    bool isFading() const { return m_fade.isAnimating(); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void follow();
    // Both texts fade through their colour's alpha (graphics effects would
    // misplace content nested in the detail pane's faded content).
    ui::KitText::StyleFn m_style;
    ui::KitText *m_current;
    ui::KitText *m_previous;
    ui::AnimationController m_fade;
};

// The step card while the pipeline runs: after 60 s without a new title or
// description it shows the reassurance texts for 20 s, once; a rising
// progress eases up by 0.01 every 80 ms, a falling one is shown at once.
class CORVANE_APP_EXPORT DelayedProcessingStatusCard : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kReassuranceDelay{60};
    static constexpr std::chrono::seconds kReassuranceShown{20};
    static constexpr std::chrono::milliseconds kEaseStep{80};
    static constexpr double kEaseIncrement = 0.01;

    DelayedProcessingStatusCard(QWidget *icon, ProcessingStatusTexts texts, double progress, QWidget *parent = nullptr,
                                ui::KitTime time = ui::KitTime::system());
    ~DelayedProcessingStatusCard() override;

    // A new description of the same recording's card.
    void setContent(ProcessingStatusTexts texts, double progress, QWidget *icon = nullptr);

    bool showsReassurance() const { return m_showReassurance; }
    std::optional<double> displayedProgress() const { return m_displayedProgress; }
    QString shownTitle() const;
    QString shownDescription() const;
    QString shownProgressLabel() const;
    QWidget *icon() const { return m_icon; }
    ui::MiniProgressBar *bar() const { return m_bar; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void scheduleReassurance();
    void showReassuranceForVisibleDuration();
    void smoothProgressTo(double target);
    void easeTick();
    void render();

    ui::KitTime m_time;
    ProcessingStatusTexts m_texts;
    double m_target = 0;
    std::optional<double> m_displayedProgress;
    bool m_showReassurance = false;
    std::unique_ptr<Timer> m_reassuranceTimer;
    std::unique_ptr<Timer> m_hideTimer;
    std::unique_ptr<Timer> m_easeTimer;
    QWidget *m_tile = nullptr;
    QPointer<QWidget> m_icon;
    AnimatedStatusText *m_title = nullptr;
    AnimatedStatusText *m_description = nullptr;
    ui::MiniProgressBar *m_bar = nullptr;
};

struct UploadProgressCardConfig {
    Recording recording;
    std::function<void()> onDelete;
    std::function<void()> onRetry;
};

// The stepper and the card of one podcast's pipeline.
class CORVANE_APP_EXPORT UploadProgressCard : public QWidget {
    Q_OBJECT
public:
    explicit UploadProgressCard(UploadProgressCardConfig config, QWidget *parent = nullptr,
                                ui::KitTime time = ui::KitTime::system());
    ~UploadProgressCard() override;

    const UploadProgressCardConfig &config() const { return m_config; }
    void setConfig(UploadProgressCardConfig config);

    ui::PipelineStepper *stepper() const { return m_stepper; }
    // One of the two is shown.
    DelayedProcessingStatusCard *progressCard() const { return m_progress; }
    ui::PipelineStatusCard *errorCard() const { return m_error; }

private:
    void sync(bool fresh);
    QWidget *stepIcon(RecordingStatus status) const;

    UploadProgressCardConfig m_config;
    ui::KitTime m_time;
    ui::PipelineStepper *m_stepper = nullptr;
    QWidget *m_slot = nullptr;
    QPointer<DelayedProcessingStatusCard> m_progress;
    QPointer<ui::PipelineStatusCard> m_error;
    std::optional<ProcessingErrorCard> m_errorShown;
    std::optional<int> m_iconStep;
};

} // namespace corvane
