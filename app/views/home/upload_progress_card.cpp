/*
 * Turns a recording's status, upload percent and error text into a row of four steps above one
 * card, which shows either progress or a failure. Free functions map the status to step content,
 * progress, step states and error texts. UploadProgressCard runs them again on each new
 * configuration and then updates, keeps or replaces the card below its stepper. The progress card
 * holds its own timers for the reassurance texts and the easing bar, so it must survive updates of
 * the same recording for them to run on. Its title and description cross-fade whenever their text
 * changes.
 */
#include "app/views/home/upload_progress_card.h"

#include "app/views/home/pipeline_step_icons.h"
#include "corvane/live_guard.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/vesk_icon.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>

namespace corvane {

using namespace ui;

namespace {

// The rows stand in the order of processingStepIndex(), which contentForStatus() uses as the array
// index. Reordering them would give a step another step's texts and icon.
const std::array<ProcessingStepContent, 4> &stepContent()
{
    static const std::array<ProcessingStepContent, 4> rows{{
        {QStringLiteral("assets/icons/icon_cloud_upload.svg"), QStringLiteral("Uploading File"),
         QStringLiteral("Uploading your audio file to begin processing."), QStringLiteral("Import Failed"),
         QStringLiteral("We couldn\u2019t import the file. Please try again.")},
        {QStringLiteral("assets/icons/icon_equalizer_square.svg"), QStringLiteral("Converting Audio"),
         QStringLiteral("Converting your audio into a supported format for processing."),
         QStringLiteral("Converting Failed"),
         QStringLiteral("An error occurred while converting your audio file. Please try again.")},
        {QStringLiteral("assets/icons/icon_media_playlist.svg"), QStringLiteral("Transcribing Audio"),
         QStringLiteral("Transcribing your audio file."), QStringLiteral("Transcribing Failed"),
         QStringLiteral("An error occurred while transcribing your audio file. Please try again.")},
        {QStringLiteral("assets/icons/icon_sparkle.svg"), QStringLiteral("Summarising Audio"),
         QStringLiteral("Generating a summary of your audio."), QStringLiteral("Summarising Failed"),
         QStringLiteral("An error occurred while summarising your audio. Please try again.")},
    }};
    return rows;
}

// The step that is under way at a status; none once ready or failed at the end.
std::optional<RecordingStatus> activeStep(RecordingStatus status)
{
    // These two share index 3 with packaging, so without this exit the lookup below would report
    // the last step as still running.
    if (status == RecordingStatus::ready || status == RecordingStatus::error)
        return std::nullopt;
    // Indexed by processingStepIndex(), so in-between statuses map to the step they lead into:
    // transcodingComplete has index 2 and gives transcribing.
    static constexpr RecordingStatus steps[] = {RecordingStatus::uploading, RecordingStatus::transcoding,
                                                RecordingStatus::transcribing, RecordingStatus::packaging};
    return steps[processingStepIndex(status)];
}

// Pairs each failure with the one step it belongs to. The plain `error` status counts as a failure
// of packaging, the last step.
bool isErrorForStep(RecordingStatus current, RecordingStatus step)
{
    return (current == RecordingStatus::uploadFailed && step == RecordingStatus::uploading)
           || (current == RecordingStatus::transcodingFailed && step == RecordingStatus::transcoding)
           || (current == RecordingStatus::transcribingFailed && step == RecordingStatus::transcribing)
           || (current == RecordingStatus::error && step == RecordingStatus::packaging);
}

// The paths must match the icons in stepContent() exactly. A path not listed here gives nullopt,
// and stepIcon() then falls back to a still icon.
std::optional<PipelineIconKind> loopingIconFor(const QString &asset)
{
    if (asset == QLatin1String("assets/icons/icon_cloud_upload.svg"))
        return PipelineIconKind::uploading;
    if (asset == QLatin1String("assets/icons/icon_equalizer_square.svg"))
        return PipelineIconKind::converting;
    if (asset == QLatin1String("assets/icons/icon_media_playlist.svg"))
        return PipelineIconKind::transcribing;
    if (asset == QLatin1String("assets/icons/icon_sparkle.svg"))
        return PipelineIconKind::packaging;
    return std::nullopt;
}

// Sizes shared by the layouts and paintEvent(), in one place so that the painted frames and the
// laid out widgets agree. `radius` rounds both the card and its icon tile, and `stepperGap` is the
// space between the stepper and the card.
struct StatusCardLook {
    int padding = 40;
    int gap = 40;
    int tile = 112;
    double radius = ui::corner::xxl;
    int titleGap = 8;
    int barGap = 22;
    int stepperGap = 40;
    std::chrono::milliseconds barAnimation{800};
};
const StatusCardLook kCardLook;

} // namespace

// A finished stage already counts as the next step: transcodingComplete gives 2,
// transcribingComplete gives 3. A failed status keeps the index of the step that failed, so its
// error texts come from the right row. There is no default case, so a status without its own case
// would also end up at 3.
int processingStepIndex(RecordingStatus status)
{
    switch (status) {
    case RecordingStatus::pending:
    case RecordingStatus::uploading:
    case RecordingStatus::uploadFailed:
        return 0;
    case RecordingStatus::transcoding:
    case RecordingStatus::transcodingFailed:
        return 1;
    case RecordingStatus::transcodingComplete:
    case RecordingStatus::transcribing:
    case RecordingStatus::transcribingFailed:
        return 2;
    case RecordingStatus::transcribingComplete:
    case RecordingStatus::packaging:
    case RecordingStatus::ready:
    case RecordingStatus::error:
        break;
    }
    return 3;
}

// The reference points into a static table, so callers may hold on to it.
const ProcessingStepContent &contentForStatus(RecordingStatus status)
{
    return stepContent()[std::size_t(processingStepIndex(status))];
}

double progressForStatus(RecordingStatus status, int uploadProgress)
{
    // Uploading at 40 percent gives 0 + 0.4 * 0.25 = 0.1, and at 100 percent 0.25, which is where
    // transcoding starts, so the bar doesn't jump between the two. The percent is clamped first,
    // so a value out of range can't spill into the next quarter.
    double progress = processingStepIndex(status) * 0.25;
    if (status == RecordingStatus::uploading)
        progress += std::clamp(uploadProgress, 0, 100) / 100.0 * 0.25;
    return std::clamp(progress, 0.0, 1.0);
}

PipelineStepState processingStepState(RecordingStatus current, RecordingStatus step)
{
    // Must come first: a failed status still has a step index, so activeStep(uploadFailed) would
    // return uploading and the step would show as active instead of failed.
    if (isErrorForStep(current, step))
        return PipelineStepState::error;
    // Compares numeric status codes, so this depends on the codes rising along the pipeline.
    if (recordingStatusCode(current) > recordingStatusCode(step))
        return PipelineStepState::completed;
    // For ready and error activeStep() is empty, and an empty optional equals no step.
    if (activeStep(current) == step)
        return PipelineStepState::active;
    return PipelineStepState::pending;
}

std::vector<PipelineStepData> buildProcessingSteps(RecordingStatus status)
{
    // Each step is looked up by the status that means it is under way, the same four that
    // activeStep() can return.
    return {
        {1, QStringLiteral("Uploading"), processingStepState(status, RecordingStatus::uploading)},
        {2, QStringLiteral("Converting"), processingStepState(status, RecordingStatus::transcoding)},
        {3, QStringLiteral("Transcribing"), processingStepState(status, RecordingStatus::transcribing)},
        {4, QStringLiteral("Summarising"), processingStepState(status, RecordingStatus::packaging)},
    };
}

// The same four statuses that isErrorForStep() ties to a step. sync() uses this to choose between
// the error card and the progress card.
bool isFailedProcessingStatus(RecordingStatus status)
{
    return status == RecordingStatus::uploadFailed || status == RecordingStatus::transcodingFailed
           || status == RecordingStatus::transcribingFailed || status == RecordingStatus::error;
}

// A heuristic on the message, without regard to case. One of the listed phrases is enough;
// otherwise the text needs "format" together with "mp3", "wav" or "audio". "Bad audio format"
// matches, while "Bad date format" does not. A missing error never matches.
bool looksLikeUnsupportedFormat(const std::optional<QString> &error)
{
    if (!error)
        return false;
    const QString text = error->toLower();
    for (const char *word : {"unsupported", "invalid audio format", "invalid file format", "unrecognized",
                             "file extension"})
        if (text.contains(QLatin1String(word)))
            return true;
    if (!text.contains(QLatin1String("format")))
        return false;
    if (text.contains(QLatin1String("mp3")) || text.contains(QLatin1String("wav")))
        return true;
    return text.contains(QLatin1String("audio"));
}

ProcessingErrorCard processingErrorCard(const Recording &recording)
{
    const ProcessingStepContent &row = contentForStatus(recording.status);
    // The error text counts only for a failed upload; later failures keep their own row's texts
    // whatever the message says.
    const bool unsupported =
        recording.status == RecordingStatus::uploadFailed && looksLikeUnsupportedFormat(recording.processingError);
    ProcessingErrorCard card;
    card.title = unsupported ? QStringLiteral("Unsupported format") : row.errorTitle;
    card.text = unsupported ? QStringLiteral("Please upload your audio as an MP3 or WAV file and try again.")
                            : row.errorDescription;
    card.highlighted = unsupported;
    // Retry is left out for an unsupported format, where the text asks for another file instead.
    // Examples: uploadFailed with "timeout" offers Retry, uploadFailed with "unsupported codec"
    // does not, and neither does transcodingFailed.
    card.offersRetry = recording.status == RecordingStatus::uploadFailed && !unsupported;
    return card;
}

// --- AnimatedStatusText ------------------------------------------------------------------------

namespace {

// Wraps a style so that its colour is resolved from the colour set on each call and then faded.
// The opacity multiplies the alpha the colour already has: alpha 0.5 at opacity 0.5 gives 0.25. A
// style without a colour fades from textPrimary.
KitText::StyleFn fadedStyle(const KitText::StyleFn &style, double opacity)
{
    return [style, opacity](const AppColorsExt &set) {
        TextStyle s = style(set);
        QColor colour = s.color.value_or(set.textPrimary);
        colour.setAlphaF(float(colour.alphaF() * std::clamp(opacity, 0.0, 1.0)));
        s.color = colour;
        return s;
    };
}

} // namespace

// Both labels read m_style, since the parameter has been moved from by then; this needs m_style to
// be declared before them in the class.
AnimatedStatusText::AnimatedStatusText(QString text, KitText::StyleFn style, QWidget *parent, KitTime time)
    : QWidget(parent)
    , m_style(std::move(style))
    , m_current(new KitText(text, m_style, KitText::Mode::wrapped, Qt::AlignLeft, this))
    , m_previous(new KitText({}, m_style, KitText::Mode::wrapped, Qt::AlignLeft, this))
    , m_fade(time.clock, time.timers, kFade)
{
    m_current->setObjectName(QStringLiteral("status-text"));
    // Starts at the end of the fade, so the first text is fully visible at once and the empty
    // previous label stays hidden.
    m_fade.setValue(1);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(&m_fade, &AnimationController::valueChanged, this, [this] { follow(); });
    follow();
}

AnimatedStatusText::~AnimatedStatusText() = default;

QString AnimatedStatusText::text() const { return m_current->text(); }

void AnimatedStatusText::setText(const QString &text)
{
    // An unchanged text must not restart the fade; the progress card's render() relies on this, as
    // it sets its texts on every easing tick.
    if (text == m_current->text())
        return;
    // The old text has to be saved before the current label is overwritten. If a fade is still
    // running, the text that was fading in becomes the one fading out, and the older one is
    // dropped.
    m_previous->setText(m_current->text());
    m_current->setText(text);
    m_fade.setValue(0);
    m_fade.forward();
    follow();
}

int AnimatedStatusText::heightForWidth(int width) const
{
    // The height moves from the old text's to the new one's along the new text's curve. From 20 to
    // 60 pixels, an eased value of 0.5 gives 40.
    const double v = transformCurve(Curve::easeOutCubic, m_fade.value());
    const int now = m_current->heightForWidth(width);
    if (v >= 1)
        return now;
    const int before = m_previous->heightForWidth(width);
    return int(std::lround(before + (now - before) * v));
}

QSize AnimatedStatusText::sizeHint() const
{
    // Before a layout has given the widget a useful width, 200 keeps the wrapped text from being
    // measured in a very narrow column.
    const int w = std::max(width(), 200);
    return {w, heightForWidth(w)};
}

void AnimatedStatusText::resizeEvent(QResizeEvent *)
{
    follow();
}

// Brings colours, visibility and geometry in line with the fade value. It runs on each fade step
// and on each resize, because no layout manages the two overlapping labels.
void AnimatedStatusText::follow()
{
    const double v = m_fade.value();
    m_current->setStyle(fadedStyle(m_style, transformCurve(Curve::easeOutCubic, v)));
    m_previous->setStyle(fadedStyle(m_style, 1 - transformCurve(Curve::easeInCubic, v)));
    m_previous->setVisible(v < 1);
    // Anchored at the top start; both texts take the whole width.
    m_current->setGeometry(0, 0, width(), m_current->heightForWidth(width()));
    m_previous->setGeometry(0, 0, width(), m_previous->heightForWidth(width()));
    // Tells the parent layout to ask heightForWidth() again; otherwise the space given to the text
    // would not follow the fade.
    updateGeometry();
}

// --- DelayedProcessingStatusCard ---------------------------------------------------------------

DelayedProcessingStatusCard::DelayedProcessingStatusCard(QWidget *icon, ProcessingStatusTexts texts, double progress,
                                                         QWidget *parent, KitTime time)
    : QWidget(parent)
    , m_time(time)
    , m_texts(std::move(texts))
    , m_target(progress)
{
    setObjectName(QStringLiteral("processing-status-card"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(kCardLook.padding, kCardLook.padding, kCardLook.padding, kCardLook.padding);
    row->setSpacing(kCardLook.gap);
    m_tile = new QWidget(this);
    m_tile->setObjectName(QStringLiteral("processing-icon-tile"));
    m_tile->setFixedSize(kCardLook.tile, kCardLook.tile);
    auto *tileLayout = new QHBoxLayout(m_tile);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    m_icon = icon;
    // The icon may be null, which leaves the tile empty. Adding it to the layout makes it a child
    // of the tile, so the card owns it from here on.
    if (icon)
        tileLayout->addWidget(icon, 0, Qt::AlignCenter);
    row->addWidget(m_tile, 0, Qt::AlignTop);

    auto *column = new QVBoxLayout;
    column->setSpacing(0);
    m_title = new AnimatedStatusText(m_texts.title,
                                     [](const AppColorsExt &s) { return AppTextStyles::headerL(s.textPrimary); },
                                     this, time);
    m_title->setObjectName(QStringLiteral("processing-title"));
    m_description = new AnimatedStatusText(
        m_texts.description, [](const AppColorsExt &s) { return AppTextStyles::bodyRegularM(s.textSecondary); }, this,
        time);
    m_description->setObjectName(QStringLiteral("processing-description"));
    m_bar = new MiniProgressBar(m_texts.progressLabel, progress, kCardLook.barAnimation, this, time);
    m_bar->setObjectName(QStringLiteral("processing-progress"));
    column->addWidget(m_title);
    column->addSpacing(kCardLook.titleGap);
    column->addWidget(m_description);
    column->addSpacing(kCardLook.barGap);
    column->addWidget(m_bar);
    column->addStretch(1);
    row->addLayout(column, 1);

    // The bar starts at the given value without easing. The render() below starts no fade either,
    // as both labels were created with the texts it sets.
    m_displayedProgress = progress;
    scheduleReassurance();
    render();
}

DelayedProcessingStatusCard::~DelayedProcessingStatusCard()
{
    // The timer callbacks capture `this`, so the timers go before the members those callbacks use.
    m_reassuranceTimer.reset();
    m_hideTimer.reset();
    m_easeTimer.reset();
}

// Updates the card in place and keeps its timers where it can. A null icon means the present one
// stays; a new one replaces it and becomes the card's.
void DelayedProcessingStatusCard::setContent(ProcessingStatusTexts texts, double progress, QWidget *icon)
{
    if (icon && icon != m_icon) {
        delete m_icon.data();
        m_icon = icon;
        static_cast<QHBoxLayout *>(m_tile->layout())->addWidget(icon, 0, Qt::AlignCenter);
    }
    // Must be compared before the move below. Only title and description count, so an upload going
    // from 10 to 20 percent leaves the 60 s wait running.
    const bool textsChanged = texts.title != m_texts.title || texts.description != m_texts.description;
    m_texts = std::move(texts);
    if (textsChanged)
        scheduleReassurance();
    // Repeating the same target leaves a running ease alone instead of restarting its timer.
    if (progress != m_target) {
        m_target = progress;
        smoothProgressTo(progress);
    }
    render();
}

QString DelayedProcessingStatusCard::shownTitle() const
{
    return m_showReassurance ? m_texts.delayedTitle : m_texts.title;
}

QString DelayedProcessingStatusCard::shownDescription() const
{
    return m_showReassurance ? m_texts.delayedDescription : m_texts.description;
}

QString DelayedProcessingStatusCard::shownProgressLabel() const
{
    return m_showReassurance ? m_texts.delayedProgressLabel : m_texts.progressLabel;
}

// Cancels both timers, so new texts arriving during the wait or while the reassurance is showing
// put the card back to its normal texts and start a full new wait.
void DelayedProcessingStatusCard::scheduleReassurance()
{
    m_reassuranceTimer.reset();
    m_hideTimer.reset();
    m_showReassurance = false; // the caller renders
    m_reassuranceTimer = m_time.timers.singleShot(kReassuranceDelay, [this] {
        // Runs inside this timer's own callback, so the timer goes through dropTimer() here and
        // not through reset(), which would destroy it in the middle of the call.
        ui::dropTimer(m_reassuranceTimer);
        showReassuranceForVisibleDuration();
    });
}

void DelayedProcessingStatusCard::showReassuranceForVisibleDuration()
{
    // With unchanged texts the card shows its normal texts until 60 s, the reassurance from 60 s
    // to 80 s, and then the normal texts again.
    m_hideTimer.reset();
    m_showReassurance = true;
    render();
    // Shown once: nothing starts the 60 s again until the texts change.
    m_hideTimer = m_time.timers.singleShot(kReassuranceShown, [this] {
        ui::dropTimer(m_hideTimer);
        m_showReassurance = false;
        render();
    });
}

void DelayedProcessingStatusCard::smoothProgressTo(double target)
{
    // Stops an ease towards an earlier target; a new one continues from the value now shown, not
    // from the old target.
    m_easeTimer.reset();
    if (!m_displayedProgress) {
        m_displayedProgress = target;
        return;
    }
    if (*m_displayedProgress == target)
        return;
    if (target < *m_displayedProgress) {
        m_displayedProgress = target; // a lower value shows at once
        render();
        return;
    }
    // Only a rise gets here. From 0.10 to 0.25 takes 15 ticks of 80 ms, about 1.2 s.
    m_easeTimer = m_time.timers.periodic(kEaseStep, [this] { easeTick(); });
}

void DelayedProcessingStatusCard::easeTick()
{
    const double current = m_displayedProgress.value_or(m_target);
    const double diff = m_target - current;
    if (diff == 0 || std::abs(diff) <= kEaseIncrement + 1e-9) { // 1e-9: the sums of 0.01 drift
        ui::dropTimer(m_easeTimer);
        // The last step takes the target itself instead of adding once more, so the shown value
        // ends exactly on it and the equality test in smoothProgressTo() can hold.
        m_displayedProgress = m_target;
    } else {
        m_displayedProgress = std::clamp(current + kEaseIncrement * (diff > 0 ? 1 : -1), 0.0, 1.0);
    }
    render();
}

// Pushes the whole shown state into the child widgets. It may be called at any time, since the
// texts ignore a value they already have.
void DelayedProcessingStatusCard::render()
{
    m_title->setText(shownTitle());
    m_description->setText(shownDescription());
    m_bar->setLabel(shownProgressLabel());
    m_bar->setProgress(m_displayedProgress);
}

void DelayedProcessingStatusCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColorsExt set = AppColorsContext::colors(this);
    p.setPen(Qt::NoPen);
    p.setBrush(set.surface1);
    p.drawRoundedRect(QRectF(rect()), kCardLook.radius, kCardLook.radius);
    // The tile's frame is painted here, beneath the icon, and follows the tile widget's place. The
    // half pixel inset keeps the 1 pixel pen inside it: a tile from 40 to 152 is outlined from
    // 40.5 to 151.5, so the line covers 40 to 41 and 151 to 152.
    const QRectF tile = QRectF(m_tile->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(set.border, 1));
    p.setBrush(set.surface2);
    p.drawRoundedRect(tile, kCardLook.radius, kCardLook.radius);
}

// --- UploadProgressCard ------------------------------------------------------------------------

UploadProgressCard::UploadProgressCard(UploadProgressCardConfig config, QWidget *parent, KitTime time)
    : QWidget(parent)
    , m_config(std::move(config))
    , m_time(time)
{
    setObjectName(QStringLiteral("UploadProgressCard"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_stepper = new PipelineStepper(buildProcessingSteps(m_config.recording.status), this, time);
    column->addWidget(m_stepper);
    column->addSpacing(kCardLook.stepperGap);
    m_slot = new QWidget(this);
    auto *slot = new QVBoxLayout(m_slot);
    slot->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_slot);
    column->addStretch(1);
    // Needs the stepper, the slot and the slot's layout, so it comes last.
    sync(true);
}

UploadProgressCard::~UploadProgressCard() = default;

void UploadProgressCard::setConfig(UploadProgressCardConfig config)
{
    // The progress card keeps its timers only for one recording.
    const bool fresh = config.recording.id != m_config.recording.id;
    m_config = std::move(config);
    sync(fresh);
}

// The icon is returned without a parent; the progress card that receives it takes it over.
QWidget *UploadProgressCard::stepIcon(RecordingStatus status) const
{
    const QString asset = contentForStatus(status).icon;
    const QColor brand = AppColorsContext::colors(this).brand;
    const double edge = iconEdge(VeskIconSize::large);
    if (const auto kind = loopingIconFor(asset))
        return new LoopingIcon(*kind, edge, brand, nullptr, m_time);
    return new VeskIcon(asset, VeskIconSize::large, brand);
}

// Brings the stepper and the slot in line with m_config. `fresh` forces a new card; otherwise the
// present card is kept when it can show the new state. The slot holds one card at a time, so each
// branch deletes the other kind.
void UploadProgressCard::sync(bool fresh)
{
    const Recording &r = m_config.recording;
    m_stepper->setSteps(buildProcessingSteps(r.status));
    auto *slot = static_cast<QVBoxLayout *>(m_slot->layout());
    if (isFailedProcessingStatus(r.status)) {
        const ProcessingErrorCard card = processingErrorCard(r);
        // The same failure with the same texts keeps its card, so repeated updates don't rebuild
        // the buttons. m_config is already replaced by now, which is how the kept card reaches the
        // new callbacks.
        if (m_error && !fresh && m_errorShown == card)
            return;
        delete m_progress.data();
        delete m_error.data();
        m_iconStep.reset();
        PipelineStatusCardConfig c;
        c.icon = new VeskIcon(QStringLiteral("assets/icons/icon_warning.svg"), VeskIconSize::large,
                              AppColorsContext::colors(this).destructive);
        c.title = card.title;
        c.body = card.text;
        c.mode = PipelineStatusMode::error;
        c.showErrorBorder = card.highlighted;
        c.progressLabel = QStringLiteral("Progress");
        // The card's callbacks are read when pressed, so a new configuration reaches them.
        const LiveGuard self(this);
        c.actions.push_back({QStringLiteral("Delete"),
                             [self] {
                                 if (self && self->m_config.onDelete)
                                     self->m_config.onDelete();
                             },
                             true});
        if (card.offersRetry)
            c.actions.push_back({QStringLiteral("Retry"), [self] {
                                     if (self && self->m_config.onRetry)
                                         self->m_config.onRetry();
                                 }});
        m_error = new PipelineStatusCard(std::move(c), nullptr, m_time);
        m_error->setObjectName(QStringLiteral("processing-error-card"));
        m_errorShown = card;
        slot->addWidget(m_error);
        return;
    }
    delete m_error.data();
    m_errorShown.reset();
    const ProcessingStepContent &row = contentForStatus(r.status);
    ProcessingStatusTexts texts;
    texts.title = row.title;
    texts.description = row.description;
    const double progress = progressForStatus(r.status, r.uploadProgress);
    // The index is compared, not the status: going from transcodingComplete to transcribing stays
    // at 2, so the icon keeps looping without a restart. The texts are the same too, so the 60 s
    // wait goes on.
    const int step = processingStepIndex(r.status);
    // After a failure there is no progress card left, so a retried podcast gets a new one whose
    // bar starts at the current progress and whose wait starts over.
    if (fresh || !m_progress) {
        delete m_progress.data();
        m_progress = new DelayedProcessingStatusCard(stepIcon(r.status), std::move(texts), progress, nullptr, m_time);
        m_iconStep = step;
        slot->addWidget(m_progress);
        return;
    }
    // A new step brings its own icon, looping afresh.
    QWidget *icon = m_iconStep != step ? stepIcon(r.status) : nullptr;
    // Stored after the comparison above; setting it earlier would hide the change of step and
    // leave the old icon in place.
    m_iconStep = step;
    m_progress->setContent(std::move(texts), progress, icon);
}

} // namespace corvane
