/*
 * Drives the playback side of an editing session, with its compositions and speakers, against an
 * engine reached through m_handle. Tests act through m_session or straight on the engine, then
 * read the outcome from state(), the collected m_snapshots and the number of engine calls. Timers
 * move only when a test advances m_timers, while engine replies come in through the event loop, so
 * a test that advances the timers must also pump events before it looks. The gap rule between
 * neighbouring words is checked on its own, without a session.
 */
#include "editing_fixture.h"
#include "app/state/recording/session_compositions.h"
#include "app/state/recording/session_playback.h"
#include "app/state/recording/session_speakers.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <limits>

namespace corvane::testing {
namespace {

using SessionPlaybackTest = EditingSessionTest;

// Lets engine replies arrive until `done` holds (or a wall-time limit passes).
template<typename Fn>
bool pumpUntil(Fn done)
{
    return processEventsUntil(std::move(done), std::chrono::seconds(30));
}

TEST_F(SessionPlaybackTest, FiveScrubCallsDuringOneEngineSeekSendTwoSeeksTheFirstAndTheLast)
{
    open();
    // Counted after opening, so that a seek made by open() would not enter the difference below.
    const int seeksBefore = count("seekAudio");
    std::vector<QCoro::Task<void>> calls;
    for (double s : {1.0, 2.0, 3.0, 4.0, 5.0})
        calls.push_back(m_session->playback().scrubToTime(s));
    // Every call reported its position at once, as a seek.
    EXPECT_DOUBLE_EQ(state().currentPosition, 5.0);
    EXPECT_TRUE(state().isSeekEvent);
    for (auto &c : calls)
        runTask(std::move(c));
    // The seek to 1.0 goes out first; 2.0, 3.0 and 4.0 are each overtaken while it runs, and only
    // 5.0 follows. All five tasks have to end before the count is final.
    EXPECT_EQ(count("seekAudio") - seeksBefore, 2);
    EXPECT_NEAR(runTask(m_handle->getPlaybackPosition()), 5.0, 1e-9);
}

TEST_F(SessionPlaybackTest, PositionReportsKeepTheSelectionOnlyWhileArrivingAtTheGroup)
{
    open();
    // The arrival spans indices 2 to 5. Index 3 lies inside and keeps the selection, 8 lies
    // outside but is reported with the flag set and keeps it too, and 6 without the flag clears
    // both the selection and the arrival.
    m_session->compositions().selectGroup(9, SessionCompositions::Arrival{2, 5});
    m_session->playback().updatePosition(1.0, 3);
    EXPECT_EQ(state().selectedGroupId, 9u);
    m_session->playback().updatePosition(1.5, 8, true);
    EXPECT_EQ(state().selectedGroupId, 9u);
    m_session->playback().updatePosition(2.0, 6);
    EXPECT_EQ(state().selectedGroupId, std::nullopt);
    EXPECT_EQ(m_session->compositions().groupArrival(), std::nullopt);
}

TEST_F(SessionPlaybackTest, ThePollFollowsPlaybackAndStopsOnceItEnds)
{
    open();
    runTask(m_handle->seekAudio(2.0));
    runTask(m_handle->playAudio());
    // Playback was started on the engine directly, so the session is told of it before its polling
    // begins.
    m_session->playback().updatePlayingState(true);
    m_session->playback().startPlaybackPolling();
    const int before = m_snapshots.size();
    m_timers.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(pumpUntil([&] { return m_snapshots.size() > before; }));
    EXPECT_GE(state().currentPosition, 2.0);
    EXPECT_TRUE(m_session->playback().pollingRunning());

    // Paused on the engine alone: the session learns of it from the next poll, which clears
    // isPlaying and ends the polling.
    runTask(m_handle->pauseAudio());
    m_timers.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(pumpUntil([&] { return !m_session->playback().pollingRunning(); }));
    EXPECT_FALSE(state().isPlaying);
    const int stoppedAt = m_snapshots.size();
    m_timers.advance(std::chrono::milliseconds(300));
    QCoreApplication::processEvents();
    EXPECT_EQ(m_snapshots.size(), stoppedAt);
}

TEST(WordTimingBands, TheGapRuleAtItsEdges)
{
    const QString file = QStringLiteral("file-a");
    // Target word at 10.0..10.5 s of its source file.
    struct Case {
        const char *name;
        BandSide side;
        double start, end;
        QString file;
        bool band;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // For a next word the gap is its start minus 10.5, for a previous word 10.0 minus its end.
    // Gaps from -0.05 to 3 s pass, both ends included: 13.5 gives 3 and passes, 10.44 gives -0.06
    // and fails. The word from the other file has a gap of 0.1 s, so only its file rules it out.
    const Case cases[] = {
        {"next 3 s away", BandSide::next, 13.5, 14.0, file, true},
        {"next 3.01 s away", BandSide::next, 13.51, 14.0, file, false},
        {"next overlapping 0.05 s", BandSide::next, 10.45, 11.0, file, true},
        {"next overlapping 0.06 s", BandSide::next, 10.44, 11.0, file, false},
        {"prev 3 s away", BandSide::prev, 6.5, 7.0, file, true},
        {"prev 3.01 s away", BandSide::prev, 6.49, 6.99, file, false},
        {"prev overlapping 0.05 s", BandSide::prev, 9.5, 10.05, file, true},
        {"prev overlapping 0.06 s", BandSide::prev, 9.5, 10.06, file, false},
        {"another source file", BandSide::next, 10.6, 11.0, QStringLiteral("file-b"), false},
        {"a time that is not finite", BandSide::next, nan, 11.0, file, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isBandEligible(c.side, BandCandidate{1, QStringLiteral("w"), c.start, c.end, c.file}, 10.0, 10.5,
                                 file),
                  c.band)
            << c.name;
    // Halves round away from zero: 1000.5 ms becomes 1001 and -1000.5 becomes -1001.
    EXPECT_EQ(secondsToMs(1.0005), 1001);
    EXPECT_EQ(secondsToMs(-1.0005), -1001);
}

TEST_F(SessionPlaybackTest, WordTimingSnapshotOfAWordAndItsNeighbours)
{
    open();
    const auto all = words();
    // The nearest editable words on either side, pauses skipped.
    std::vector<int> spoken;
    for (const auto &w : all)
        if (!w.isSilence)
            spoken.push_back(int(w.stateIndex));
    ASSERT_GE(spoken.size(), 3u);
    // The second spoken word has a spoken neighbour on each side, which the size check above
    // guarantees. Its state index also serves as its position in the list.
    const int target = spoken[1];
    const auto snap = runTask(m_session->playback().loadFixWordTimingSnapshot(target));
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->text, QString::fromStdString(all[size_t(target)].text));
    EXPECT_EQ(snap->prevStateIndex, spoken[0]);
    EXPECT_EQ(snap->nextStateIndex, spoken[2]);
    EXPECT_LT(snap->startMs, snap->endMs);
    EXPECT_TRUE(snap->timingAdjustable);

    // A pause gets no snapshot.
    for (const auto &w : all)
        if (w.isSilence) {
            EXPECT_EQ(runTask(m_session->playback().loadFixWordTimingSnapshot(int(w.stateIndex))), std::nullopt);
            break;
        }
}

TEST_F(SessionPlaybackTest, JumpsTopicsAndSpeakers)
{
    open();
    runTask(m_session->goToStateIndex(3));
    EXPECT_EQ(state().currentStateIndex, 3);
    EXPECT_NEAR(state().currentPosition, startOf(3), 1e-9);
    EXPECT_TRUE(state().isSeekEvent);

    m_session->playback().scrollToTopicSegment(2, 5);
    const int v = state().topicScrollVersion;
    // Asking for the same segment again still raises the version, so a repeated request shows up
    // as a change.
    m_session->playback().scrollToTopicSegment(2, 5);
    EXPECT_EQ(state().topicScrollVersion, v + 1);

    QStringList ids = runTask(m_session->speakers().transcriptSpeakerIds());
    EXPECT_FALSE(ids.isEmpty());
    // removeDuplicates() answers how many entries it took out, so 0 means that each speaker was
    // listed once.
    EXPECT_EQ(ids.removeDuplicates(), 0);

    // Names the engine already has change nothing and emit nothing.
    QMap<QString, QString> same;
    // The first sync settles the names; only the second, with nothing left to change, is measured.
    runTask(m_session->speakers().syncSpeakerDisplayNames(same));
    const int snapshots = m_snapshots.size();
    runTask(m_session->speakers().syncSpeakerDisplayNames(same));
    EXPECT_EQ(m_snapshots.size(), snapshots);
    QMap<QString, QString> named{{ids.first(), QStringLiteral("Ada")}};
    const int links = state().speakerLinksVersion;
    runTask(m_session->speakers().syncSpeakerDisplayNames(named));
    EXPECT_EQ(state().speakerLinksVersion, links + 1);
}

} // namespace
} // namespace corvane::testing
