// Master and speaker gains, spatial placement and the speaker meters.

#include "app/state/audio_settings_cubit.h"
#include "processing_fixture.h"
#include "app/state/recording/session_mix.h"
#include "app/state/recording/session_saving.h"

namespace corvane::testing {
namespace {

using Mix = ProcessingTest;

// Takes the first group that has a non-empty speaker id, and falls back to "S1" if none has, so
// callers always get a usable id.
QString firstSpeaker(const engine::VeskEditorHandlePtr &handle)
{
    for (const auto &g : runTask(handle->getSpeakerGroups()))
        if (g.speakerId && !g.speakerId->empty())
            return QString::fromStdString(*g.speakerId);
    return QStringLiteral("S1");
}

TEST_F(Mix, TwoRetainsAndTwoReleasesStopThe16msPoll)
{
    openScripted();
    // Retains are counted: two views may want the meters at once, and the poll runs until the last
    // of them lets go.
    m_session->mix().retainSpeakerAmplitudes();
    m_session->mix().retainSpeakerAmplitudes();
    EXPECT_TRUE(m_session->mix().metersPolling());
    m_timers.advance(16ms);
    EXPECT_EQ(count("getSpeakerAmplitudes"), 1);
    // The clock moves on inside the wait, since an answer from the engine arrives through the
    // event loop and the next poll may need more than one further tick.
    ASSERT_TRUE(waitUntil([&] {
        m_timers.advance(16ms);
        return count("getSpeakerAmplitudes") >= 2;
    }));

    m_session->mix().releaseSpeakerAmplitudes();
    EXPECT_TRUE(m_session->mix().metersPolling());
    m_session->mix().releaseSpeakerAmplitudes();
    EXPECT_FALSE(m_session->mix().metersPolling());
    // The last release also empties the values, so no meter stays frozen at its last level.
    EXPECT_TRUE(m_session->mix().speakerAmplitudes().value().isEmpty());
    // One release too many must leave the count at 0. At -1 the next retain would only bring it
    // back to 0 and start no poll.
    m_session->mix().releaseSpeakerAmplitudes();
    EXPECT_EQ(m_session->mix().amplitudeRetainCount(), 0);
    const int polls = count("getSpeakerAmplitudes");
    // 200 ms would be room for twelve more polls of 16 ms.
    m_timers.advance(200ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(count("getSpeakerAmplitudes"), polls);
}

TEST_F(Mix, ARetainWhileClosingCountsButStartsNoPoll)
{
    openScripted();
    m_session->close();
    m_session->mix().retainSpeakerAmplitudes();
    // The retain is still counted, so that the release the same view sends later stays in balance.
    EXPECT_EQ(m_session->mix().amplitudeRetainCount(), 1);
    EXPECT_FALSE(m_session->mix().metersPolling());
}

TEST_F(Mix, CommittedGainsCountLiveGainsRefetchWaveforms)
{
    auto handle = openScripted();
    const QString speaker = firstSpeaker(handle);
    ObservableReal &notifier = m_session->mix().speakerGainNotifierFor(speaker);
    int fired = 0;
    QObject::connect(&notifier, &ObservableReal::changed, [&] { ++fired; });
    const int mix = state().mixVersion;
    EXPECT_EQ(runTask(m_session->mix().setSpeakerGain(speaker, -3.0)), EditResult::applied);
    // Setting the same gain again still counts as a committed change, giving mix + 2, but the
    // notifier fires only when its value differs, so once.
    EXPECT_EQ(runTask(m_session->mix().setSpeakerGain(speaker, -3.0)), EditResult::applied);
    EXPECT_EQ(state().mixVersion, mix + 2);
    EXPECT_EQ(fired, 1);
    EXPECT_DOUBLE_EQ(runTask(m_session->mix().getSpeakerGain(speaker)), -3.0);

    const int refetch = m_session->mix().waveformRefetchSignal().value();
    m_session->mix().setSpeakerGainLive(speaker, -6.0);
    // The notifier follows a live change at once, while the refetch signal comes later and has to
    // be waited for.
    EXPECT_DOUBLE_EQ(notifier.value(), -6.0);
    ASSERT_TRUE(waitUntil([&] { return m_session->mix().waveformRefetchSignal().value() == refetch + 1; }));
    EXPECT_EQ(state().mixVersion, mix + 2) << "live changes are not counted";

    EXPECT_EQ(runTask(m_session->mix().setMasterGain(2.5)), EditResult::applied);
    EXPECT_DOUBLE_EQ(runTask(m_session->mix().getMasterGain()), 2.5);
    EXPECT_EQ(state().mixVersion, mix + 3);
}

TEST_F(Mix, SpatialAnglesRoundHalvesAwayFromZero)
{
    auto handle = openScripted();
    const QString speaker = firstSpeaker(handle);
    if (runTask(m_session->mix().canEnableSpatial())) {
        runTask(m_session->mix().setSpatialEnabled(true));
        EXPECT_TRUE(state().spatialEnabled);
    }
    // 7.5 becomes 8 and -7.5 becomes -8, where adding a half and rounding down would give -7. The
    // angles are written through the handle, so the rounding seen is that of the read.
    for (const auto &[stored, shown] : {std::pair{7.5, 8}, std::pair{-7.5, -8}, std::pair{7.4, 7}}) {
        runTask(handle->setSpeakerSpatial(speaker.toStdString(), stored));
        EXPECT_EQ(runTask(m_session->mix().getSpeakerSpatial(speaker)), shown) << stored;
    }
}

TEST_F(Mix, ChannelGainsOfAWordAreSavedButNotCounted)
{
    auto handle = openScripted();
    const auto index = words()[2].stateIndex;
    const int mix = state().mixVersion;
    const quint64 saves = m_session->saving().scheduleCount();
    // First and last index are the same: the range includes both ends and covers this one word.
    runTask(m_session->mix().setChannelGainsForStateIndices("music", index, index, -12));
    EXPECT_EQ(state().mixVersion, mix);
    EXPECT_EQ(m_session->saving().scheduleCount(), saves + 1);
    const auto config = runTask(m_session->mix().getChannelGainsForStateIndex(index));
    ASSERT_TRUE(config);
    EXPECT_EQ(config->musicGain, -12);
    // A range that names no words reaches no engine call.
    const int calls = count("setUnitChannelGain");
    // The first range begins below zero and the second ends before it starts; both are dropped
    // before the engine is asked.
    runTask(m_session->mix().setChannelGainsForStateIndices("speech", -1, 3, -6));
    runTask(m_session->mix().setChannelGainsForStateIndices("speech", 5, 2, -6));
    EXPECT_EQ(count("setUnitChannelGain"), calls);
    // A negative index has no gains to report, so the answer is empty rather than a set of zeros.
    EXPECT_FALSE(runTask(m_session->mix().getChannelGainsForStateIndex(-1)));
}

TEST_F(Mix, WithoutAHandleReadsAnswerZeroWithoutCallingTheEngine)
{
    EXPECT_EQ(runTask(m_session->mix().getMasterGain()), 0.0);
    EXPECT_EQ(runTask(m_session->mix().getSpeakerGain("S1")), 0.0);
    EXPECT_EQ(runTask(m_session->mix().getSpeakerSpatial("S1")), 0);
    EXPECT_EQ(runTask(m_session->mix().setSpeakerGain("S1", 1.0)), EditResult::refused);
    // Without an open recording the committed setter is refused, yet the live one still moves the
    // notifier, so a slider keeps following the hand. Nothing of either reaches the engine.
    m_session->mix().setSpeakerGainLive("S1", 2.0);
    EXPECT_DOUBLE_EQ(m_session->mix().speakerGainNotifierFor("S1").value(), 2.0);
    EXPECT_TRUE(m_calls->isEmpty());
}

} // namespace
} // namespace corvane::testing
