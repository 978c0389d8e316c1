/*
 * Drives the transport row: it sends play, pause, seek and speed requests to the engine handle and
 * shows what the engine answers. A state poll runs once the player has started and a position poll
 * while playback does; both end in refresh(), which rewrites the buttons and the counter from the
 * members. Engine calls are coroutines, so the widget can be gone when they resume, which a
 * LiveGuard tells. Seek generations, request numbers and the count of seeks under way decide which
 * position reads may still be shown. Topic jumps share the seek path and run one at a time.
 */
#include "editor_ui/editor/transport/audio_player.h"

#include "corvane/app_logger.h"
#include "corvane/live_guard.h"
#include "editor_ui/editor/transport/timeline_time_counter.h"
#include "editor_ui/editor/transport/topic_picker.h"
#include "editor_ui/runtime/animation.h"
#include "editor_ui/runtime/motion_preference.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/tokens/brand_theme_palette.h"
#include "editor_ui/utils/time_format_utils.h"
#include "editor_ui/views/coach_marks.h"
#include "editor_ui/views/hover_tooltip.h"
#include "editor_ui/views/picker_popover.h"
#include "editor_ui/views/vesk_button.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvane::ui {

namespace {

constexpr std::chrono::milliseconds transportPillFade{100};
constexpr double transportPillPadding = 10;

// No index stays no index. A value above the largest qint64 is held at that maximum, since a plain
// cast would turn it negative.
std::optional<qint64> playerStateIndex(const std::optional<uint64_t> &index)
{
    if (!index)
        return std::nullopt;
    return qint64(std::min<uint64_t>(*index, uint64_t(std::numeric_limits<qint64>::max())));
}

// Call this only from inside a catch block: std::current_exception() is empty elsewhere and the
// cause would be missing from the log.
void playerWarning(const char *operation)
{
    AppLogger::warning(QStringLiteral("VeskAudioPlayer: %1 failed").arg(QString::fromLatin1(operation)),
                       std::current_exception());
}

QString playerText(const EditorStringsPtr &strings, QString EditorStrings::*field)
{
    return strings ? (*strings).*field : QString();
}

} // namespace

// ---- the speed pill ----

TransportValuePill::TransportValuePill(QWidget *parent, KitTime time)
    : QWidget(parent), m_hover(std::make_unique<AnimatedValue>(time.clock, time.timers, 0.0)),
      m_press(std::make_unique<AnimatedValue>(time.clock, time.timers, 0.0))
{
    installControlAccessibility();
    setFocusPolicy(Qt::TabFocus);
    setFixedHeight(pillHeight);
    m_tooltip = new HoverTooltip(this, time.clock, time.timers);
    m_tooltip->setPosition(VeskTooltipPosition::top);
    m_tooltip->setWait(std::chrono::milliseconds(250));
    connect(m_hover.get(), &AnimatedValue::valueChanged, this, [this] { update(); });
    connect(m_press.get(), &AnimatedValue::valueChanged, this, [this] { update(); });
}

TransportValuePill::~TransportValuePill() = default;

void TransportValuePill::setContent(QString label, QString tooltip, std::function<void()> onTap)
{
    // refresh() calls this on every position update, so the width is measured again only for a new
    // label.
    const bool resized = label != m_label;
    m_label = std::move(label);
    m_tooltipText = std::move(tooltip);
    m_onTap = std::move(onTap);
    m_tooltip->setContent(TooltipContent{m_tooltipText, std::nullopt, std::nullopt});
    if (resized)
        setFixedWidth(sizeHint().width());
    update();
}

QSize TransportValuePill::sizeHint() const
{
    const QFontMetricsF metrics(AppTextStyles::bodyMediumS().font());
    // Rounds up so that the label is not cut: a text 20.3 px wide plus 10 px on both sides is
    // 40.3, which becomes 41.
    return {int(std::ceil(metrics.horizontalAdvance(m_label) + 2 * transportPillPadding)), pillHeight};
}

// Hover and press fade separately, and only a flag that changed starts its fade, so repeated
// events do not restart one under way. With reduced motion the value jumps to its end.
void TransportValuePill::fadeTo(bool hovered, bool pressed)
{
    const auto go = [](AnimatedValue &v, bool on) {
        if (MotionPreference::reduceMotion())
            v.jumpTo(on ? 1.0 : 0.0);
        else
            v.animateTo(on ? 1.0 : 0.0, transportPillFade, Curve::easeOut);
    };
    if (hovered != m_hovered)
        go(*m_hover, hovered);
    if (pressed != m_pressed)
        go(*m_press, pressed);
    m_hovered = hovered;
    m_pressed = pressed;
}

void TransportValuePill::paintEvent(QPaintEvent *)
{
    const AppColorsExt set = AppColorsContext::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = box.height() / 2;
    QColor fill = set.surface2;
    const QColor hover = set.hoverElevation(set.surface2);
    // The tint has two layers: full hover gives the elevated surface colour, and a full press on
    // top gives the elevation of that colour. Part-way values blend, so a press begun in mid-hover
    // does not jump.
    fill = lerpColor(fill, hover, m_hover->value());
    fill = lerpColor(fill, set.hoverElevation(hover), m_press->value());
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(box, radius, radius);
    if (m_keyboardFocus)
        paintFocusRing(p, box, radius, set.brand);
    p.setFont(AppTextStyles::bodyMediumS().font());
    p.setPen(set.textPrimary);
    p.drawText(rect(), Qt::AlignCenter, m_label);
}

void TransportValuePill::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    fadeTo(true, m_pressed);
}

void TransportValuePill::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    // Leaving clears the press as well; a release arriving afterwards finds m_pressed false and
    // does nothing.
    fadeTo(false, false);
}

void TransportValuePill::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        fadeTo(m_hovered, true);
}

void TransportValuePill::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    // The pressed look is undone before press() runs, because the callback belongs to the owner
    // and may change or remove the pill. The release counts only inside the pill, so dragging off
    // cancels.
    fadeTo(m_hovered, false);
    if (rect().contains(event->position().toPoint()))
        press();
}

void TransportValuePill::keyPressEvent(QKeyEvent *event)
{
    if (!pressOnKey(event, [this] { press(); }))
        QWidget::keyPressEvent(event);
}

bool TransportValuePill::event(QEvent *event)
{
    followKeyboardFocus(this, event, m_keyboardFocus);
    return QWidget::event(event);
}

void TransportValuePill::press()
{
    // A copy is called because the tap can come back here: changeSpeed() leads to refresh(), whose
    // setContent() replaces m_onTap, possibly while it is being called.
    const auto onTap = m_onTap;
    if (onTap)
        onTap();
}

// ---- the player ----

VeskAudioPlayer::VeskAudioPlayer(VeskAudioPlayerConfig config, QWidget *parent, KitTime time)
    : QWidget(parent), m_config(std::move(config)), m_time(time)
{
    if (m_config.totalDuration)
        m_duration = *m_config.totalDuration;
    // The row comes first as refresh() writes to its widgets, and maybeStart() last, because
    // initializePlayer() runs at once up to its first real wait and may refresh the finished row.
    buildRow();
    listenTransition();
    listenBrowsedTime();
    m_browsedMs = m_config.browsedTimeMs ? m_config.browsedTimeMs->value() : std::nullopt;
    refresh();
    maybeStart();
}

VeskAudioPlayer::~VeskAudioPlayer()
{
    // Coroutines still waiting on the engine are not cancelled here; their guards make them stop
    // when they resume.
    disconnect(m_transitionListener);
    disconnect(m_browsedListener);
    m_positionTimer.reset();
    m_stateTimer.reset();
    // A throttled seek that has not fired is dropped.
    m_pendingSeekTimer.reset();
    closeTopicPicker();
}

void VeskAudioPlayer::setConfig(VeskAudioPlayerConfig config)
{
    const VeskAudioPlayerConfig previous = std::move(m_config);
    m_config = std::move(config);
    // A new notifier must be listened to and its value read at once, since only later changes are
    // signalled.
    if (previous.browsedTimeMs != m_config.browsedTimeMs) {
        listenBrowsedTime();
        m_browsedMs = m_config.browsedTimeMs ? m_config.browsedTimeMs->value() : std::nullopt;
    }
    // A duration that goes away keeps the last known one.
    if (m_config.totalDuration && m_config.totalDuration != previous.totalDuration)
        m_duration = *m_config.totalDuration;
    if (previous.trailing != m_config.trailing) {
        // The old widget is detached only while it still sits in this slot, as its owner may have
        // moved it elsewhere. From then on it has no parent to delete it.
        if (previous.trailing && previous.trailing->parentWidget() == m_trailingSlot)
            previous.trailing->setParent(nullptr);
        placeTrailing();
    }
    refresh();
    if (previous.transitionComplete != m_config.transitionComplete) {
        listenTransition();
        maybeStart();
    }
}

// ---- layout ----

void VeskAudioPlayer::buildRow()
{
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_row = new QWidget(this);
    m_row->setObjectName(QStringLiteral("transportRow"));
    outer->addWidget(m_row);
    auto *row = new QHBoxLayout(m_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // Buttons are made without icon, tooltip text or action; refresh() fills these in once the
    // engine has been read.
    const auto transportButton = [this](QWidget *parent, const char *name) {
        VeskIconButtonConfig c;
        c.size = VeskIconButtonSize::inlineSize;
        c.glyphSize = VeskIconSize::regular;
        c.tooltipPosition = VeskTooltipPosition::top;
        auto *b = new VeskIconButton(std::move(c), parent, m_time);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };

    auto *left = new QWidget(m_row);
    left->setObjectName(QStringLiteral("transportLeft"));
    auto *leftRow = new QHBoxLayout(left);
    leftRow->setContentsMargins(0, 0, 0, 0);
    leftRow->setSpacing(0);
    auto *group = new QWidget;
    auto *groupRow = new QHBoxLayout(group);
    // The 8 px gap to the speed pill is a margin inside the group, so it goes away together with
    // the group when there are no topics.
    groupRow->setContentsMargins(0, 0, 8, 0);
    groupRow->setSpacing(8);
    m_previousTopic = transportButton(group, "previousTopicButton");
    m_nextTopic = transportButton(group, "nextTopicButton");
    m_topicsButton = transportButton(group, "topicsButton");
    groupRow->addWidget(m_previousTopic);
    groupRow->addWidget(m_nextTopic);
    groupRow->addWidget(m_topicsButton);
    m_topicGroup = new OnboardingTarget(m_config.topicsOnboardingId, group, left);
    m_topicGroup->setObjectName(QStringLiteral("topicControls"));
    leftRow->addWidget(m_topicGroup);
    m_speedPill = new TransportValuePill(left, m_time);
    m_speedPill->setObjectName(QStringLiteral("speedPill"));
    leftRow->addWidget(m_speedPill, 0, Qt::AlignVCenter);
    leftRow->addStretch(1);
    m_skipBack = transportButton(left, "skipBackButton");
    leftRow->addWidget(m_skipBack);
    leftRow->addSpacing(4);
    // The left and right halves have the same stretch, which keeps the play button in the middle
    // as long as neither half needs more than its share.
    row->addWidget(left, 1);

    m_play = transportButton(m_row, "playButton");
    row->addWidget(m_play);

    auto *right = new QWidget(m_row);
    right->setObjectName(QStringLiteral("transportRight"));
    auto *rightRow = new QHBoxLayout(right);
    rightRow->setContentsMargins(0, 0, 0, 0);
    rightRow->setSpacing(0);
    rightRow->addSpacing(4);
    m_skipForward = transportButton(right, "skipForwardButton");
    rightRow->addWidget(m_skipForward);
    rightRow->addSpacing(8);
    m_counter = new TimelineTimeCounter(right);
    m_counter->setObjectName(QStringLiteral("timeCounter"));
    rightRow->addWidget(m_counter, 0, Qt::AlignVCenter);
    rightRow->addStretch(1);
    m_trailingSlot = new QWidget(right);
    m_trailingSlot->setObjectName(QStringLiteral("transportTrailing"));
    auto *slot = new QHBoxLayout(m_trailingSlot);
    slot->setContentsMargins(0, 0, 0, 0);
    rightRow->addWidget(m_trailingSlot);
    row->addWidget(right, 1);
    placeTrailing();
}

void VeskAudioPlayer::placeTrailing()
{
    // Does nothing for no widget or for one already placed. show() is needed because setParent()
    // hides a widget.
    if (m_config.trailing && m_config.trailing->parentWidget() != m_trailingSlot) {
        m_config.trailing->setParent(m_trailingSlot);
        m_trailingSlot->layout()->addWidget(m_config.trailing);
        m_config.trailing->show();
    }
}

void VeskAudioPlayer::refresh()
{
    // Before the first engine read the transport is an empty strip.
    m_row->setVisible(m_initialized);
    if (!m_initialized) {
        setFixedHeight(emptyStripHeight);
        return;
    }
    // Undoes the fixed height of the empty strip, which would otherwise keep the filled row
    // squeezed to it.
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);

    const EditorStringsPtr &s = m_config.strings;
    const bool running = isRunning();
    const LiveGuard guard(this);
    const auto setButton = [](VeskIconButton *b, QString icon, QString tooltip, std::optional<VeskShortcut> shortcut,
                              std::function<void()> onPressed) {
        // Edits a copy of the button's present config so that the size, glyph size and tooltip
        // place set in buildRow() survive.
        VeskIconButtonConfig c = b->config();
        c.icon = std::move(icon);
        c.tooltip = std::move(tooltip);
        c.shortcut = std::move(shortcut);
        c.onPressed = std::move(onPressed);
        b->setConfig(std::move(c));
    };
    setButton(m_skipBack, QStringLiteral("assets/icons/icon_skip_back_fill.svg"),
              playerText(s, &EditorStrings::skipBackLabel), std::nullopt, [this] { rewind(); });
    setButton(m_play,
              running ? QStringLiteral("assets/icons/icon_pause.svg") : QStringLiteral("assets/icons/icon_play_bold.svg"),
              playerText(s, running ? &EditorStrings::pauseLabel : &EditorStrings::playLabel),
              VeskShortcut{QStringLiteral("Space")}, [this] { onPlayPause(); });
    setButton(m_skipForward, QStringLiteral("assets/icons/icon_skip_forward_fill.svg"),
              playerText(s, &EditorStrings::skipForwardLabel), std::nullopt, [this] { fastForward(); });
    m_speedPill->setContent(speedLabel(m_speed), playerText(s, &EditorStrings::playbackSpeedLabel),
                            [this] { changeSpeed(); });
    m_counter->setTimes(m_position, m_duration);

    const QList<EditorTopic> &topics = m_config.topics;
    m_topicGroup->setVisible(!topics.isEmpty());
    if (!topics.isEmpty()) {
        // A null action marks an end of the list. With three topics, index 0 offers only next, 1
        // offers both, and 2 offers only previous.
        const int i = currentTopicIndex();
        setButton(m_previousTopic, QStringLiteral("assets/icons/icon_chevron_double_left.svg"),
                  playerText(s, &EditorStrings::previousTopicLabel), VeskShortcut{QStringLiteral("Alt+↑")},
                  i >= 1 ? std::function<void()>([this] { goToPreviousTopic(); }) : nullptr);
        setButton(m_nextTopic, QStringLiteral("assets/icons/icon_chevron_double_right.svg"),
                  playerText(s, &EditorStrings::nextTopicLabel), VeskShortcut{QStringLiteral("Alt+↓")},
                  i < topics.size() - 1 ? std::function<void()>([this] { goToNextTopic(); }) : nullptr);
        setButton(m_topicsButton, QStringLiteral("assets/icons/icon_bookmark.svg"),
                  playerText(s, &EditorStrings::topicsLabel), std::nullopt, [this] { toggleTopicPicker(); });
    }
}

// ---- start-up and polls ----

void VeskAudioPlayer::listenTransition()
{
    disconnect(m_transitionListener);
    if (m_config.transitionComplete)
        m_transitionListener =
            connect(m_config.transitionComplete, &ChangeNotifier::changed, this, [this] { maybeStart(); });
}

void VeskAudioPlayer::listenBrowsedTime()
{
    disconnect(m_browsedListener);
    if (m_config.browsedTimeMs)
        m_browsedListener = connect(m_config.browsedTimeMs, &ChangeNotifier::changed, this, [this] {
            const std::optional<qint64> value =
                m_config.browsedTimeMs ? m_config.browsedTimeMs->value() : std::optional<qint64>();
            if (value != m_browsedMs) {
                m_browsedMs = value;
                refresh();
            }
        });
}

void VeskAudioPlayer::maybeStart()
{
    // Without a transition notifier the player starts at once, otherwise on the first true value.
    // m_started lets this be called from the constructor, the notifier and setConfig() and still
    // start only once.
    const bool canStart = !m_config.transitionComplete || m_config.transitionComplete->value();
    if (!canStart || m_started)
        return;
    m_started = true;
    initializePlayer();
    startStateCheckPolling();
}

QCoro::Task<void> VeskAudioPlayer::initializePlayer()
{
    const LiveGuard guard(this);
    const EditorEngineHandlePtr handle = m_config.handle;
    if (!handle)
        co_return;
    // What is needed from the widget is copied before the first wait, since the members are not to
    // be touched again until the guard is checked after the last one.
    const std::optional<double> given = m_config.totalDuration;
    const double speed = m_speed;
    double duration = 0, position = 0;
    bool playing = false, paused = false;
    try {
        duration = given ? *given : co_await handle->getTotalDuration();
        position = co_await handle->getPlaybackPosition();
        std::tie(playing, paused) = co_await handle->getPlaybackState();
    } catch (...) {
        // Without these reads there is nothing to show: m_initialized stays false and the strip
        // stays empty. A failure to set the speed below is only logged, and the transport still
        // appears.
        playerWarning("init");
        co_return;
    }
    try {
        co_await handle->setPlaybackSpeed(speed);
    } catch (...) {
        AppLogger::warning(QStringLiteral("VeskAudioPlayer: initial speed sync failed"), std::current_exception());
    }
    if (!guard)
        co_return;
    m_duration = duration;
    m_position = position;
    m_isPlaying = playing;
    m_isPaused = paused;
    m_initialized = true;
    refresh();
    // A recording opened again while the engine still holds it starts where
    // its playhead stayed: the view above starts at 0 and follows only what
    // is reported, so the timeline and the page learn the place too.
    if (position != 0) {
        report(PositionReport{position, std::nullopt, false, std::nullopt});
        if (!guard)
            co_return;
    }
    notifyPlayingStateIfChanged();
    if (guard && isRunning())
        startPositionPolling();
}

void VeskAudioPlayer::startStateCheckPolling()
{
    dropTimer(m_stateTimer);
    m_stateTimer = m_time.timers.periodic(stateInterval, [this] { checkPlaybackState(); });
}

// Notices playback that was started or stopped without this row, which the position poll can miss
// because it ends when nothing runs. If playback is found running, the position poll is started
// again.
QCoro::Task<void> VeskAudioPlayer::checkPlaybackState()
{
    const LiveGuard guard(this);
    const EditorEngineHandlePtr handle = m_config.handle;
    if (!handle)
        co_return;
    try {
        const auto [playing, paused] = co_await handle->getPlaybackState();
        if (!guard)
            co_return;
        m_isPlaying = playing;
        m_isPaused = paused;
        refresh();
        notifyPlayingStateIfChanged();
        if (guard && isRunning())
            startPositionPolling();
    } catch (...) {
        playerWarning("state check");
    }
}

void VeskAudioPlayer::startPositionPolling()
{
    // Replacing the timer leaves one poll however often this is called; the state check calls it
    // each time it finds playback running.
    dropTimer(m_positionTimer);
    m_positionTimer = m_time.timers.periodic(positionInterval, [this] { updatePosition(); });
}

void VeskAudioPlayer::stopPositionPolling()
{
    dropTimer(m_positionTimer);
}

// The read after play or pause passes true to skip the first test, so it is not held back by a
// poll still waiting for its answer.
QCoro::Task<void> VeskAudioPlayer::updatePosition(bool fromPlayPause)
{
    // One poll read at a time: a slow engine answers one tick before the
    // next is asked, so answers cannot overtake each other.
    if (!fromPlayPause && m_pollReadOut)
        co_return;
    const LiveGuard guard(this);
    const EditorEngineHandlePtr handle = m_config.handle;
    if (!handle)
        co_return;
    // Both numbers are taken before the wait. The generation shows whether a seek came between,
    // and the request number orders the reads. If request 5 from play/pause answers before poll 4,
    // then 4 > 5 fails and the older answer is not shown.
    const int generation = m_seekGeneration;
    const quint64 request = ++m_snapshotRequests;
    if (!fromPlayPause)
        m_pollReadOut = true;
    try {
        engine::PlaybackSnapshot snapshot;
        try {
            snapshot = co_await handle->playbackSnapshot();
        } catch (...) {
            // The flag has to be cleared on failure too, or no later poll would get past the test
            // at the top.
            if (guard && !fromPlayPause)
                m_pollReadOut = false;
            throw;
        }
        if (!guard)
            co_return;
        if (!fromPlayPause)
            m_pollReadOut = false;
        // A read that straddles a seek, one older than a read already shown,
        // or one taken while a seek is still on its way to the engine shows
        // a place the playhead has left: it is dropped whole.
        const bool current = generation == m_seekGeneration && request > m_snapshotApplied && m_engineSeeksOut == 0 &&
                             !m_pendingSeekTarget;
        if (current) {
            m_snapshotApplied = request;
            // With an unknown length of 0 the clamp would pin every position to 0, so it is used
            // only for a positive duration.
            m_position = m_duration > 0 ? std::clamp(snapshot.positionSeconds, 0.0, m_duration)
                                        : snapshot.positionSeconds;
            m_isPlaying = snapshot.isPlaying;
            m_isPaused = snapshot.isPaused;
            refresh();
            report(PositionReport{snapshot.positionSeconds, playerStateIndex(snapshot.currentUnitIndex), false,
                                  snapshot.videoSourcePosition});
            if (!guard)
                co_return;
        }
        notifyPlayingStateIfChanged();
        if (!guard || request != m_snapshotRequests)
            co_return; // a newer read decides about the poll
        const std::optional<SelectionSeconds> selection = selectionRangeSec();
        // Playback is stopped at the end of the selection here. The tolerance lets a poll that
        // lands just short of the end count as having reached it, instead of playing on past it
        // until the next tick.
        if (selection && isRunning() && m_position >= selection->end - endToleranceSeconds) {
            co_await handle->pauseAudio();
            if (guard)
                stopPositionPolling();
        } else if (!isRunning()) {
            stopPositionPolling();
        }
    } catch (...) {
        playerWarning("position update");
    }
}

void VeskAudioPlayer::notifyPlayingStateIfChanged()
{
    const bool playing = isRunning();
    if (m_lastReportedPlaying == playing)
        return;
    // Stored before the callback runs, so a callback that leads back here does not report the same
    // state twice.
    m_lastReportedPlaying = playing;
    if (const auto onPlaying = m_config.onPlayingChanged)
        onPlaying(playing);
}

void VeskAudioPlayer::report(const PositionReport &report)
{
    if (const auto onPosition = m_config.onPositionChanged)
        onPosition(report);
}

// ---- seeking ----

std::optional<VeskAudioPlayer::SelectionSeconds> VeskAudioPlayer::selectionRangeSec() const
{
    if (!m_config.selectionRange || !m_config.selectionRange->value())
        return std::nullopt;
    const SelectionRangeMs range = *m_config.selectionRange->value();
    // A selection of 2000 to 5000 ms becomes 2.0 to 5.0 s. An empty or reversed one counts as
    // none, so callers can rely on start < end, which std::clamp needs in the skips.
    const double start = range.startMs / 1000.0, end = range.endMs / 1000.0;
    if (!(start < end))
        return std::nullopt;
    return SelectionSeconds{start, end};
}

QCoro::Task<void> VeskAudioPlayer::seekTo(double seconds, bool reportStateIndex)
{
    return onSeek(seconds, false, reportStateIndex);
}

QCoro::Task<void> VeskAudioPlayer::onSeek(double value, bool immediate, bool reportStateIndex)
{
    const LiveGuard guard(this);
    const EditorEngineHandlePtr handle = m_config.handle;
    if (!handle)
        co_return;
    try {
        if (m_duration > 0)
            value = std::clamp(value, 0.0, m_duration);
        // Makes position reads already asked for out of date. Together with m_engineSeeksOut and
        // the second increment after the seek, it covers reads that end before, during or after
        // the engine's move.
        ++m_seekGeneration;
        m_browsedMs.reset();
        // A stopped player or a topic jump seeks at once and drops a throttled target that is now
        // out of date. While playing, repeated seeks only replace m_pendingSeekTarget; the timer
        // is not restarted, so the engine gets the newest target once per throttle period instead
        // of every step.
        if (!isRunning() || immediate) {
            dropTimer(m_pendingSeekTimer);
            m_pendingSeekTarget.reset();
            ++m_engineSeeksOut;
            try {
                co_await handle->seekAudio(value);
            } catch (...) {
                // The counter must go down on failure as well, otherwise updatePosition() would
                // drop every read from then on.
                if (guard)
                    --m_engineSeeksOut;
                throw;
            }
            if (!guard)
                co_return;
            --m_engineSeeksOut;
            // Reads asked before the engine moved are of the old place.
            ++m_seekGeneration;
        } else {
            m_pendingSeekTarget = value;
            if (!m_pendingSeekTimer)
                m_pendingSeekTimer = m_time.timers.singleShot(seekThrottle, [this] { flushPendingSeek(); });
        }
        std::optional<qint64> stateIndex;
        if (reportStateIndex) {
            const std::optional<uint64_t> index = co_await handle->getUnitIndexAtPosition(value);
            if (!guard)
                co_return;
            stateIndex = playerStateIndex(index);
        }
        std::optional<engine::VideoSourcePosition> video;
        try {
            video = co_await handle->resolveVideoPosition(value);
        } catch (...) {
            video.reset();
        }
        if (!guard)
            co_return;
        m_position = value;
        refresh();
        report(PositionReport{value, stateIndex, true, video});
    } catch (...) {
        playerWarning("seek");
    }
}

QCoro::Task<void> VeskAudioPlayer::flushPendingSeek()
{
    // The timer and the target are cleared before waiting, so a seek made meanwhile can queue its
    // own.
    dropTimer(m_pendingSeekTimer);
    const std::optional<double> target = std::exchange(m_pendingSeekTarget, std::nullopt);
    const EditorEngineHandlePtr handle = m_config.handle;
    if (!target || !handle)
        co_return;
    const LiveGuard guard(this);
    ++m_engineSeeksOut;
    try {
        co_await handle->seekAudio(*target);
    } catch (...) {
        AppLogger::warning(QStringLiteral("VeskAudioPlayer: throttled seek failed"), std::current_exception());
    }
    if (!guard)
        co_return;
    --m_engineSeeksOut;
    ++m_seekGeneration;
}

QCoro::Task<void> VeskAudioPlayer::rewind()
{
    double lo = 0, hi = std::max(0.0, m_duration);
    const std::optional<SelectionSeconds> selection = selectionRangeSec();
    // Only a playhead inside the selection is held to it. In a selection of 2.0 to 5.0 s, a skip
    // back from 3.0 cannot pass 2.0; from 8.0 the whole recording is the range.
    if (selection && selection->start <= m_position && m_position < selection->end) {
        lo = selection->start;
        hi = selection->end;
    }
    co_await onSeek(std::clamp(m_position - skipSeconds, lo, hi), false, true);
}

QCoro::Task<void> VeskAudioPlayer::fastForward()
{
    double lo = 0, hi = std::max(0.0, m_duration);
    if (const std::optional<SelectionSeconds> selection = selectionRangeSec()) {
        lo = selection->start;
        hi = selection->end;
    }
    co_await onSeek(std::clamp(m_position + skipSeconds, lo, hi), false, true);
}

// ---- play, pause and speed ----

QCoro::Task<void> VeskAudioPlayer::togglePlayback()
{
    return onPlayPause();
}

QCoro::Task<void> VeskAudioPlayer::onPlayPause()
{
    // A second press while the first still waits for the engine would decide
    // from flags the first is about to change: it is not taken.
    if (m_playPauseRunning)
        co_return;
    const LiveGuard guard(this);
    const EditorEngineHandlePtr handle = m_config.handle;
    if (!handle)
        co_return;
    m_playPauseRunning = true;
    try {
        const bool atEnd = m_duration > 0 && m_position >= m_duration - endToleranceSeconds;
        if (!isRunning()) {
            double target = m_position;
            const std::optional<SelectionSeconds> selection = selectionRangeSec();
            // A selection takes precedence over the end-of-recording rule: play from outside it,
            // or from its last moments, begins at its start. Without a selection, play at the end
            // begins at 0.
            if (selection && (m_position < selection->start || m_position >= selection->end - endToleranceSeconds)) {
                target = selection->start;
                m_position = target;
                refresh();
            } else if (atEnd) {
                target = 0;
                m_position = 0;
                refresh();
            }
            // The engine is moved before it plays, so the old place is never heard.
            co_await handle->seekAudio(target);
            if (!guard)
                co_return;
            co_await handle->playAudio();
            if (!guard)
                co_return;
            startPositionPolling();
        } else {
            co_await handle->pauseAudio();
            if (!guard)
                co_return;
            stopPositionPolling();
        }
        // After a pause the position poll has just been stopped, so this read is what updates the
        // icon and tells the host at once.
        co_await updatePosition(true);
    } catch (...) {
        playerWarning("play/pause");
    }
    if (guard)
        m_playPauseRunning = false;
}

double VeskAudioPlayer::nextSpeed(double speed)
{
    // The cycle is 1, 1.5, 2, 0.5 and back to 1; any other speed also returns to 1. These values
    // are exact in binary, so == works on them.
    if (speed == 1.0)
        return 1.5;
    if (speed == 1.5)
        return 2.0;
    if (speed == 2.0)
        return 0.5;
    return 1.0;
}

QString VeskAudioPlayer::speedLabel(double speed)
{
    // 2.0 gives "2x" and 1.5 gives "1.5x".
    if (speed == std::floor(speed))
        return QString::number(qint64(speed)) + QLatin1Char('x');
    return QString::number(speed, 'g', QLocale::FloatingPointShortest) + QLatin1Char('x');
}

QCoro::Task<void> VeskAudioPlayer::changeSpeed()
{
    const LiveGuard guard(this);
    const EditorEngineHandlePtr handle = m_config.handle;
    if (!handle)
        co_return;
    const double next = nextSpeed(m_speed);
    try {
        co_await handle->setPlaybackSpeed(next);
    } catch (...) {
        playerWarning("speed change");
        co_return;
    }
    if (!guard)
        co_return;
    // m_speed changes only after the engine took the new speed, so a failed call leaves the label
    // and the cycle where they were.
    m_speed = next;
    refresh();
}

// ---- topics ----

int VeskAudioPlayer::topicIndexAt(const QList<EditorTopic> &topics, qint64 referenceMs)
{
    // Needs the topics sorted by start. With starts at 0, 60000 and 120000, a reference of 75000
    // gives index 1. A reference before the first start, or an empty list, gives 0.
    for (int i = int(topics.size()) - 1; i >= 0; --i)
        if (topics[i].startMs <= referenceMs)
            return i;
    return 0;
}

int VeskAudioPlayer::currentTopicIndex() const
{
    // The playhead is rounded to whole milliseconds, since 1001 ms turned into seconds and back
    // can fall a hair short, and cutting it off would pick the previous topic.
    qint64 reference;
    // A topic still being travelled to counts as the current one, so quick presses add up: from
    // topic 2, three presses of next aim at 3, 4 and 5 even though the playhead has not moved yet.
    if (m_queuedTopic)
        reference = m_queuedTopic->startMs;
    else if (m_navigationTargetMs)
        reference = *m_navigationTargetMs;
    else if (m_browsedMs)
        reference = *m_browsedMs;
    else
        reference = qint64(roundHalfAwayFromZero(m_position * 1000.0));
    return topicIndexAt(m_config.topics, reference);
}

QCoro::Task<void> VeskAudioPlayer::goToNextTopic()
{
    const QList<EditorTopic> topics = m_config.topics;
    const int i = currentTopicIndex();
    if (i < topics.size() - 1)
        co_await navigateToTopic(topics[i + 1]);
}

QCoro::Task<void> VeskAudioPlayer::goToPreviousTopic()
{
    const QList<EditorTopic> topics = m_config.topics;
    const int i = currentTopicIndex();
    if (i > 0 && i < topics.size())
        co_await navigateToTopic(topics[i - 1]);
}

QCoro::Task<void> VeskAudioPlayer::navigateToTopic(EditorTopic topic)
{
    if (m_navigatingTopic) {
        // Only one request waits, and a newer one takes its place: if topic 4 is queued and 5 is
        // asked for, 4 is skipped. refresh() updates the topic buttons for the new aim.
        m_queuedTopic = std::move(topic);
        refresh();
        co_return;
    }
    const LiveGuard guard(this);
    m_navigatingTopic = true;
    std::optional<EditorTopic> next = std::move(topic);
    try {
        while (next) {
            const EditorTopic current = std::move(*next);
            m_navigationTargetMs = current.startMs;
            co_await onSeek(current.startMs / 1000.0, true, true);
            if (!guard)
                co_return;
            if (const auto onTopic = m_config.onTopicNavigated)
                onTopic(current);
            if (!guard)
                co_return;
            next = std::exchange(m_queuedTopic, std::nullopt);
        }
    } catch (...) {
        // Clearing the flag on failure keeps later jumps from being queued with nothing left to
        // run them.
        if (guard) {
            m_navigationTargetMs.reset();
            m_queuedTopic.reset();
            m_navigatingTopic = false;
            refresh();
        }
        throw;
    }
    m_navigationTargetMs.reset();
    m_navigatingTopic = false;
    refresh();
}

void VeskAudioPlayer::toggleTopicPicker()
{
    if (m_topicPopover) {
        closeTopicPicker();
        return;
    }
    if (!m_topicsButton->isVisible() || m_topicsButton->size().isEmpty())
        return;
    TopicSearchListConfig c;
    c.topics = m_config.topics;
    c.currentIndex = currentTopicIndex();
    c.formatTime = [](int ms) { return TimeFormatUtils::formatAudioTime(ms / 1000.0); };
    c.onSelected = [this](const EditorTopic &topic) {
        closeTopicPicker();
        navigateToTopic(topic);
    };
    c.onPreviewSelected = [this](const TopicPreviewSegment &line) {
        closeTopicPicker();
        navigateToPreviewSegment(line);
    };
    c.width = topicPickerWidth;
    auto *list = new TopicSearchList(std::move(c), nullptr, m_time);
    list->setObjectName(QStringLiteral("topicSearchList"));
    PickerPopoverConfig popover;
    popover.anchorAlignment = PopoverAnchor::topCenter;
    popover.offset = QPointF(0, -8);
    popover.minWidth = topicPickerWidth;
    popover.maxWidth = topicPickerWidth;
    popover.useTapRegionDismiss = false;
    // Keyboard users land in the list; the focus comes back when it closes.
    popover.takesFocus = true;
    const LiveGuard guard(this);
    // The popover can close by itself; this callback then clears m_topicPopover, so the next press
    // opens a new one instead of touching a deleted object. The guard covers a player that is gone
    // first.
    popover.onClosed = [guard] {
        if (guard)
            guard->m_topicPopover = nullptr;
    };
    auto *picker = new PickerPopover(this, list, PopoverTarget::of(m_topicsButton), std::move(popover));
    picker->setDeleteWhenClosed(true);
    m_topicPopover = picker;
    picker->show();
}

void VeskAudioPlayer::closeTopicPicker()
{
    // The pointer is cleared before dismiss(), so that onClosed or a second call finds nothing
    // left to close.
    if (PickerPopover *picker = std::exchange(m_topicPopover, nullptr))
        picker->dismiss();
}

void VeskAudioPlayer::navigateToPreviewSegment(const TopicPreviewSegment &line)
{
    // Wraps the chosen line in a topic so that it goes through the same queue as a topic jump;
    // onTopicNavigated then receives this made-up topic with the speaker's name as title.
    EditorTopic topic;
    topic.startMs = line.startMs;
    topic.title = line.speakerName;
    topic.startSegmentIndex = line.segmentIndex;
    topic.charOffset = line.charOffset;
    navigateToTopic(std::move(topic));
}

} // namespace corvane::ui
