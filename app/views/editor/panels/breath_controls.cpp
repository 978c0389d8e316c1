#include "app/views/editor/panels/breath_controls.h"

#include "app/state/recording/breath_control.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "app/state/recording/session_breaths.h"
#include "app/views/editor/panels/effects_section_header.h"
#include "editor_ui/runtime/animation.h"
#include "editor_ui/runtime/motion_preference.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/popover_toolbar.h"
#include "editor_ui/views/small_controls.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_icon.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QAccessible>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace corvane {

namespace {

constexpr double finalizingProgress = 0.98;

ui::KitText *breathLine(const QString &text, QWidget *parent, bool error = false)
{
    auto *line = new ui::KitText(
        text,
        [error](const ui::AppColorsExt &s) {
            return ui::AppTextStyles::bodyRegularS(error ? s.destructive : s.textSecondary);
        },
        ui::KitText::Mode::wrapped, Qt::AlignLeft, parent);
    return line;
}

ui::VeskButtonConfig smallOutlined(const QString &label, std::function<void()> onPressed, bool enabled)
{
    ui::VeskButtonConfig c;
    c.label = label;
    c.variant = ui::ButtonVariant::outlined;
    c.size = ui::ButtonSize::small;
    c.onPressed = std::move(onPressed);
    c.enabled = enabled;
    return c;
}

// A box that lets its one child keep its own width.
QWidget *leftAligned(QWidget *child, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(child);
    row->addStretch(1);
    return box;
}

// The navigator's pill.
class BreathNavigatorPill final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ui::AppColorsExt set = ui::AppColorsContext::colors(this);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(set.borderSubtle, 1));
        p.setBrush(set.surface1);
        p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    }
};

} // namespace

int breathNavigatorIndex(const QList<BreathOccurrence> &breaths, const std::optional<BreathOccurrence> &selected)
{
    if (!selected)
        return 0;
    for (int i = 0; i < breaths.size(); ++i)
        if (breaths[i].sameEvent(*selected))
            return i;
    return 0;
}

QString cancelScanLabel(std::optional<double> progress, bool cancelling)
{
    if (progress && *progress >= finalizingProgress)
        return QStringLiteral("Finalizing…");
    if (cancelling)
        return QStringLiteral("Cancelling…");
    return QStringLiteral("Cancel scan");
}

bool cancelScanEnabled(std::optional<double> progress, bool cancelling)
{
    return !cancelling && (!progress || *progress < finalizingProgress);
}

// ---- ScanProgressBar -------------------------------------------------------

class ScanProgressBar::Motion {
public:
    Motion(ScanProgressBar *bar, ui::KitTime time) : controller(time.clock, time.timers, std::chrono::milliseconds(1400))
    {
        QObject::connect(&controller, &ui::AnimationController::valueChanged, bar, [bar] { bar->update(); });
    }
    ui::AnimationController controller;
};

ScanProgressBar::ScanProgressBar(QWidget *parent, ui::KitTime time)
    : QWidget(parent), m_motion(std::make_unique<Motion>(this, time))
{
    setObjectName(QStringLiteral("breaths.scan_progress"));
    setAccessibleName(QStringLiteral("Breath detection progress"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(4);
}

ScanProgressBar::~ScanProgressBar() = default;

void ScanProgressBar::setProgress(std::optional<double> progress)
{
    if (progress == m_progress)
        return;
    m_progress = progress;
    syncMotion();
    update();
}

bool ScanProgressBar::isMoving() const { return m_motion->controller.isRepeating(); }

QSize ScanProgressBar::sizeHint() const { return QSize(200, 4); }

void ScanProgressBar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    syncMotion();
}

void ScanProgressBar::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    syncMotion();
}

void ScanProgressBar::syncMotion()
{
    const bool move = !m_progress && isVisible() && !ui::MotionPreference::reduceMotion();
    if (move && !m_motion->controller.isRepeating())
        m_motion->controller.repeat();
    else if (!move && m_motion->controller.isAnimating())
        m_motion->controller.stop();
}

void ScanProgressBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ui::AppColorsExt set = ui::AppColorsContext::colors(this);
    const QRectF track(rect());
    const double r = track.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(set.sliderRail);
    p.drawRoundedRect(track, r, r);
    QRectF fill;
    if (m_progress) {
        fill = QRectF(0, 0, track.width() * std::clamp(*m_progress, 0.0, 1.0), track.height());
    } else {
        // A band a third of the width sliding across.
        const double band = track.width() / 3;
        const double x = -band + (track.width() + band) * m_motion->controller.value();
        fill = QRectF(x, 0, band, track.height()).intersected(track);
    }
    if (fill.width() <= 0)
        return;
    p.setBrush(set.brand);
    p.drawRoundedRect(fill, r, r);
}

// ---- BreathControlSection --------------------------------------------------

BreathControlSection::BreathControlSection(BreathControlSectionConfig config, QWidget *parent, ui::KitTime time)
    : QWidget(parent), m_config(std::move(config)), m_time(time)
{
    setObjectName(QStringLiteral("effects.breath_control"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(new EffectsSectionHeader(QStringLiteral("assets/icons/icon_wind.svg"),
                                               QStringLiteral("Breath control"), std::nullopt, this, time));

    ui::VeskSegmentedControlConfig level;
    level.options = {{int(BreathReductionLevel::off), QStringLiteral("Off"), true},
                     {int(BreathReductionLevel::light), QStringLiteral("Light"), true},
                     {int(BreathReductionLevel::medium), QStringLiteral("Medium"), true},
                     {int(BreathReductionLevel::strong), QStringLiteral("Strong"), true}};
    level.onChanged = [this](const QVariant &value) {
        if (!controlsEnabled() || !m_config.onLevel)
            return;
        const auto callback = m_config.onLevel;
        callback(BreathReductionLevel(value.toInt()));
    };
    m_level = new ui::VeskSegmentedControl(std::move(level), this, time);
    m_level->setObjectName(QStringLiteral("breaths.general_reduction"));
    m_level->setGraphicsEffect(new QGraphicsOpacityEffect(m_level));
    column->addWidget(m_level);

    m_custom = breathLine(QStringLiteral("Custom settings"), this);
    m_custom->setObjectName(QStringLiteral("breaths.custom_settings"));
    column->addWidget(m_custom);

    m_scanBlock = new QWidget(this);
    auto *scan = new QVBoxLayout(m_scanBlock);
    scan->setContentsMargins(0, 0, 0, 0);
    scan->setSpacing(8);
    m_progress = new ScanProgressBar(m_scanBlock, time);
    scan->addWidget(m_progress);
    m_status = breathLine(QString(), m_scanBlock);
    m_status->setObjectName(QStringLiteral("breaths.scan_status"));
    scan->addWidget(m_status);
    m_cancel = new ui::VeskButton(smallOutlined(QStringLiteral("Cancel scan"), {}, true), nullptr, time);
    m_cancel->setObjectName(QStringLiteral("breaths.cancel_scan"));
    m_cancelBox = leftAligned(m_cancel, m_scanBlock);
    m_cancelBox->setObjectName(QStringLiteral("breaths.cancel_scan_box"));
    scan->addWidget(m_cancelBox);
    column->addWidget(m_scanBlock);

    m_cancelled = breathLine(QStringLiteral("Scan cancelled. Previous results are kept."), this);
    m_cancelled->setObjectName(QStringLiteral("breaths.cancelled"));
    column->addWidget(m_cancelled);
    m_error = breathLine(QString(), this, true);
    m_error->setObjectName(QStringLiteral("breaths.error"));
    column->addWidget(m_error);
    m_retry = new ui::VeskButton(smallOutlined(QStringLiteral("Retry scan"), {}, true), nullptr, time);
    m_retry->setObjectName(QStringLiteral("breaths.retry_scan"));
    m_retryBox = leftAligned(m_retry, this);
    column->addWidget(m_retryBox);
    m_none = breathLine(QStringLiteral("No breaths found in this composition."), this);
    m_none->setObjectName(QStringLiteral("breaths.none_found"));
    column->addWidget(m_none);

    // The navigator: a pill of height 32.
    m_navigator = new BreathNavigatorPill(this);
    m_navigator->setObjectName(QStringLiteral("breaths.navigator"));
    m_navigator->setFixedHeight(32);
    auto *nav = new QHBoxLayout(m_navigator);
    nav->setContentsMargins(4, 0, 4, 0);
    nav->setSpacing(4);
    m_previous = new ui::VeskIconButton({}, nullptr, time);
    m_previous->setObjectName(QStringLiteral("breaths.previous"));
    m_current = new ui::VeskButton({}, nullptr, time);
    m_current->setObjectName(QStringLiteral("breaths.current"));
    m_next = new ui::VeskIconButton({}, nullptr, time);
    m_next->setObjectName(QStringLiteral("breaths.next"));
    nav->addWidget(m_previous);
    nav->addStretch(1);
    nav->addWidget(m_current);
    nav->addStretch(1);
    nav->addWidget(m_next);
    column->addWidget(m_navigator);
    sync();
}

BreathControlSection::~BreathControlSection()
{
    if (m_config.anchorKey && m_config.anchorKey->box == m_cancelBox)
        m_config.anchorKey->box = nullptr;
}

void BreathControlSection::setConfig(BreathControlSectionConfig config)
{
    if (m_config.anchorKey && m_config.anchorKey != config.anchorKey && m_config.anchorKey->box == m_cancelBox)
        m_config.anchorKey->box = nullptr;
    m_config = std::move(config);
    sync();
}

bool BreathControlSection::event(QEvent *event)
{
    if (event->type() == ui::ThemeChangeEvent::type() || event->type() == QEvent::Show
        || event->type() == QEvent::ParentChange || event->type() == QEvent::PaletteChange)
        syncLevel();
    return QWidget::event(event);
}

void BreathControlSection::syncLevel()
{
    const ui::AppColorsExt set = ui::AppColorsContext::colors(this);
    ui::VeskSegmentedControlConfig level = m_level->config();
    // No segment is selected while the level is mixed.
    level.value = m_config.level == BreathReductionLevel::mixed ? QVariant() : QVariant(int(m_config.level));
    level.selectedColor = set.segmentedSelectedBg();
    level.backgroundColor = set.segmentedTrackBg();
    level.selectedTextColor = set.textPrimary;
    level.textColor = set.textSecondary;
    m_level->setConfig(std::move(level));
    const bool enabled = controlsEnabled();
    static_cast<QGraphicsOpacityEffect *>(m_level->graphicsEffect())->setOpacity(enabled ? 1.0 : 0.5);
    m_level->setAttribute(Qt::WA_TransparentForMouseEvents, !enabled);
    m_level->setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
}

void BreathControlSection::sync()
{
    const BreathControlSectionConfig &c = m_config;
    const bool enabled = controlsEnabled();
    syncLevel();
    m_custom->setVisible(c.level == BreathReductionLevel::mixed);

    m_scanBlock->setVisible(c.scanning);
    m_progress->setProgress(c.scanProgress);
    m_status->setText(breathScanStatus(c.cancelling, c.elapsedSeconds, c.scanProgress, c.remainingSeconds));
    const auto cancel = [this] {
        if (m_config.onCancel) {
            const auto callback = m_config.onCancel;
            callback();
        }
    };
    m_cancel->setConfig(smallOutlined(cancelScanLabel(c.scanProgress, c.cancelling), cancel,
                                      cancelScanEnabled(c.scanProgress, c.cancelling)));
    if (c.anchorKey)
        c.anchorKey->box = m_cancelBox;

    m_cancelled->setVisible(c.cancelled);
    m_error->setVisible(c.errorText.has_value());
    m_error->setText(c.errorText.value_or(QString()));
    m_retryBox->setVisible(c.errorText && c.failed && !c.scanning);
    m_retry->setConfig(smallOutlined(QStringLiteral("Retry scan"),
                                     [this] {
                                         if (m_config.onScan) {
                                             const auto callback = m_config.onScan;
                                             callback();
                                         }
                                     },
                                     enabled));
    m_none->setVisible(c.scanCompleted && !c.scanning && c.breaths.isEmpty());

    const bool navigate = !c.breaths.isEmpty() && !c.scanning;
    m_navigator->setVisible(navigate);
    const int count = int(c.breaths.size());
    const int current = breathNavigatorIndex(c.breaths, c.selectedBreath);
    const auto step = [this](int delta) {
        return [this, delta] {
            if (m_config.onStep) {
                const auto callback = m_config.onStep;
                callback(delta);
            }
        };
    };
    ui::VeskIconButtonConfig previous;
    previous.icon = QStringLiteral("assets/icons/icon_chevron_left.svg");
    previous.tooltip = QStringLiteral("Previous breath");
    if (enabled && current > 0)
        previous.onPressed = step(-1);
    m_previous->setConfig(std::move(previous));
    ui::VeskButtonConfig label;
    label.label = QString::number(current + 1) + QStringLiteral(" of ") + QString::number(count)
                  + QStringLiteral(" breaths");
    label.variant = ui::ButtonVariant::ghost;
    label.size = ui::ButtonSize::small;
    label.tooltip = QStringLiteral("Show breath in transcript");
    label.enabled = enabled && navigate;
    label.onPressed = [this] {
        const int at = breathNavigatorIndex(m_config.breaths, m_config.selectedBreath);
        if (!m_config.onSelect || at >= m_config.breaths.size())
            return;
        const auto callback = m_config.onSelect;
        const BreathOccurrence breath = m_config.breaths[at];
        callback(breath);
    };
    m_current->setConfig(std::move(label));
    ui::VeskIconButtonConfig next;
    next.icon = QStringLiteral("assets/icons/icon_chevron_right.svg");
    next.tooltip = QStringLiteral("Next breath");
    if (enabled && current + 1 < count)
        next.onPressed = step(+1);
    m_next->setConfig(std::move(next));
}

// ---- BreathTranscriptMarker ------------------------------------------------

QString breathMarkerLabel(const BreathOccurrence &breath)
{
    const QString &kind = breath.classification;
    const QString classification = kind == QLatin1String("likely")         ? QStringLiteral("Likely breath candidate")
                                   : kind == QLatin1String("needs_review") ? QStringLiteral("Candidate needing review")
                                                                           : QStringLiteral("Unavailable candidate");
    const std::string &t = breath.breath.treatment;
    const QString treatment = t == "keep"     ? QStringLiteral("kept")
                              : t == "reduce" ? QStringLiteral("reduced")
                              : t == "remove" ? QStringLiteral("removed")
                                              : QStringLiteral("original");
    return classification + QStringLiteral(", ") + treatment;
}

BreathTranscriptMarker::BreathTranscriptMarker(BreathOccurrence breath, bool selected, QWidget *parent)
    : QWidget(parent), m_breath(std::move(breath)), m_selected(selected)
{
    setFixedSize(24, 20);
    setAccessibleName(breathMarkerLabel(m_breath));
}

void BreathTranscriptMarker::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ui::AppColorsExt set = ui::AppColorsContext::colors(this);
    p.setPen(Qt::NoPen);
    p.setBrush(m_selected ? set.brandSelection : set.surface1);
    p.drawRoundedRect(QRectF(rect()), 5, 5);
    ui::paintIcon(p, QRectF(5, 3, 14, 14), QStringLiteral("assets/icons/icon_wind.svg"), set.iconPrimary);
}

// ---- BreathReviewPopover ---------------------------------------------------

BreathReviewRules breathReviewRules(const BreathOccurrence &breath, bool enabled)
{
    const engine::ApiBreathOccurrence &b = breath.breath;
    const auto text = [](const std::optional<std::string> &reason, const char *fallback) {
        return reason && !reason->empty() ? QString::fromStdString(*reason) : QString::fromUtf8(fallback);
    };
    BreathReviewRules rules;
    rules.preview = {enabled, QStringLiteral("Listen to this breath in context")};

    const bool atFloor = b.gainDb <= -30.0f;
    rules.reduce.enabled = enabled && b.canLower && !atFloor;
    rules.reduce.tooltip = atFloor      ? QStringLiteral("This breath is at the minimum volume")
                           : b.canLower ? QStringLiteral("Lower this breath by 6 dB")
                                        : text(b.lowerUnavailableReason, "Volume reduction is unavailable");

    const bool shortenable = b.canShorten && b.durationMs > 80;
    rules.reduceLength.enabled = enabled && shortenable;
    rules.reduceLength.tooltip = shortenable ? QStringLiteral("Shorten this breath by up to 100 ms")
                                             : text(b.shortenUnavailableReason,
                                                    "This breath cannot be shortened further");

    rules.reset = {enabled && breath.isTreated(), QStringLiteral("Restore original volume and length")};
    rules.keep = {enabled && b.flag16 && b.treatment != "keep",
                  QStringLiteral("Restore the original breath and exclude it from reduction")};
    return rules;
}

QString breathReadout(const BreathOccurrence &breath)
{
    const double db = breath.breath.gainDb;
    const QString loudness = std::floor(db) == db ? QString::number(qint64(db)) : QString::number(db, 'f', 1);
    return loudness + QStringLiteral(" dB · ") + QString::number(breath.breath.durationMs) + QStringLiteral(" ms");
}

BreathReviewPopover::BreathReviewPopover(BreathOccurrence breath, TranscriptEditCubit &session, QWidget *parent,
                                         ui::KitTime time)
    : QWidget(parent), m_breath(std::move(breath)), m_session(&session), m_time(time)
{
    setObjectName(QStringLiteral("breaths.review"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(10, 0, 10, 4); // room for the readout's surface
    column->setSpacing(8);
    m_readout = new ui::KitText(QString(), [](const ui::AppColorsExt &s) {
        return ui::AppTextStyles::bodyRegularXS(s.textSecondary);
    });
    m_readout->setObjectName(QStringLiteral("breaths.popover.readout"));
    m_error = breathLine(QString(), nullptr, true);
    m_error->setObjectName(QStringLiteral("breaths.popover.error"));
    m_errorBox = new QWidget(this);
    m_errorBox->setFixedWidth(320);
    auto *errorColumn = new QVBoxLayout(m_errorBox);
    errorColumn->setContentsMargins(0, 0, 0, 0);
    errorColumn->addWidget(m_error);
    column->addWidget(m_readout, 0, Qt::AlignHCenter);
    column->addWidget(m_errorBox, 0, Qt::AlignHCenter);
    listen();
    rebuild();
}

BreathReviewPopover::~BreathReviewPopover() = default;

// The readout and the error sit on the toolbar's surface, so they read the
// same over whatever text the popover covers.
void BreathReviewPopover::paintEvent(QPaintEvent *)
{
    QRect under;
    for (QWidget *part : {static_cast<QWidget *>(m_readout), m_errorBox})
        if (part->isVisible())
            under = under.united(part->geometry());
    if (under.isEmpty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ui::AppColorsExt set = ui::AppColorsContext::colors(this);
    const QRectF box = QRectF(under.adjusted(-10, -4, 10, 4)).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(set.surface4, 1));
    p.setBrush(set.surface2);
    p.drawRoundedRect(box, ui::corner::l, ui::corner::l);
}

void BreathReviewPopover::listen()
{
    disconnect(m_listening);
    if (m_session)
        m_listening = m_session->listen(this, [this](const TranscriptEditState &) { rebuild(); });
}

void BreathReviewPopover::setInputs(BreathOccurrence breath, TranscriptEditCubit &session)
{
    if (&session != m_session.data() || !breath.sameEvent(m_breath))
        m_remembered.reset();
    const bool otherSession = &session != m_session.data();
    m_breath = std::move(breath);
    m_session = &session;
    if (otherSession)
        listen();
    rebuild();
}

void BreathReviewPopover::rebuild()
{
    std::optional<BreathOccurrence> found;
    if (m_session) {
        for (const BreathOccurrence &b : m_session->state().breaths) {
            if (b.sameEvent(m_breath)) {
                found = b;
                break;
            }
        }
    }
    if (found)
        m_remembered = found;
    m_shown = found ? found : m_remembered;
    const TranscriptEditState *s = m_session ? &m_session->state() : nullptr;
    m_enabled = found && s && !s->isBusy && !s->isLoading && !s->isImporting && !s->isAnalyzingAudio;

    auto *column = static_cast<QVBoxLayout *>(layout());
    if (m_toolbar) {
        ui::retireWidget(m_toolbar);
        m_toolbar = nullptr;
    }
    if (!m_shown) {
        m_readout->hide();
        m_errorBox->hide();
        return;
    }
    const BreathOccurrence breath = *m_shown;
    const BreathReviewRules rules = breathReviewRules(breath, m_enabled);
    const QPointer<TranscriptEditCubit> session = m_session;
    const auto treat = [session, breath](const char *action) {
        return [session, breath, action] {
            if (session)
                session->breathsArea().treatBreath(breath, QString::fromUtf8(action)); // not awaited
        };
    };
    const auto item = [](const char *icon, const char *label, const char *key, const BreathReviewItemRule &rule,
                         std::function<void()> action) {
        ui::PopoverToolbarItem i;
        i.icon = QString::fromUtf8(icon);
        i.label = QString::fromUtf8(label);
        i.key = QString::fromUtf8(key);
        i.enabled = rule.enabled;
        i.tooltip = rule.tooltip;
        i.onPressed = std::move(action);
        return i;
    };
    ui::PopoverToolbarConfig config;
    config.items = {
        item("assets/icons/icon_play.svg", "Preview", "breaths.popover.preview", rules.preview,
             [session, breath] {
                 if (session)
                     session->breathsArea().previewBreath(breath); // not awaited
             }),
        item("assets/icons/icon_volume_leveling.svg", "Quieter", "breaths.popover.reduce", rules.reduce,
             treat("reduce_volume")),
        item("assets/icons/icon_minus.svg", "Shorter", "breaths.popover.reduce_length", rules.reduceLength,
             treat("reduce_length")),
        item("assets/icons/icon_undo.svg", "Reset", "breaths.popover.reset", rules.reset, treat("reset")),
        item("assets/icons/icon_check.svg", "Keep original", "breaths.popover.keep", rules.keep, treat("keep")),
    };
    m_toolbar = new ui::PopoverToolbar(std::move(config), nullptr, m_time);
    m_toolbar->setObjectName(QStringLiteral("breaths.review_popover"));
    column->insertWidget(0, m_toolbar, 0, Qt::AlignHCenter);
    m_readout->setText(breathReadout(breath));
    m_readout->show();
    const std::optional<QString> error = s ? s->breathError : std::nullopt;
    m_error->setText(error.value_or(QString()));
    m_errorBox->setVisible(error.has_value());
}

// ---- breaths in the transcript ---------------------------------------------

qint64 breathTranscriptIndex(uint64_t stateIndex)
{
    constexpr uint64_t top = uint64_t(std::numeric_limits<qint64>::max());
    return stateIndex > top ? std::numeric_limits<qint64>::max() : qint64(stateIndex);
}

QList<ui::TranscriptUnitAnnotation> breathAnnotations(TranscriptEditCubit &session, ui::KitTime time)
{
    const TranscriptEditState &s = session.state();
    const std::optional<BreathOccurrence> reviewed = s.breathReviewOpen ? s.selectedBreath : std::nullopt;
    const QPointer<TranscriptEditCubit> weak(&session);
    QList<ui::TranscriptUnitAnnotation> out;
    for (const BreathOccurrence &breath : s.visibleBreaths()) {
        ui::TranscriptUnitAnnotation a;
        a.stateIndex = breathTranscriptIndex(breath.breath.stateIndex);
        a.unitId = breath.breath.unitId;
        a.key = QString::fromStdString(breath.breath.breathId);
        const bool selected = reviewed && reviewed->sameEvent(breath);
        a.markerBuilder = [breath, selected](QWidget *parent) -> QWidget * {
            return new BreathTranscriptMarker(breath, selected, parent);
        };
        a.popoverBuilder = [weak, breath, time](QWidget *parent) -> QWidget * {
            if (!weak)
                return new QWidget(parent); // the session has gone: nothing to review
            return new BreathReviewPopover(breath, *weak, parent, time);
        };
        a.tooltip = QStringLiteral("Right-click to review breath");
        out.append(std::move(a));
    }
    return out;
}

std::optional<ui::TranscriptAnnotationTarget> breathAnnotationTarget(const TranscriptEditState &state)
{
    if (!state.breathReviewOpen || !state.selectedBreath)
        return std::nullopt;
    const engine::ApiBreathOccurrence &b = state.selectedBreath->breath;
    return ui::TranscriptAnnotationTarget{breathTranscriptIndex(b.stateIndex), b.unitId,
                                          QString::fromStdString(b.breathId), state.breathSelectionRevision,
                                          state.breathSelectionReveal};
}

std::optional<BreathOccurrence> breathOfAnnotation(const TranscriptEditState &state,
                                                   const ui::TranscriptAnnotationTarget &target)
{
    for (const BreathOccurrence &breath : state.breaths)
        if (breathTranscriptIndex(breath.breath.stateIndex) == target.stateIndex
            && breath.breath.unitId == target.unitId
            && target.key == QString::fromStdString(breath.breath.breathId))
            return breath;
    return std::nullopt;
}

} // namespace corvane
