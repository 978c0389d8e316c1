// Corrections with generated speech: the wait for stems, the selected group
// and its takes, cancels, the 900 s limit and pasted speech after a word.

#include "media_fixture.h"
#include "app/state/recording/session_corrections.h"

namespace corvane::testing {

namespace {

// Taken from the constant that the session code itself uses, so rewording the message needs no
// change here.
const QString kTooLong = QString::fromUtf8(SessionCorrections::tooLongFailure);

} // namespace

// Fixture for corrections that involve generated speech. Tests start a correction through
// m_session->corrections() and steer what it waits for: the stem cache through environment
// variables, time through the fake clock and timers, and the speech service through a server that
// holds its answer until released. A correction held this way can be cancelled or timed out at a
// known point.
class CorrectionsTest : public MediaSessionTest {
protected:
    // Starts a spoken correction of the third word whose speech is held back,
    // and waits until the speech service has the request.
    QCoro::Task<CorrectionResult> startHeldCorrection(const QString &text)
    {
        // Blocked stems end the stem wait at once, so the correction reaches the speech service
        // without moving the fake clock.
        setenv("VESKEDITOR_STEM_BLOCKED", "disk_space", 1);
        useSpeech(m_heldSpeech);
        auto running = m_session->corrections().replaceAtIndices({wordIndices()[2]}, text);
        // Returning only after the request has arrived means that a cancel or a time limit strikes
        // while speech is being generated, not earlier. The caller gets a task that is still
        // running and has to finish it.
        EXPECT_TRUE(waitFor([&] { return m_heldSpeech.requests == 1; }));
        return running;
    }
    // A member, not a local of the helper, because the held request goes on after the helper
    // returns and a test may release it late.
    HeldSpeechServer m_heldSpeech;
};

TEST_F(CorrectionsTest, CorrectionWaitsForStemsAndSelectsAGroupOfThreeTakesThatPlay)
{
    open();
    useCloudSpeech();
    const auto idx = wordIndices();
    ASSERT_GE(idx.size(), 6u);

    // Stems that never become ready hold the correction for 30 s of the fake clock, then it goes on.
    setenv("VESKEDITOR_FAULTS", ("219=reply:" + successReplyHex(false)).c_str(), 1);
    // -1 means not seen yet. Each is set once, so the two times mark the first stem request and
    // the first busy state.
    qint64 waitFrom = -1, busyAt = -1;
    // The indices are passed in descending order on purpose: the correction must accept them
    // unsorted.
    const CorrectionResult result = runTicking(
        m_session->corrections().replaceAtIndices({idx[4], idx[3]}, QStringLiteral("brave new words")),
        [&] {
            // The wait is timed from the stem request, so whatever happens before it does not
            // count towards the 30 s.
            if (waitFrom < 0 && count("requestStemWindows") > 0)
                waitFrom = m_clock.steadyMs();
            if (busyAt < 0 && state().isBusy)
                busyAt = m_clock.steadyMs();
            // Time moves only while the wait sleeps between its polls.
            return busyAt < 0 && m_timers.activeTimerCount() > 0;
        },
        std::chrono::milliseconds(200));
    // The forced reply is removed before the steps that follow, which use the engine normally.
    unsetenv("VESKEDITOR_FAULTS");
    EXPECT_EQ(count("requestStemWindows"), 1);
    // 30 s divided by the 200 ms step gives the 150 reads.
    EXPECT_EQ(count("getStemCacheStatus"), 150) << "one status read per 200 ms poll";
    EXPECT_GE(busyAt - waitFrom, 30000) << "the stem wait gives the stems 30 s";
    // The extra 200 ms allow for one more step of the clock before the busy state is noticed.
    EXPECT_LE(busyAt - waitFrom, 30200) << "and then gives up";
    EXPECT_EQ(count("replaceSentences"), 1);

    ASSERT_FALSE(result.cancelled);
    ASSERT_TRUE(result.groupId);
    EXPECT_EQ(state().selectedGroupId, result.groupId);
    EXPECT_FALSE(state().isBusy);
    ASSERT_TRUE(state().previews.contains(*result.groupId));
    // Three takes with the first one selected, counted from 0.
    EXPECT_EQ(state().previews.value(*result.groupId), (PreviewState{*result.groupId, 3, 0}));

    // Each take plays its stretch; choosing one raises the version once.
    for (int take = 0; take < 3; ++take) {
        const auto played = runTask(m_session->corrections().playTtsPreviewVariant(*result.groupId, take));
        ASSERT_TRUE(played) << take;
        // A stretch longer than 0.3 rules out an empty or nearly empty take.
        EXPECT_GT(played->end, played->start + 0.3) << take;
    }
    const int version = state().previewsVersion;
    runTask(m_session->corrections().selectTtsPreview(*result.groupId, 2));
    EXPECT_EQ(state().previews.value(*result.groupId).selected, 2);
    EXPECT_EQ(state().previewsVersion, version + 1);
    const int data = state().dataVersion;
    // Choosing the selected take again separates the two counters: previewsVersion follows real
    // changes of the previews, dataVersion follows refreshes.
    runTask(m_session->corrections().selectTtsPreview(*result.groupId, 2));
    EXPECT_EQ(state().previewsVersion, version + 1) << "the same take again changes no previews";
    EXPECT_GT(state().dataVersion, data) << "but the state is still refreshed";

    // New takes, then the review ends with the chosen one.
    runTask(m_session->corrections().regenerateTtsPreviews(*result.groupId));
    // Take 2 was selected before; new takes put the selection back to 0.
    EXPECT_EQ(state().previews.value(*result.groupId), (PreviewState{*result.groupId, 3, 0}));
    EXPECT_FALSE(state().isBusy);
    runTask(m_session->corrections().endTtsPreviewSession(*result.groupId));
    // Ending the review keeps the chosen take alone, so the count drops from 3 to 1.
    EXPECT_EQ(state().previews.value(*result.groupId).count, 1);
}

TEST_F(CorrectionsTest, TextOnlyCorrectionNeitherWaitsNorSpeaksAndBlockedDiskSpaceStopsTheWaitAtOnce)
{
    open();
    const auto idx = wordIndices();
    const CorrectionResult textOnly =
        runTask(m_session->corrections().replaceAtIndices({idx[1]}, QStringLiteral("hello"), false));
    ASSERT_TRUE(textOnly.groupId);
    EXPECT_EQ(state().selectedGroupId, textOnly.groupId);
    EXPECT_EQ(count("computeInpaintStemWindows"), 0);
    EXPECT_EQ(count("textOnlyReplace"), 1);

    // A cache blocked for disk space: one status read, no fake time spent.
    setenv("VESKEDITOR_STEM_BLOCKED", "disk_space", 1);
    HeldSpeechServer speech;
    // Released in advance, so the server answers straight away and the only possible delay is the
    // stem wait.
    speech.release();
    useSpeech(speech);
    const qint64 before = m_clock.steadyMs();
    const CorrectionResult spoken = runTask(m_session->corrections().replaceAtIndices({idx[3]}, QStringLiteral("again")));
    EXPECT_TRUE(spoken.groupId);
    // The count covers the whole test, so it also shows that the text-only correction above never
    // read the status.
    EXPECT_EQ(count("getStemCacheStatus"), 1);
    // The fake clock has not moved at all, so no poll interval was slept through.
    EXPECT_EQ(m_clock.steadyMs(), before);
}

TEST_F(CorrectionsTest, CancelledCorrectionIsReportedAndLeavesTheTranscript)
{
    open();
    // Kept as a copy, to be compared with the transcript after the cancel.
    const auto before = words();
    auto running = startHeldCorrection(QStringLiteral("never said"));
    EXPECT_EQ(state().busyReason, BusyReason::applyingCorrection);
    m_session->corrections().requestCorrectionCancel();
    const CorrectionResult result = runTask(std::move(running));
    // A cancel by the user sets the cancelled flag and leaves no failure in the state. The time
    // limit in the next test does the reverse.
    EXPECT_EQ(result, (CorrectionResult{true, std::nullopt}));
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("Correction canceled")));
    EXPECT_FALSE(state().isBusy);
    EXPECT_FALSE(state().correctionFailure);
    EXPECT_EQ(words(), before);
}

TEST_F(CorrectionsTest, TimeLimitCancelsReportsAndDropsALateCompletion)
{
    open();
    auto running = startHeldCorrection(QStringLiteral("too slow"));
    // The stem wait took no fake time, so the full 900 s are still ahead: 899 s must leave the
    // correction running, and one more second ends it.
    m_timers.advance(std::chrono::seconds(899));
    EXPECT_TRUE(state().isBusy) << "not yet";
    m_timers.advance(std::chrono::seconds(1));
    const CorrectionResult result = runTask(std::move(running));
    // Not marked as cancelled, although the engine is asked to cancel: for the user this is a
    // failure with its own message.
    EXPECT_EQ(result, (CorrectionResult{false, std::nullopt}));
    EXPECT_EQ(count("requestInpaintCancel"), 1);
    EXPECT_EQ(state().correctionFailure, kTooLong);
    EXPECT_FALSE(state().isBusy);

    // Whatever the engine answers later reaches no state.
    const int refreshes = count("getCommits");
    // The speech arrives only now, after the session has given up, which makes the completion a
    // late one.
    m_heldSpeech.release();
    // Events have to be processed for a while, or the checks below would pass simply because the
    // late answer had not arrived yet.
    processEventsFor(std::chrono::seconds(1));
    EXPECT_EQ(count("getCommits"), refreshes);
    EXPECT_FALSE(state().selectedGroupId);
    EXPECT_EQ(state().correctionFailure, kTooLong);
}

TEST_F(CorrectionsTest, StemPollEmitsRealChangesAndRaisesTheCoverageEpochAtMostEveryTwoSeconds)
{
    open();
    // Sets the reply for the status reads that follow. It stays in force until the next call, so
    // two ticks in a row can get the same answer.
    const auto answer = [](engine::StemCacheState state, double filled, uint64_t epoch) {
        engine::StemCacheStatus status{state, filled, 60.0, epoch, std::nullopt, std::nullopt};
        setenv("VESKEDITOR_FAULTS", ("99=reply:" + successReplyHex(status)).c_str(), 1);
    };
    int reads = 0;
    // Advances the timers, waits for exactly one more status read and returns how many snapshots
    // it produced. More than one read in a step would break the comparison with reads.
    const auto tick = [&](std::chrono::milliseconds by = std::chrono::milliseconds(500)) {
        const int snapshots = int(m_snapshots.size());
        m_timers.advance(by);
        ++reads;
        // Counting the call is not enough: it may be recorded before its answer has been handled,
        // and the snapshot would then be missed.
        EXPECT_TRUE(waitFor([&] {
            return count("getStemCacheStatus") == reads && !m_session->corrections().isStemPollInFlight();
        }));
        return int(m_snapshots.size()) - snapshots;
    };
    using S = engine::StemCacheState;
    m_session->corrections().startStemStatusPolling();
    answer(S::filling, 10.0, 1);
    EXPECT_EQ(tick(), 1);
    EXPECT_EQ(state().stemCacheState, S::filling);
    EXPECT_EQ(state().stemCoverageEpoch, 1) << "the first epoch is taken at once";
    answer(S::filling, 10.4, 1);
    EXPECT_EQ(tick(), 0) << "0.4 s more is no change";
    answer(S::filling, 10.5, 1);
    // The change is measured from the last published value, 10.0, and not from the last one read.
    // From 10.4 it would be only 0.1, and slow filling might never be published.
    EXPECT_EQ(tick(), 1);
    EXPECT_EQ(state().stemFilledSecs, 10.5);
    answer(S::filling, 10.5, 2);
    // The filled length is the same as before, so the new epoch is the only thing that could cause
    // a snapshot.
    EXPECT_EQ(tick(), 0) << "a second epoch 1.5 s after the first waits";
    EXPECT_EQ(tick(), 1) << "and is taken 2 s after it";
    EXPECT_EQ(state().stemCoverageEpoch, 2);
    answer(S::complete, 60.0, 3);
    // Only 500 ms have passed since epoch 2 was taken, so completion does not wait for the two
    // seconds.
    EXPECT_EQ(tick(), 1);
    EXPECT_EQ(state().stemCoverageEpoch, 3) << "complete raises at once";
    // Polling ends by itself once the cache is complete; the test never stops it.
    EXPECT_FALSE(m_session->corrections().isStemStatusPolling());
    unsetenv("VESKEDITOR_FAULTS");
}

TEST(InpaintPasteTest, FiveWordLimitAndContextWords)
{
    // "one two three. four five six seven. eight" at state indices 0, 2, 4, ...
    std::vector<InpaintCandidate> words;
    const QStringList texts{"one", "two", "three.", "four", "five", "six", "seven.", "eight"};
    // The state indices leave gaps, so confusing an index with a position in the list would show
    // up.
    for (int i = 0; i < texts.size(); ++i)
        words.push_back({qint64(i * 2), texts[i]});

    // The indices are the words to be spoken again, anchor included, and the text is what is
    // spoken. Three words after "seven." at 12 take three context words, 8, 10 and 12, although
    // "four" belongs to the same sentence. The full stop of "seven." moves behind the pasted
    // words, unless they bring their own mark.
    const struct {
        qint64 anchor;
        const char *pasted;
        QList<qint64> indices;
        const char *text;
    } cases[] = {
        {0, "hi", {0}, "one hi"},                               // one word: the anchor word alone
        {10, "big red", {10}, "six big red"},                    // two words: still one context word
        {12, "hello there friend", {8, 10, 12}, "five six seven hello there friend."}, // back within the sentence
        {12, "is it over?", {8, 10, 12}, "five six seven is it over?"},                // its own mark stays
        {4, "a b c", {0, 2, 4}, "one two three a b c."},
        {6, "a b c d", {6, 8, 10, 12}, "four five six seven a b c d."}, // stops after a sentence end
        {14, "a b c", {14}, "eight a b c"}, // the word before ends a sentence: nothing is taken back
        {99, "tail words here", {14}, "eight tail words here"},          // past the end: backwards only
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.pasted) + " after " + std::to_string(c.anchor));
        const InpaintPaste paste = SessionCorrections::inpaintPasteFor(words, c.anchor, QString::fromUtf8(c.pasted));
        EXPECT_EQ(paste.indices, c.indices);
        EXPECT_EQ(paste.text, QString::fromUtf8(c.text));
    }

    const auto failure = [&](qint64 anchor, const char *pasted, const std::vector<InpaintCandidate> &from) {
        // Returns an empty string when nothing is thrown. Only invalid_argument is caught, so an
        // exception of another type fails the test.
        try {
            SessionCorrections::inpaintPasteFor(from, anchor, QString::fromUtf8(pasted));
        } catch (const std::invalid_argument &e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(failure(0, "a b c d e f", words), "Inpaint paste limited to 5 words; got 6");
    // A double space, a tab and a line break each count as one separator; an empty word between
    // the two spaces would make six.
    EXPECT_EQ(failure(0, "a  b\tc\nd e", words), "") << "five words in any white space";
    EXPECT_EQ(failure(3, "hi", {}), "No anchor word found at or after index 3");
    // Here the only word lies before the anchor and ends a sentence, so it cannot serve as
    // context. In the case with anchor 99 above, "eight" has no full stop and is used.
    EXPECT_EQ(failure(2, "a b c", {{0, "end."}}), "No anchor word found at or after index 2");
}

TEST_F(CorrectionsTest, PastingAfterAWordRegeneratesItWithTheNewWords)
{
    open();
    setenv("VESKEDITOR_STEM_BLOCKED", "disk_space", 1);
    HeldSpeechServer speech;
    speech.release();
    useSpeech(speech);
    const auto idx = wordIndices();
    // Read before the paste, which changes the transcript. The entries of wordIndices() are
    // positions in words().
    const std::string anchorText = words()[size_t(idx[2])].text;

    EXPECT_THROW(runTask(m_session->corrections().pasteInpaintAfter(idx[2], QStringLiteral("a b c d e f"))), std::invalid_argument);
    // The limit is checked before anything reaches the engine, so a refused paste leaves no edit
    // behind.
    EXPECT_EQ(count("replaceSentences"), 0);

    runTask(m_session->corrections().pasteInpaintAfter(idx[2], QStringLiteral("extra")));
    EXPECT_EQ(count("replaceSentences"), 1);
    bool found = false;
    // The full stop is removed before comparing, because the paste moves it from the anchor word
    // to the end of the new text.
    for (const auto &w : words())
        if (w.isPendingInsert && QString::fromStdString(w.text).startsWith(QString::fromStdString(anchorText).remove(u'.')))
            found = true;
    EXPECT_TRUE(found) << "the anchor word is spoken again with the pasted word";
    EXPECT_TRUE(state().selectedGroupId);
}

} // namespace corvane::testing
