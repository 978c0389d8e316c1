/*
 * Draws an output volume slider with a mute button and turns clicks, drags, arrow keys, scroll
 * steps and assistive actions into whole percent levels. The track and thumb widgets hold no level
 * of their own: the slider keeps it, and input reaches it through stepBy() and the drag calls.
 * set() stores and announces a level, while commit() reports the one to keep, late for steps and
 * at once for mute and drag end. Values from the outside notifier enter through adoptExternal(),
 * which announces nothing. A callback may destroy the control, so stepBy() and toggleMute() check
 * a LiveGuard after set().
 */
#include "editor_ui/editor/transport/transport_volume_slider.h"

#include "corvane/app_logger.h"
#include "corvane/live_guard.h"
#include "editor_ui/runtime/shadow_painter.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/keyboard_focus_ring.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace corvane::ui {

namespace {

// Rail and thumb share the centre line of the 28 px track: 12 + 4 / 2 and 8 + 12 / 2 are both 14.
constexpr double volumeRailTop = 12;
constexpr double volumeRailHeight = 4;
constexpr double volumeThumbSide = 12;
constexpr double volumeThumbTop = 8;
// Half the thumb's width, so the fill ends under the thumb's centre: at level 50 the thumb starts
// at 34, and both its centre and the fill's end are at 40.
constexpr double volumeFillLead = 6;

// Takes the task by value so that the coroutine's own frame keeps it alive while it waits. Callers
// drop the returned task, so an exception from the callback has to end here, in the log.
QCoro::Task<void> runVolumeCall(QCoro::Task<void> call, const char *what)
{
    try {
        co_await std::move(call);
    } catch (...) {
        AppLogger::warning(QString::fromLatin1(what), std::current_exception());
    }
}

// The focus ring round the track's edge, the kit's brand ring.
void paintTrackRing(QPainter &p, const AppColorsExt &set, const QRectF &track)
{
    paintFocusRing(p, track, corner::s, set.brand);
}

} // namespace

// The thumb, in a column of the track's height that follows it: its shadow is
// cast on the track and, at either end of the rail, past the track's edge onto
// what lies around it, where the track's own painting would be clipped away.
// The column draws the part of the focus ring that crosses it, over the thumb.
class TransportVolumeThumb final : public QWidget {
public:
    TransportVolumeThumb(QWidget *track, std::function<bool()> ringShown)
        : QWidget(track), m_ringShown(std::move(ringShown))
    {
        // Presses on the thumb fall through to the track, which handles the drag.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setObjectName(QStringLiteral("transport_volume_thumb"));
    }

    // Places the thumb's box, in the track's coordinates.
    void place(const QRectF &thumb)
    {
        // A widget sits on whole pixels, so the fraction stays in m_thumb. At level 33 the thumb
        // starts at 22.44: the column goes to 22, is 13 wide, and draws its circle from 0.44.
        const int left = int(std::floor(thumb.left()));
        m_thumb = thumb.translated(-left, 0);
        setGeometry(left, 0, int(std::ceil(thumb.right())) - left, parentWidget()->height());
        ShadowCaster *caster = ShadowCaster::of(this);
        caster->setBox(m_thumb);
        caster->setRadius(thumb.width() / 2);
        caster->setShadows({BoxShadow{AppColorsContext::colors(this).shadowSoft, QPointF(0, 1), 3, 0}});
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppColorsExt set = AppColorsContext::colors(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(set.sliderHandle);
        p.drawEllipse(m_thumb);
        if (m_ringShown())
            paintTrackRing(p, set, QRectF(QPointF(-x(), 0), QSizeF(parentWidget()->size())));
    }

private:
    std::function<bool()> m_ringShown;
    QRectF m_thumb;
};

// The 80 x 28 px slider itself: rail, fill and thumb; the pointer, the
// arrow keys and accessibility act on the owning control.
class TransportVolumeTrack : public QWidget, public AccessibleValueNode {
public:
    explicit TransportVolumeTrack(TransportVolumeSlider *owner) : QWidget(owner), m_owner(owner)
    {
        installControlAccessibility();
        setFixedSize(TransportVolumeSlider::trackWidth, TransportVolumeSlider::trackHeight);
        setFocusPolicy(Qt::StrongFocus);
        setObjectName(QStringLiteral("transport_volume_track"));
        m_thumb = new TransportVolumeThumb(this, [this] { return m_ring.shown(); });
        // Reads the owner's level, so the owner must have set it before it creates the track.
        placeThumb();
    }

    // The thumb follows the level and the theme.
    void placeThumb() { m_thumb->place(thumbRect(m_owner->level())); }

    QString accessibleLabel() const override { return m_owner->config().semanticLabel; }
    QString accessibleValue() const override { return percentText(m_owner->level()); }
    QString accessibleIncreasedValue() const override
    {
        // Clamped like a real step: at 98 the next value is 100%, not 103%.
        return percentText(TransportVolumeSlider::clampLevel(m_owner->level() + TransportVolumeSlider::stepPercent));
    }
    QString accessibleDecreasedValue() const override
    {
        return percentText(TransportVolumeSlider::clampLevel(m_owner->level() - TransportVolumeSlider::stepPercent));
    }
    bool accessibleEnabled() const override { return true; }
    void accessibleIncrease() override { m_owner->stepBy(+1); }
    void accessibleDecrease() override { m_owner->stepBy(-1); }

    // The three layers' boxes for a level.
    static QRectF railRect() { return {0, volumeRailTop, double(TransportVolumeSlider::trackWidth), volumeRailHeight}; }
    static QRectF fillRect(double level)
    {
        // At 0 the lead must go too, or a 6 px stub of fill would remain under the thumb.
        const double w = level <= 0 ? 0 : level / 100.0 * TransportVolumeSlider::thumbTravel + volumeFillLead;
        return {0, volumeRailTop, w, volumeRailHeight};
    }
    static QRectF thumbRect(double level)
    {
        return {level / 100.0 * TransportVolumeSlider::thumbTravel, volumeThumbTop, volumeThumbSide, volumeThumbSide};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppColorsExt set = AppColorsContext::colors(this);
        const double level = m_owner->level();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const double r = volumeRailHeight / 2;
        p.setBrush(set.sliderRail);
        p.drawRoundedRect(railRect(), r, r);
        const QRectF fill = fillRect(level);
        if (fill.width() > 0) {
            p.setBrush(set.brand);
            p.drawRoundedRect(fill, r, r);
        }
        // The thumb and its shadow lie above, the shadow first.
        if (m_ring.shown()) {
            // The thumb's column paints its own part of the ring; drawn twice, the antialiased
            // edge would look heavier there.
            p.setClipRegion(QRegion(rect()) - QRegion(m_thumb->geometry()));
            paintTrackRing(p, set, QRectF(rect()));
        }
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Down:
            m_owner->stepBy(-1);
            return;
        case Qt::Key_Right:
        case Qt::Key_Up:
            m_owner->stepBy(+1);
            return;
        default:
            QWidget::keyPressEvent(event);
        }
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return QWidget::mousePressEvent(event);
        // A press sets the level at once, so a click is simply a drag without moves.
        m_owner->beginDrag(event->position().x());
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (m_owner->isDragging())
            m_owner->dragTo(event->position().x());
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton)
            m_owner->endDrag();
    }
    bool event(QEvent *event) override
    {
        // A mouse grab lost without a release must still end the drag and commit. Whichever of
        // release and ungrab comes second finds no drag and does nothing.
        if (event->type() == QEvent::UngrabMouse)
            m_owner->endDrag();
        return QWidget::event(event);
    }

private:
    static QString percentText(double level) { return QString::number(int(level)) + QLatin1Char('%'); }

    TransportVolumeSlider *m_owner;
    KeyboardFocusRing m_ring{this};
    TransportVolumeThumb *m_thumb = nullptr;
};

TransportVolumeSlider::TransportVolumeSlider(TransportVolumeSliderConfig config, QWidget *parent, KitTime time)
    : QWidget(parent), m_config(std::move(config)), m_time(time)
{
    // Set before the track exists, because the track places its thumb from it.
    m_level = clampLevel(m_config.level ? m_config.level->value() : 0);
    rememberAudible(m_level);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_mute = new VeskButton({}, this, m_time);
    m_mute->setObjectName(QStringLiteral("transport_volume_mute"));
    row->addWidget(m_mute, 0, Qt::AlignVCenter);
    m_track = new TransportVolumeTrack(this);
    row->addWidget(m_track, 0, Qt::AlignVCenter);
    // Scrolling anywhere over the control steps it, the mute button included.
    m_mute->installEventFilter(this);
    m_track->installEventFilter(this);
    listen();
    refresh();
}

TransportVolumeSlider::~TransportVolumeSlider()
{
    disconnect(m_listener);
    if (m_idleCommit) {
        // Cleared first, so commitPending() is already false while the callback runs.
        m_idleCommit.reset();
        commit();
    }
}

QWidget *TransportVolumeSlider::track() const
{
    return m_track;
}

void TransportVolumeSlider::setConfig(TransportVolumeSliderConfig config)
{
    // Compared before the move below empties `config`.
    const bool moved = config.level != m_config.level;
    m_config = std::move(config);
    if (moved)
        listen();
    // listen() only hears later changes, so the notifier's present value is read here.
    if (m_config.level)
        adoptExternal(m_config.level->value());
    refresh();
}

double TransportVolumeSlider::clampLevel(double x)
{
    // std::clamp would hand NaN through, since both its comparisons are false. Other input is cut
    // first and then rounded: 140 gives 100, 42.5 gives 43.
    if (std::isnan(x))
        return 0;
    return roundHalfAwayFromZero(std::clamp(x, 0.0, 100.0));
}

QString TransportVolumeSlider::iconFor(double level)
{
    if (level <= 0)
        return QStringLiteral("assets/icons/icon_volume_mute.svg");
    if (level <= 50)
        return QStringLiteral("assets/icons/icon_volume_low.svg");
    return QStringLiteral("assets/icons/icon_volume_full.svg");
}

void TransportVolumeSlider::listen()
{
    // Dropped first, so a replaced notifier can no longer move the level.
    disconnect(m_listener);
    if (m_config.level)
        m_listener = connect(m_config.level, &ChangeNotifier::changed, this, [this] {
            if (m_config.level)
                adoptExternal(m_config.level->value());
        });
}

void TransportVolumeSlider::refresh()
{
    if (!m_mute || !m_track)
        return;
    VeskButtonConfig mute;
    mute.icon = iconFor(m_level);
    mute.size = ButtonSize::small;
    mute.variant = ButtonVariant::ghost;
    mute.foregroundColor = m_config.iconColor.value_or(AppColorsContext::colors(this).transportGlyph);
    mute.tooltip = m_level <= 0 ? m_config.unmuteLabel : m_config.muteLabel;
    mute.tooltipPosition = VeskTooltipPosition::top;
    mute.onPressed = [this] { toggleMute(); };
    m_mute->setConfig(std::move(mute));
    m_track->placeThumb();
    m_track->update();
}

void TransportVolumeSlider::rememberAudible(double x)
{
    // Zero is not remembered: muting at 35 keeps 35 for toggleMute() to return to.
    if (x > 0)
        m_lastAudible = x;
}

void TransportVolumeSlider::set(double x)
{
    const double v = clampLevel(x);
    rememberAudible(v);
    if (v != m_level) {
        m_level = v;
        refresh();
    }
    // Called even if the level stayed the same, as on a step up at 100. The local copy keeps the
    // function alive should it replace the config or destroy the control.
    if (const auto onChanged = m_config.onChanged)
        onChanged(v);
}

void TransportVolumeSlider::commit()
{
    if (const auto onCommit = m_config.onCommit)
        runVolumeCall(onCommit(m_level), "Committing the output level failed");
}

void TransportVolumeSlider::bumpIdleCommit()
{
    // Each step restarts the wait, so a quick run of steps ends in one commit.
    dropTimer(m_idleCommit);
    m_idleCommit = m_time.timers.singleShot(idleCommitDelay, [this] {
        // Cleared before the commit, so the destructor does not commit the same level again.
        dropTimer(m_idleCommit);
        commit();
    });
}

void TransportVolumeSlider::stepBy(int direction)
{
    const LiveGuard guard(this);
    set(m_level + direction * stepPercent);
    if (guard)
        bumpIdleCommit();
}

void TransportVolumeSlider::toggleMute()
{
    // Without an earlier level above 0, unmuting goes to 50.
    const double target = m_level > 0 ? 0.0 : m_lastAudible.value_or(50.0);
    const LiveGuard guard(this);
    set(target);
    if (guard)
        commit();
}

void TransportVolumeSlider::beginDrag(double x)
{
    // Set before the first dragTo(), so an outside value provoked by onChanged cannot pull the
    // thumb away.
    m_dragging = true;
    dragTo(x);
}

// The pointer maps over the full 80 px, not the thumb's 68 px of travel: x = 20 gives 25, and
// positions beyond either end give 0 or 100.
void TransportVolumeSlider::dragTo(double x)
{
    set(std::clamp(x / trackWidth, 0.0, 1.0) * 100.0);
}

void TransportVolumeSlider::endDrag()
{
    if (!m_dragging)
        return;
    m_dragging = false;
    m_track->update();
    commit();
}

void TransportVolumeSlider::adoptExternal(double x)
{
    const double v = clampLevel(x);
    // A drag wins over outside values, which are dropped and not kept for later. The echo of a
    // level just set equals m_level and ends here too.
    if (m_dragging || v == m_level)
        return;
    rememberAudible(v);
    m_level = v;
    refresh();
}

void TransportVolumeSlider::wheelEvent(QWheelEvent *event)
{
    // Wheels report an angle; the pixel delta is the fallback. A purely sideways scroll is
    // ignored, so a parent can use it.
    const int dy = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->pixelDelta().y();
    if (dy == 0) {
        event->ignore();
        return;
    }
    event->accept();
    // Scrolling up raises, down lowers; one step per event.
    stepBy(dy > 0 ? +1 : -1);
}

bool TransportVolumeSlider::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Wheel && (watched == m_mute || watched == m_track)) {
        wheelEvent(static_cast<QWheelEvent *>(event));
        // Accepted scrolls stop here; the others go on to the child as usual.
        return event->isAccepted();
    }
    return QWidget::eventFilter(watched, event);
}

void TransportVolumeSlider::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    // Runs on each entry of the pointer; a failure is only logged.
    if (const auto onHover = m_config.onHover)
        runVolumeCall(onHover(), "Refreshing the audio output failed");
}

} // namespace corvane::ui

namespace corvane::ui {

bool TransportVolumeSlider::event(QEvent *event)
{
    // The icon colour follows the theme of the window the control sits in.
    if (event->type() == ThemeChangeEvent::type() || event->type() == QEvent::ParentChange ||
        event->type() == QEvent::Show)
        refresh();
    return QWidget::event(event);
}

} // namespace corvane::ui
