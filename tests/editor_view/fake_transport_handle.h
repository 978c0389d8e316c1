/*
 * Lets a playback test decide when each engine reply arrives and whether it fails. The transport
 * calls log themselves and then pass through gate(), which suspends while the operation's name is
 * in held and throws when it is in failing. Commands change the state only after the gate, so a
 * held or failed one leaves it as it was. A test fills those sets first, makes its calls, and
 * frees them one at a time with release(). Unit lookups pass the gate without being logged, and
 * the timeline, clip and waveform reads answer at once with nothing.
 */
#pragma once

// An engine handle for the transport alone: a transport that moves only when
// the test says, every call noted, and any operation held until released so
// that replies can arrive late and out of order.

#include "editor_ui/engine/editor_engine_handle.h"
#include "editor_ui/runtime/completion.h"

#include <QStringList>

#include <deque>
#include <memory>
#include <set>
#include <stdexcept>

namespace corvane::testing {

class FakeTransportHandle final : public ui::EditorEngineHandle {
public:
    QStringList calls;
    double position = 0;
    double duration = 120;
    double speed = 1;
    bool playing = false;
    bool paused = false;
    // Taking a name out affects later calls only; one already waiting still needs release().
    std::set<QString> held;     // operations that wait for release()
    std::set<QString> failing;  // operations that throw

    // Lets the oldest held call of `op` go on.
    bool release(const QString &op)
    {
        for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
            if (it->first != op)
                continue;
            // The gate is copied and its entry erased before it completes. If completing resumes
            // the caller at once, that caller may queue a new wait, which would invalidate the
            // iterator.
            auto gate = it->second;
            m_waiting.erase(it);
            gate->complete(QVariant());
            return true;
        }
        return false;
    }
    int waiting(const QString &op) const
    {
        int n = 0;
        for (const auto &w : m_waiting)
            n += w.first == op;
        return n;
    }
    // Matches by prefix because entries carry arguments: "seek" counts both "seek 5" and "seek
    // 12.5", while "p" would mix play, pause and position.
    int count(const QString &prefix) const
    {
        int n = 0;
        for (const QString &c : calls)
            n += c.startsWith(prefix);
        return n;
    }
    QStringList seeks() const { return calls.filter(QStringLiteral("seek ")); }

    QCoro::Task<void> playAudio() override
    {
        calls << QStringLiteral("play");
        co_await gate(QStringLiteral("play"));
        playing = true;
        paused = false;
    }
    QCoro::Task<void> pauseAudio() override
    {
        calls << QStringLiteral("pause");
        co_await gate(QStringLiteral("pause"));
        // playing stays true, so a paused transport reports both flags; only a later play clears
        // paused.
        paused = true;
    }
    QCoro::Task<void> seekAudio(double seconds) override
    {
        calls << QStringLiteral("seek %1").arg(seconds);
        co_await gate(QStringLiteral("seek"));
        position = seconds;
    }
    QCoro::Task<void> setPlaybackSpeed(double value) override
    {
        calls << QStringLiteral("speed %1").arg(value);
        co_await gate(QStringLiteral("speed"));
        speed = value;
    }
    QCoro::Task<engine::PlaybackFlags> getPlaybackState() override
    {
        calls << QStringLiteral("state");
        co_await gate(QStringLiteral("state"));
        co_return engine::PlaybackFlags{playing, paused};
    }
    QCoro::Task<double> getPlaybackPosition() override
    {
        calls << QStringLiteral("position");
        co_await gate(QStringLiteral("position"));
        co_return position;
    }
    // The reply describes the transport as it was when asked.
    QCoro::Task<engine::PlaybackSnapshot> playbackSnapshot() override
    {
        calls << QStringLiteral("snapshot");
        // Filled before the gate, unlike the state, position and duration reads, which look after
        // it. If the position goes from 10 to 20 during the hold, the snapshot still says 10 and
        // getPlaybackPosition() says 20.
        engine::PlaybackSnapshot s;
        s.positionSeconds = position;
        s.isPlaying = playing;
        s.isPaused = paused;
        s.currentUnitIndex = uint64_t(position * 10);
        co_await gate(QStringLiteral("snapshot"));
        co_return s;
    }
    QCoro::Task<double> getTotalDuration() override
    {
        calls << QStringLiteral("duration");
        co_await gate(QStringLiteral("duration"));
        co_return duration;
    }
    QCoro::Task<std::optional<uint64_t>> getUnitIndexAtPosition(double seconds) override
    {
        co_await gate(QStringLiteral("unit"));
        co_return uint64_t(seconds * 10);
    }
    QCoro::Task<std::optional<engine::VideoSourcePosition>> resolveVideoPosition(double) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<std::vector<engine::ApiTimelineSegment>> getPlayerTimeline() override { co_return {}; }
    QCoro::Task<std::vector<engine::ApiWaveformBucket>> getWaveformForTimelineRange(double, double, uint32_t) override
    {
        co_return {};
    }
    QCoro::Task<std::vector<engine::StemWindow>> getStemCoveredRanges() override { co_return {}; }
    QCoro::Task<std::vector<engine::ApiSeparatedMusicClip>> getMusicClips() override { co_return {}; }
    QCoro::Task<std::vector<engine::ApiBackgroundClip>> getBackgroundMusicClips() override { co_return {}; }
    QCoro::Task<std::vector<engine::ApiBackgroundNoiseClip>> getBackgroundNoiseClips() override { co_return {}; }
    QCoro::Task<double> getMusicDetectionProgress() override { co_return 1.0; }
    QCoro::Task<std::vector<engine::ApiWaveformBucket>> getSeparatedMusicWaveformForClip(QString, uint32_t) override
    {
        co_return {};
    }
    QCoro::Task<std::vector<engine::ApiWaveformBucket>> getBackgroundMusicWaveformForClip(QString, uint32_t) override
    {
        co_return {};
    }
    QCoro::Task<std::vector<engine::ApiWaveformBucket>> getBackgroundNoiseWaveformForClip(QString, uint32_t) override
    {
        co_return {};
    }
    QCoro::Task<void> setSpeakerSpatialLive(QString, double) override { co_return; }

private:
    // The name is taken by value so that the coroutine owns it across the suspension.
    QCoro::Task<void> gate(QString op)
    {
        if (held.count(op)) {
            auto waiter = std::make_shared<ui::Completion>();
            m_waiting.emplace_back(op, waiter);
            co_await waiter->wait();
        }
        // Checked after the wait, so a test can make a call fail while it is already held.
        if (failing.count(op))
            throw std::runtime_error((op + QStringLiteral(" failed in the engine")).toStdString());
    }

    std::deque<std::pair<QString, std::shared_ptr<ui::Completion>>> m_waiting;
};

} // namespace corvane::testing
