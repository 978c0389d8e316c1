/*
 * Paints the chip of an imported audio file and turns pointer movement on it into a seek, a scrub
 * or a file drag; its options menu leads to a gain popover or a confirmed delete. The chip itself
 * does not touch the session: it acts through the callbacks in its config, which importChipConfig
 * binds to a TranscriptEditCubit. SessionImportChip listens to that session and hands its chip a
 * fresh config when playback moves. A callback may replace the config or destroy the chip, so
 * callbacks are copied before they are called, and a LiveGuard is tested before members are
 * touched again.
 */
#include "app/views/editor/panels/imported_audio_chip.h"

#include "app/state/recording/transcript_edit_cubit.h"
#include "app/state/recording/session_imported_audio.h"
#include "app/state/recording/session_playback.h"
#include "corvane/live_guard.h"
#include "editor_ui/panels/channel_gain_popup.h"
#include "editor_ui/runtime/animation.h"
#include "editor_ui/runtime/frame_scheduler.h"
#include "editor_ui/runtime/motion_preference.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/tokens/brand_theme_palette.h"
#include "editor_ui/transcript/transcript_drop_placement.h"
#include "editor_ui/transcript/transcript_models.h"
#include "editor_ui/transcript/transcript_placement_indicator.h"
#include "editor_ui/views/action_popover.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/hover_tooltip.h"
#include "editor_ui/views/picker_popover.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_icon.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QApplication>
#include <QDrag>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>
#include <unordered_set>

namespace corvane {

namespace {

constexpr int chipGripperSide = 24;
constexpr int chipRowInset = 10;
constexpr int chipGap = 8;
constexpr double chipRadius = ui::corner::xl;

// One runner shared by every chip. It is empty until setDragRunnerForTesting fills it, and
// startFileDrag then uses it in place of QDrag::exec.
DraggableAudioFileChip::DragRunner &chipDragRunner()
{
    static DraggableAudioFileChip::DragRunner runner;
    return runner;
}

// The unit id travels as a string because a JSON number read as a double loses digits above 2^53:
// 9007199254740993 would come back as 9007199254740992. A missing unit or duration leaves its key
// out instead of writing null, so a reader has to test for the key.
QByteArray importChipPayload(const ImportedAudioFile &file)
{
    QJsonObject o;
    o[QStringLiteral("id")] = file.id;
    o[QStringLiteral("name")] = file.name;
    if (file.unitId)
        o[QStringLiteral("unitId")] = QString::number(*file.unitId);
    if (file.durationSeconds)
        o[QStringLiteral("durationSeconds")] = *file.durationSeconds;
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace

// The gripper: starts a drag of the file on a movement in any direction.
class ChipGripper final : public QWidget {
public:
    ChipGripper(DraggableAudioFileChip *chip, ui::KitTime time) : QWidget(chip), m_chip(chip)
    {
        setObjectName(QStringLiteral("import-chip-gripper"));
        setFixedSize(chipGripperSide, chipGripperSide);
        setCursor(Qt::OpenHandCursor);
        m_tooltip = new ui::HoverTooltip(this, time.clock, time.timers);
        m_tooltip->setContent({QStringLiteral("Drag to position in transcript")});
        m_tooltip->setPosition(ui::VeskTooltipPosition::top);
    }
    void syncCursor(bool dragging) { setCursor(dragging ? Qt::ArrowCursor : Qt::OpenHandCursor); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ui::AppColorsExt set = ui::AppColorsContext::colors(this);
        ui::paintIcon(p, QRectF(4, 4, 16, 16), QStringLiteral("assets/icons/icon_drag_gripper.svg"),
                      set.iconSecondary);
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton) {
            m_pressAt = event->position();
            m_pressed = true;
        }
        // Accepted so that the press does not travel up to the chip, whose own handler would begin
        // a pending seek or scrub from it.
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (!m_pressed)
            return;
        // Manhattan length adds both axes, so with a start distance of 10 a move of 6 right and 4
        // down is enough. Unlike on the chip's body, a sideways movement drags here too.
        if ((event->position() - m_pressAt).manhattanLength() < QApplication::startDragDistance())
            return;
        // Cleared before the call, as startFileDrag returns only when the drag is over, and by
        // then the chip may have been destroyed and this gripper with it. Nothing here may touch a
        // member after that call.
        m_pressed = false;
        m_chip->startFileDrag();
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        m_pressed = false;
        event->accept();
    }

private:
    DraggableAudioFileChip *m_chip;
    ui::HoverTooltip *m_tooltip = nullptr;
    QPointF m_pressAt;
    bool m_pressed = false;
};

// Rounds to the nearest second before splitting, so 59.6 gives 1:00 and not 0:60. Minutes are not
// carried into hours: 3725.4 gives 62:05. Negative input shows as 0:00.
QString importDurationText(double seconds)
{
    const qint64 total = std::max<qint64>(0, std::llround(seconds));
    return QString::number(total / 60) + u':' + QStringLiteral("%1").arg(total % 60, 2, 10, QLatin1Char('0'));
}

// A missing, zero, negative or NaN duration gives no label; the negated comparison is what catches
// NaN. With the position shown, 90 seconds at progress 0.5 reads "0:45 / 1:30".
std::optional<QString> importDurationLabel(std::optional<double> duration, bool showPosition, double shownProgress)
{
    if (!duration || !(*duration > 0))
        return std::nullopt;
    if (!showPosition)
        return importDurationText(*duration);
    return importDurationText(*duration * shownProgress) + QStringLiteral(" / ") + importDurationText(*duration);
}

// Maps a pointer position to a fraction of the audio, leaving 3 px at either end: in a chip 206
// wide, x = 3 gives 0, x = 103 gives 0.5 and x = 203 gives 1. Positions beyond those ends are
// clamped, so a scrub may leave the chip sideways. At a width of 6 or less the divisor would be
// zero or negative, hence no result.
std::optional<double> chipFractionAt(double x, double width)
{
    if (!(width > 6))
        return std::nullopt;
    return std::clamp((x - 3) / (width - 6), 0.0, 1.0);
}

void DraggableAudioFileChip::setDragRunnerForTesting(DragRunner runner) { chipDragRunner() = std::move(runner); }

namespace {

// Every chip that exists, for the question of whether a unit still has one.
std::unordered_set<const DraggableAudioFileChip *> &liveImportChips()
{
    // The constructor adds each chip and the destructor takes it out, so the raw pointers held
    // here do not outlive their chips.
    static std::unordered_set<const DraggableAudioFileChip *> chips;
    return chips;
}

// Whether a chip of `unit` stands in a window.
bool importChipAttached(quint64 unit)
{
    // A widget without a parent is its own window, so a chip that has been taken out of its row
    // does not count as attached.
    for (const DraggableAudioFileChip *chip : liveImportChips())
        if (chip->config().file.unitId == std::optional<quint64>(unit) && chip->window() != chip)
            return true;
    return false;
}

} // namespace

DraggableAudioFileChip::DraggableAudioFileChip(DraggableAudioFileChipConfig config, QWidget *parent,
                                               ui::KitTime time)
    : QWidget(parent)
    , m_config(std::move(config))
    , m_time(time)
    , m_hover(std::make_unique<ui::AnimatedValue>(time.clock, time.timers, 0.0))
    , m_fade(std::make_unique<ui::AnimatedValue>(time.clock, time.timers, 1.0))
    , m_reveal(std::make_unique<ui::AnimatedValue>(time.clock, time.timers, 0.0))
{
    liveImportChips().insert(this);
    setObjectName(QStringLiteral("import-chip"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(height);
    setAccessibleName(m_config.file.name);
    m_gripper = new ChipGripper(this, time);
    ui::VeskIconButtonConfig options;
    options.icon = QStringLiteral("assets/icons/icon_dots_menu.svg");
    options.tooltip = QStringLiteral("Imported audio options");
    options.onPressed = [this] { showOptions(); };
    m_options = new ui::VeskIconButton(std::move(options), this, time);
    m_options->setObjectName(QStringLiteral("import-chip-options"));
    // Watches focus for the whole application because focus may land on a child, such as the
    // options button, without the chip getting an event of its own. Moving between the chip and
    // its children leaves `within` unchanged, so the options do not animate again.
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        const bool within = now && (now == this || isAncestorOf(now));
        if (within == m_focusWithin)
            return;
        m_focusWithin = within;
        syncOptions();
    });
    // The widget owns the effect and deletes it in QWidget's destructor, after m_fade has gone, so
    // the raw pointer captured by the fade connection stays valid for as long as that connection
    // can fire.
    auto *effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(1.0);
    setGraphicsEffect(effect);
    connect(m_hover.get(), &ui::AnimatedValue::valueChanged, this, [this] { update(); });
    connect(m_fade.get(), &ui::AnimatedValue::valueChanged, this, [this, effect] { effect->setOpacity(m_fade->value()); });
    connect(m_reveal.get(), &ui::AnimatedValue::valueChanged, this, [this] { relayout(); });
    // Comes last because it ends in relayout(), which needs both the gripper and the options
    // button.
    syncOptions();
}

DraggableAudioFileChip::~DraggableAudioFileChip()
{
    liveImportChips().erase(this);
    // A focused chip gives its focus up in QWidget's destructor, after this
    // one's members have gone: it must not hear of that change.
    disconnect(m_focusWatch);
}

// Replaces the config but leaves hover, focus, drag and scrub state alone, so a new one may arrive
// in the middle of a gesture.
void DraggableAudioFileChip::setConfig(DraggableAudioFileChipConfig config)
{
    m_config = std::move(config);
    setAccessibleName(m_config.file.name);
    updateGeometry();
    relayout();
    update();
}

QWidget *DraggableAudioFileChip::gripper() const { return m_gripper; }

double DraggableAudioFileChip::opacity() const { return m_fade->value(); }

double DraggableAudioFileChip::optionsReveal() const { return m_reveal->value(); }

// While scrubbing, the pointer's fraction wins over the config's progress; otherwise each playback
// update would pull the fill away from the pointer. A NaN or infinite value counts as 0, since
// clamping alone would let NaN through to the painting.
double DraggableAudioFileChip::shownProgress() const
{
    const double p = m_scrubbing && m_scrubFraction ? *m_scrubFraction : m_config.progress;
    return std::isfinite(p) ? std::clamp(p, 0.0, 1.0) : 0.0;
}

std::optional<QString> DraggableAudioFileChip::durationLabel() const
{
    return importDurationLabel(m_config.file.durationSeconds, m_config.showPosition, shownProgress());
}

// Gives nothing at zero progress or when the insets use up the whole width, and paintEvent then
// leaves the fill out.
std::optional<QRectF> DraggableAudioFileChip::progressRect() const
{
    const double progress = shownProgress();
    if (!(progress > 0) || width() <= 2 * inset)
        return std::nullopt;
    return QRectF(inset, inset, (width() - 2 * inset) * progress, height - 2 * inset);
}

// Falls back to 320 when the configured width is zero, negative or not finite.
QSize DraggableAudioFileChip::sizeHint() const
{
    const double w = std::isfinite(m_config.width) && m_config.width > 0 ? m_config.width : 320;
    return QSize(int(std::lround(w)), height);
}

void DraggableAudioFileChip::relayout()
{
    // The gripper paints its icon 4 px inside its own box, so the box starts 4 px early and the
    // visible icon begins at the row inset of 10.
    m_gripper->move(chipRowInset - 4, (height - chipGripperSide) / 2);
    const double reveal = m_reveal->value();
    const int side = m_options->sizeHint().width();
    m_options->resize(m_options->sizeHint());
    // The button slides in from the right as it is revealed: at reveal 0 it stands 8 px past its
    // place, at 0.25 it stands 6 px past, and at 1 it is there.
    m_options->move(width() - chipRowInset - side + int(std::lround((1 - reveal) * 8)),
                    (height - m_options->height()) / 2);
    // Hidden outright when almost unrevealed, which also tells paintEvent to give the button's
    // room to the duration and the name.
    m_options->setVisible(reveal > 0.01);
    update();
}

void DraggableAudioFileChip::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void DraggableAudioFileChip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ui::AppColorsExt set = ui::AppColorsContext::colors(this);
    const QRectF box(rect());
    p.setPen(QPen(set.borderSubtle, 1));
    p.setBrush(ui::lerpColor(set.surface1, set.hoverElevation(set.surface1), m_hover->value()));
    // A 1 px pen is centred on the outline, so the box shrinks by half a pixel to keep the whole
    // border inside the widget.
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), chipRadius, chipRadius);

    if (const std::optional<QRectF> fill = progressRect()) {
        // The right end is nearly square (radius 2) while the fill stops partway, and takes the
        // rounder 10 once it reaches the chip's end at 0.995. The two sides can therefore differ,
        // which is why the shape is built as a path.
        const double right = shownProgress() >= 0.995 ? 10 : 2;
        QPainterPath path;
        const QRectF f = *fill;
        // Neither radius may exceed half the fill's width, or the curves would cross: a fill 6 px
        // wide gets 3 on the left and at most 3 on the right.
        const double l = std::min(10.0, f.width() / 2);
        const double r = std::min(right, f.width() / 2);
        path.moveTo(f.left() + l, f.top());
        path.lineTo(f.right() - r, f.top());
        path.quadTo(f.right(), f.top(), f.right(), f.top() + r);
        path.lineTo(f.right(), f.bottom() - r);
        path.quadTo(f.right(), f.bottom(), f.right() - r, f.bottom());
        path.lineTo(f.left() + l, f.bottom());
        path.quadTo(f.left(), f.bottom(), f.left(), f.bottom() - l);
        path.lineTo(f.left(), f.top() + l);
        path.quadTo(f.left(), f.top(), f.left() + l, f.top());
        p.setPen(Qt::NoPen);
        p.fillPath(path, ui::AppColors::musicClipGradient());
    }

    // The row: gripper, name, duration, options.
    const double left = chipRowInset - 4 + chipGripperSide + chipGap;
    // `right` moves leftwards as the options and the duration each take their room, and the name
    // gets what is left. In a chip 400 wide with the options hidden, `left` is 38 and `right`
    // starts at 390; a 60 px duration brings it to 322, leaving 284 for the name.
    double right = width() - chipRowInset;
    if (m_options->isVisible())
        right = m_options->x() - chipGap;
    const ui::TextStyle durationStyle = ui::AppTextStyles::bodyRegularXS(set.textSecondary);
    if (const std::optional<QString> label = durationLabel()) {
        const QFontMetricsF fm(durationStyle.font());
        const double w = std::ceil(fm.horizontalAdvance(*label));
        p.setFont(durationStyle.font());
        p.setPen(set.textSecondary);
        p.drawText(QRectF(right - w, 0, w, height), Qt::AlignVCenter | Qt::AlignRight, *label);
        right -= w + chipGap;
    }
    const ui::TextStyle nameStyle = ui::AppTextStyles::bodyMediumS(set.textPrimary);
    p.setFont(nameStyle.font());
    p.setPen(set.textPrimary);
    const double nameWidth = std::max(0.0, right - left);
    p.drawText(QRectF(left, 0, nameWidth, height), Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(nameStyle.font()).elidedText(m_config.file.name, Qt::ElideRight, nameWidth));
    if (m_keyboardFocus)
        ui::paintFocusRing(p, box.adjusted(1, 1, -1, -1), chipRadius, set.brand);
}

// ---- flags ----------------------------------------------------------------

void DraggableAudioFileChip::setHovered(bool hovered)
{
    // An unchanged value returns early, so a repeated call does not start the fade again.
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    if (ui::MotionPreference::reduceMotion())
        m_hover->jumpTo(hovered ? 1 : 0);
    else
        m_hover->animateTo(hovered ? 1 : 0, hoverFade, ui::Curve::easeOut);
    syncOptions();
}

void DraggableAudioFileChip::setDragging(bool dragging)
{
    // startFileDrag also reads this flag to refuse a second drag while one is running.
    if (m_dragging == dragging)
        return;
    m_dragging = dragging;
    const double target = dragging ? 0.3 : 1.0;
    if (ui::MotionPreference::reduceMotion())
        m_fade->jumpTo(target);
    else
        m_fade->animateTo(target, dragFade, ui::Curve::easeOut);
    m_gripper->syncCursor(dragging);
}

void DraggableAudioFileChip::setScrubbing(bool scrubbing)
{
    if (m_scrubbing == scrubbing)
        return;
    m_scrubbing = scrubbing;
    setCursor(scrubbing ? Qt::ClosedHandCursor : Qt::ArrowCursor);
    update();
}

void DraggableAudioFileChip::setScrubFraction(std::optional<double> fraction)
{
    if (m_scrubFraction == fraction)
        return;
    m_scrubFraction = fraction;
    update();
}

void DraggableAudioFileChip::syncOptions()
{
    // The options also show while the keyboard is inside the chip, so they
    // can be reached without a pointer.
    const double target = m_hovered || m_focusWithin ? 1 : 0;
    if (ui::MotionPreference::reduceMotion())
        m_reveal->jumpTo(target);
    else
        m_reveal->animateTo(target, optionsGrow, ui::Curve::easeOut);
    // Called directly as well, so that placing the button does not rest on valueChanged being
    // sent. At construction, for one, the target equals the starting value of 0.
    relayout();
}

void DraggableAudioFileChip::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    setHovered(true);
}

void DraggableAudioFileChip::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    setHovered(false);
}

// Keys are taken here, ahead of QWidget's own dispatch. hasFocus() is true only for the chip
// itself, so a Return or Space that a focused child left unhandled and passed up does not open the
// menu.
bool DraggableAudioFileChip::event(QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Return or Space on the chip opens its options, like the button.
        if (hasFocus() && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space)) {
            showOptions();
            return true;
        }
    }
    ui::followKeyboardFocus(this, event, m_keyboardFocus);
    return QWidget::event(event);
}

// ---- pointer gestures -----------------------------------------------------

void DraggableAudioFileChip::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A press decides nothing yet. From pending, a long enough move turns the gesture into a scrub
    // or a drag, or drops it to none, while a release still in pending is a click that seeks.
    m_gesture = Gesture::pending;
    m_pressAt = event->position();
    event->accept();
}

void DraggableAudioFileChip::mouseMoveEvent(QMouseEvent *event)
{
    if (m_gesture == Gesture::scrub) {
        scrubTo(event->position().x());
        return;
    }
    // Mouse tracking is on, so moves also arrive with no button held; they stop here.
    if (m_gesture != Gesture::pending)
        return;
    const QPointF moved = event->position() - m_pressAt;
    if (moved.manhattanLength() < QApplication::startDragDistance())
        return;
    // Vertical movements start the drag; horizontal ones belong to seeking.
    if (std::abs(moved.y()) > std::abs(moved.x())) {
        // The larger axis decides: a move of (3, -12) drags and (12, 3) scrubs. An exact diagonal
        // such as (8, 8) scrubs, because the comparison is strict.
        m_gesture = Gesture::drag;
        // startFileDrag does not return until the drag has ended, and the chip may be destroyed in
        // the meantime; the gesture is reset only if it is still there.
        const LiveGuard guard(this);
        startFileDrag();
        if (guard)
            m_gesture = Gesture::none;
        return;
    }
    // A chip that cannot seek, or is too narrow for a fraction, drops the gesture here, so the
    // rest of this movement and its release do nothing.
    if (!m_config.onSeek || !chipFractionAt(m_pressAt.x(), width())) {
        m_gesture = Gesture::none;
        return;
    }
    m_gesture = Gesture::scrub;
    scrubTo(event->position().x());
}

void DraggableAudioFileChip::mouseReleaseEvent(QMouseEvent *event)
{
    // Taken and cleared before any callback runs, since the chip may not survive one.
    const Gesture gesture = m_gesture;
    m_gesture = Gesture::none;
    if (event->button() != Qt::LeftButton)
        return;
    if (gesture == Gesture::scrub) {
        endScrub();
        return;
    }
    if (gesture != Gesture::pending || !m_config.onSeek)
        return;
    const std::optional<double> fraction = chipFractionAt(event->position().x(), width());
    if (!fraction)
        return;
    // Called through a copy because seeking can move the session's position, upon which
    // SessionImportChip::follow() assigns a new config over m_config. That would destroy the very
    // function being run.
    const auto seek = m_config.onSeek;
    seek(*fraction);
}

void DraggableAudioFileChip::scrubTo(double x)
{
    const std::optional<double> fraction = chipFractionAt(x, width());
    if (!fraction)
        return;
    // shownProgress() needs both the fraction and the scrubbing flag, so the two are set together
    // here and cleared together in endScrub(). onScrub is called for each move, even when clamping
    // leaves the fraction as it was.
    if (fraction != m_scrubFraction)
        setScrubFraction(fraction);
    setScrubbing(true);
    if (m_config.onScrub) {
        const auto scrub = m_config.onScrub;
        scrub(*fraction);
    }
}

void DraggableAudioFileChip::endScrub()
{
    // The fraction is saved before the state is reset, and the reset comes before the seek,
    // because nothing may touch the chip once onSeek has run.
    const std::optional<double> landed = m_scrubFraction;
    setScrubbing(false);
    setScrubFraction(std::nullopt);
    if (landed && m_config.onSeek) {
        const auto seek = m_config.onSeek;
        seek(*landed); // playback lands where scrubbing stopped
    }
}

void DraggableAudioFileChip::startFileDrag()
{
    // Reached from the gripper and from a vertical move on the chip. Events go on being handled
    // while a drag runs, so a second start has to be turned away.
    if (m_dragging)
        return;
    const LiveGuard guard(this);
    setDragging(true);
    if (m_config.onDragStarted) {
        const auto started = m_config.onDragStarted;
        started();
        if (!guard)
            return;
    }
    // The transcript may rebuild its rows, this chip among them, while the
    // drag runs: the drag object is not the chip's to delete, and the end
    // of the drag is reported even when the chip has gone.
    const auto ended = m_config.onDragEnded;
    // Passing the chip to the constructor records it as the drag's source; clearing the parent
    // afterwards keeps the chip's destructor from deleting a drag that is still running.
    auto *drag = new QDrag(this);
    drag->setParent(nullptr);
    auto *data = new QMimeData;
    data->setData(ui::importChipMimeType(), importChipPayload(m_config.file));
    drag->setMimeData(data);
    ui::ImportedAudioDragPreview preview(m_config.file.name);
    preview.resize(preview.sizeHint());
    drag->setPixmap(preview.grab());
    // The hot spot is the point of the pixmap held under the pointer, so negating the offset moves
    // the preview away by that much: an offset of (12, 8) would put its top left corner 12 px
    // right of the pointer and 8 px below it.
    drag->setHotSpot(-ui::ImportedAudioDragPreview::pointerOffset);
    // Either branch must return only when the drag is over, because the lines below treat the
    // return as its end.
    if (const auto &runner = chipDragRunner())
        runner(*drag);
    else
        drag->exec(Qt::MoveAction);
    // Refused, cancelled or dropped: the drag has ended.
    drag->deleteLater();
    if (guard)
        setDragging(false);
    if (ended)
        ended();
}

// ---- options ----------------------------------------------------------------

void DraggableAudioFileChip::showOptions()
{
    // The menu's actions run later, when the chip may already have been replaced, so they hold the
    // guard instead of `this` and do nothing once it is empty.
    const LiveGuard guard(this);
    ui::ActionItem adjust;
    adjust.icon = QStringLiteral("assets/icons/icon_volume_full.svg");
    adjust.label = QStringLiteral("Adjust");
    adjust.onTap = [guard] {
        // After the menu has gone.
        ui::FrameScheduler::instance().addPostFrameCallback(
            [guard] {
                if (guard)
                    guard->openGainPopover();
            },
            guard.get());
        if (guard)
            guard->update(); // asks for the frame
    };
    ui::ActionItem remove;
    remove.icon = QStringLiteral("assets/icons/icon_trash.svg");
    remove.label = QStringLiteral("Delete");
    remove.destructive = true;
    remove.onTap = [guard] {
        if (guard)
            guard->confirmDelete();
    };
    ui::UIHelpers::showActionMenu({{adjust, remove}}, this, m_options);
}

void DraggableAudioFileChip::openGainPopover()
{
    const LiveGuard guard(this);
    // The popover works from this copy, so configs that arrive while it is open change neither its
    // starting gain nor its callbacks, and it does not depend on the chip's members.
    const DraggableAudioFileChipConfig c = m_config;
    const ui::KitTime time = m_time;
    const auto builder = [c, time](std::function<void()>) -> QWidget * {
        ui::ChannelGainPopupConfig popup;
        popup.title = QStringLiteral("Imported audio");
        popup.iconAsset = QStringLiteral("assets/icons/icon_music_note.svg");
        popup.initialDb = c.gainDb;
        popup.onChanged = c.onGainLive;
        popup.onChangeEnd = c.onGainFinal;
        auto *gain = new ui::ChannelGainPopup(std::move(popup), time);
        gain->setObjectName(QStringLiteral("import-chip-gain"));
        return gain;
    };
    ui::AdaptivePickerOptions options;
    // Ends the live preview when the popover is dismissed, whether or not a final gain was chosen.
    options.onDismissed = c.onGainPreviewEnd;
    options.targetKey = QPointer<QWidget>(this);
    ui::UIHelpers::showAdaptivePicker(builder, this, popoverWidth, std::move(options));
}

void DraggableAudioFileChip::confirmDelete()
{
    // What the answer needs is taken before the question shows: from then on
    // this chip may go at any moment.
    LiveGuard self(this);
    const std::optional<quint64> unit = m_config.file.unitId;
    std::function<void()> remove = m_config.onDelete;
    ui::ConfirmSheetOptions options;
    options.isDestructive = true;
    auto asking = ui::UIHelpers::showConfirmBottomSheet(
        this, QStringLiteral("Delete imported audio?"),
        u'"' + m_config.file.name
            + QStringLiteral("\" will be removed from this podcast. You can undo it straight after."),
        QStringLiteral("Delete"), std::move(options));
    // Only a confirmed answer, with the chip still attached, deletes. The
    // transcript rebuilds its rows on session changes, which replaces this
    // widget by another chip of the same unit: that chip still stands for
    // the audio the question was about.
    [](QCoro::Task<std::optional<bool>> asking, LiveGuard<DraggableAudioFileChip> self,
       std::optional<quint64> unit, std::function<void()> remove) -> QCoro::Task<void> {
        // Everything used from here on came in as a parameter. Parameters are kept in the
        // coroutine's frame, whereas lambda captures would die with the temporary lambda while the
        // question is still open.
        const std::optional<bool> answer = co_await std::move(asking);
        // An answer of false and no answer at all both stop here, as does a chip whose config had
        // no onDelete.
        if (answer != std::optional<bool>(true) || !remove)
            co_return;
        // If the chip of unit 7 was rebuilt while the question was open, `self` is empty but
        // another chip of unit 7 is attached, so the delete goes ahead. With no such chip, or no
        // unit id to look for, it is dropped.
        if (!self && !(unit && importChipAttached(*unit)))
            co_return;
        remove();
    }(std::move(asking), std::move(self), unit, std::move(remove));
}

// ---- the editor page's chip -------------------------------------------------

ImportChipInputs importChipInputs(const ui::TranscriptSegment &segment)
{
    // The segment's first word speaks for all of it. With no words there is no unit and no state
    // index, and importChipConfig then leaves the delete and gain callbacks empty.
    ImportChipInputs in;
    std::optional<quint64> unitId;
    if (!segment.words.isEmpty()) {
        const ui::TranscriptWord &first = segment.words.front();
        unitId = first.unitId;
        if (first.stateIndex >= 0)
            in.stateIndex = first.stateIndex;
        if (in.stateIndex)
            in.gainDb = first.gainDb;
    }
    // Milliseconds become seconds: a segment from 12500 to 42500 starts at 12.5 and lasts 30.
    in.start = segment.startMs / 1000.0;
    in.duration = segment.endMs / 1000.0 - in.start;
    in.file.id = unitId ? QString::number(*unitId) : QString::number(segment.index);
    in.file.name = segment.importFilename.value_or(QStringLiteral("Imported Audio"));
    in.file.unitId = unitId;
    if (in.duration > 0)
        in.file.durationSeconds = in.duration;
    return in;
}

DraggableAudioFileChipConfig importChipConfig(TranscriptEditCubit &session, const ImportChipInputs &in,
                                              double contentWidth, std::function<void()> onDragStarted,
                                              std::function<void()> onDragEnded)
{
    const TranscriptEditState &s = session.state();
    // The callbacks hold this pointer, not the reference, because a popover or a question may
    // still call them after the session has gone; they then do nothing.
    const QPointer<TranscriptEditCubit> alive(&session);
    DraggableAudioFileChipConfig c;
    c.file = in.file;
    c.width = contentWidth;
    c.onDragStarted = std::move(onDragStarted);
    c.onDragEnded = std::move(onDragEnded);
    // At position 20, audio that starts at 12.5 and lasts 30 is at 7.5 / 30 = 0.25. Positions
    // before or after it clamp to 0 or 1, where showPosition is false.
    c.progress = in.duration > 0 ? std::clamp((s.currentPosition - in.start) / in.duration, 0.0, 1.0) : 0.0;
    c.showPosition = s.isPlaying && c.progress > 0 && c.progress < 1;
    // Audio without a length gets no onSeek, which is how the chip knows to ignore clicks and
    // sideways moves. Otherwise a fraction is turned back into session time: 0.5 in the example
    // gives 12.5 + 30 * 0.5 = 27.5.
    if (in.duration > 0) {
        const double start = in.start, duration = in.duration;
        c.onSeek = [alive, start, duration](double f) {
            if (alive)
                alive->playback().seekToTime(start + duration * f); // not awaited
        };
        c.onScrub = [alive, start, duration](double f) {
            if (alive)
                alive->playback().scrubToTime(start + duration * f); // not awaited
        };
    }
    if (const std::optional<quint64> unit = in.file.unitId) {
        c.onDelete = [alive, unit] {
            if (alive)
                alive->importedAudio().removeImport(*unit); // not awaited
        };
    }
    c.gainDb = in.gainDb;
    if (const std::optional<qint64> index = in.stateIndex) {
        const int i = int(*index);
        c.onGainLive = [alive, i](double db) {
            if (alive)
                alive->playback().previewUnitGainLive(i, db);
        };
        c.onGainFinal = [alive, i](double db) {
            if (alive)
                alive->playback().setUnitGainDb(i, db); // not awaited
        };
        c.onGainPreviewEnd = [alive, i] {
            if (alive)
                alive->playback().endUnitGainPreview(i); // not awaited
        };
    }
    return c;
}

// The segment is read once, into m_inputs, and follow() reuses that unchanged. A segment with new
// times, name or gain therefore needs a new SessionImportChip.
SessionImportChip::SessionImportChip(TranscriptEditCubit &session, const ui::TranscriptSegment &segment,
                                     double contentWidth, std::function<void()> onDragStarted,
                                     std::function<void()> onDragEnded, QWidget *parent, ui::KitTime time)
    : QWidget(parent)
    , m_session(&session)
    , m_inputs(importChipInputs(segment))
    , m_contentWidth(contentWidth)
    , m_onDragStarted(std::move(onDragStarted))
    , m_onDragEnded(std::move(onDragEnded))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_playing = session.state().isPlaying;
    m_position = session.state().currentPosition;
    m_chip = new DraggableAudioFileChip(
        importChipConfig(session, m_inputs, m_contentWidth, m_onDragStarted, m_onDragEnded), this, time);
    column->addWidget(m_chip);
    session.listen(this, [this](const TranscriptEditState &) { follow(); });
}

void SessionImportChip::follow()
{
    if (!m_session)
        return;
    const TranscriptEditState &s = m_session->state();
    // Session changes that leave playback where it was are skipped, so edits elsewhere do not
    // rebuild the config. Exact comparison suits the position here, as the question is only
    // whether it changed.
    if (s.isPlaying == m_playing && s.currentPosition == m_position)
        return;
    m_playing = s.isPlaying;
    m_position = s.currentPosition;
    // The drag callbacks are passed as copies, not moved, because the next change needs them
    // again.
    m_chip->setConfig(importChipConfig(*m_session, m_inputs, m_contentWidth, m_onDragStarted, m_onDragEnded));
}

} // namespace corvane
