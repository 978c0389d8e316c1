/*
 * Runs a small playback bar with a play button and a clock. A command updates the bar's own
 * playing flag or position, starts the engine call without waiting for it, redraws through refresh
 * and then tells the application's callback. Topic steps go through seekTo, so the position is
 * reported before the topic. Without an engine handle the commands still change the bar and call
 * back.
 */
#include "editor_ui/editor/editor_transport.h"

#include "corvane/app_logger.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/vesk_button.h"

#include <QHBoxLayout>

#include <cmath>

namespace corvane::ui {

namespace {

QString transportClockText(double seconds)
{
    // Minutes are not split into hours: 125.7 gives 2:05 and 3725 gives 62:05. A negative time
    // shows 0:00.
    const int whole = int(std::max(0.0, std::floor(seconds)));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

// Callers drop the returned task, so an exception has to be caught here or it would go unnoticed.
QCoro::Task<void> transportCall(QCoro::Task<void> call, const char *what)
{
    try {
        co_await std::move(call);
    } catch (...) {
        AppLogger::warning(QString::fromLatin1(what), std::current_exception());
    }
}

} // namespace

EditorTransportBar::EditorTransportBar(EditorTransportConfig config, QWidget *parent, KitTime time)
    : QWidget(parent), m_config(std::move(config)), m_time(time)
{
    setFixedHeight(barHeight);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    m_play = new VeskButton({}, this, m_time);
    m_play->setObjectName(QStringLiteral("playButton"));
    row->addWidget(m_play);
    m_clockText = new KitText(
        QString(), [](const AppColorsExt &set) { return AppTextStyles::bodyMediumS(set.textSecondary); },
        KitText::Mode::singleLine, Qt::AlignLeft | Qt::AlignVCenter, this);
    row->addWidget(m_clockText, 1);
    refresh();
}

EditorTransportBar::~EditorTransportBar()
{
    *m_alive = false;
}

void EditorTransportBar::setConfig(EditorTransportConfig config)
{
    m_config = std::move(config);
    refresh();
}

void EditorTransportBar::refresh()
{
    VeskButtonConfig play;
    const EditorStrings *strings = m_config.strings.get();
    play.label = strings ? (m_playing ? strings->pauseLabel : strings->playLabel) : QString();
    play.size = ButtonSize::small;
    play.variant = ButtonVariant::secondary;
    play.onPressed = [this] { togglePlayback(); };
    m_play->setConfig(play);
    static_cast<KitText *>(m_clockText)
        ->setText(transportClockText(m_position) + QStringLiteral(" / ") +
                  transportClockText(m_config.totalDurationSeconds.value_or(0)));
}

void EditorTransportBar::togglePlayback()
{
    m_playing = !m_playing;
    if (m_config.handle)
        transportCall(m_playing ? m_config.handle->playAudio() : m_config.handle->pauseAudio(), "Playback toggle failed");
    refresh();
    // The callback is copied because it may call setConfig, which would replace the function while
    // it runs.
    if (const auto onPlaying = m_config.onPlaying)
        onPlaying(m_playing);
}

void EditorTransportBar::seekTo(double seconds, bool reportStateIndex)
{
    Q_UNUSED(reportStateIndex);
    m_position = std::max(0.0, seconds);
    if (m_config.handle)
        transportCall(m_config.handle->seekAudio(m_position), "Seek failed");
    refresh();
    if (const auto onPosition = m_config.onPosition)
        onPosition(PositionReport{m_position, std::nullopt, true, std::nullopt});
}

void EditorTransportBar::goToTopic(int direction)
{
    const QList<EditorTopic> &topics = m_config.topics;
    const double nowMs = m_position * 1000.0;
    // A copy, since the callback that seekTo runs may replace the configuration and its topics
    // before onTopic is called.
    std::optional<EditorTopic> target;
    // The nearest start in the wanted direction wins, so the list need not be sorted. The 1 ms
    // margin skips the topic the playhead stands on: with starts 0, 5000 and 9000 at 5.0 s, next
    // gives 9000 and previous gives 0.
    for (const EditorTopic &topic : topics) {
        if (direction > 0 && topic.startMs > nowMs + 1 && (!target || topic.startMs < target->startMs))
            target = topic;
        if (direction < 0 && topic.startMs < nowMs - 1 && (!target || topic.startMs > target->startMs))
            target = topic;
    }
    if (!target)
        return;
    seekTo(target->startMs / 1000.0);
    if (const auto onTopic = m_config.onTopic)
        onTopic(*target);
}

void EditorTransportBar::goToNextTopic()
{
    goToTopic(1);
}

void EditorTransportBar::goToPreviousTopic()
{
    goToTopic(-1);
}

} // namespace corvane::ui
