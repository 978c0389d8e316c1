// Replacing text and removing listed words through the registry, over a 40 s
// recording on the real engine in which "alpha" is said three times; speech
// comes from a loopback speech service the test holds or releases.

#include "../session_export/media_fixture.h"
#include "action_session_fixture.h"
#include "app/state/assistant/editor_assistant_cubit.h"
#include "app/state/recording/actions/replace_actions.h"
#include "saved_files_fixture.h"
#include "app/state/recording/session_corrections.h"

#include <QJsonArray>

namespace corvane::testing {
namespace {

// Forwards to the engine; the second transcript-only replacement fails.
class SecondReplaceFails final : public engine::ObservedHandle {
public:
    using ObservedHandle::ObservedHandle;
    // Counts the calls and throws on the second before it reaches the engine, so that call stages
    // nothing. A third call would be forwarded again, which is why the test can tell from the
    // counter whether the walk really stopped.
    QCoro::Task<std::optional<uint64_t>> textOnlyReplace(uint64_t start, uint64_t end, const std::string &text) override
    {
        if (++replacements == 2)
            throw engine::EngineError("engine busy");
        auto running = ObservedHandle::textOnlyReplace(start, end, text);
        co_return co_await std::move(running);
    }
    // Counts attempts, including the one that throws.
    int replacements = 0;
};

// Runs registered actions against an open session. The audio and the transcript are written once
// per suite from the same generated recording, so their words and times agree. A test that needs
// recording metadata also builds a saved-files world and an assistant, both owned by the fixture
// and replaced on each request.
class ReplaceActionsTest : public MediaSessionTest {
protected:
    static void SetUpTestSuite()
    {
        MediaSessionTest::SetUpTestSuite();
        fx::RecordingSpec spec;
        spec.durationSeconds = 40;
        const fx::Recording r = fx::makeRecording(spec);
        fx::writeAudio(r, fx::Format::Wav24, path("speech.wav").toStdString());
        fx::writeTranscript(r, path("speech.json").toStdString());
    }
    void SetUp() override
    {
        MediaSessionTest::SetUp();
        // No stems: a spoken replacement does not wait for them.
        setenv("VESKEDITOR_STEM_BLOCKED", "disk_space", 1);
    }
    void TearDown() override
    {
        // The assistant holds pointers to the fixture's clock and timers, so it goes first. The
        // world goes after the base teardown because the session was given a raw pointer to the
        // world's recording repository.
        m_assistant.reset();
        MediaSessionTest::TearDown();
        if (m_world) {
            m_world->tearDown();
            m_world.reset();
        }
    }

    // Parses and runs one call on the open session. deps stays null for tools that need no
    // assistant; word removal gets it so that it can find the recording's lists.
    ActionOutcome call(const QString &name, const QJsonObject &args, AssistantToolDeps *deps = nullptr)
    {
        return runCall(*m_session, name, args, deps);
    }
    static QJsonObject replacing(const char *target, const char *replacement)
    {
        return {{"target_text", target}, {"replacement_text", replacement}};
    }

    // The first state index of each listed group's words.
    QList<qint64> firstIndexOf(const QStringList &groupIds)
    {
        // The answer follows the order of groupIds, not the order in the transcript. A group
        // without any word gives -1, so the positions still line up with the ids.
        QList<qint64> out;
        for (const QString &g : groupIds) {
            qint64 first = -1;
            for (const auto &w : words())
                if (w.groupId && QString::number(*w.groupId) == g && first < 0)
                    first = w.stateIndex;
            out << first;
        }
        return out;
    }

    // A recording row whose analysis lists `metadata`, and the assistant
    // that names it.
    AssistantToolDeps *recordingWithMetadata(const std::optional<QString> &metadata)
    {
        m_world = std::make_unique<SavedFilesWorld>();
        m_world->setUp();
        // Without metadata the column is set to NULL, which stands for a recording that has not
        // been analysed.
        m_world->exec("UPDATE recordings SET ai_metadata = ? WHERE id = ?",
                      {metadata ? QVariant(*metadata) : QVariant(), m_world->recordingId});
        EditorSyncDependencies deps;
        deps.recordingRepository = m_world->recordings.get();
        // Needed on every call: a second call replaces the world, and the session would otherwise
        // keep a pointer to the old repository.
        m_session->setSyncDependencies(deps);
        EditorAssistantEnvironment env;
        env.clock = &m_clock;
        env.timers = &m_timers;
        env.accessToken = []() -> QCoro::Task<QString> { co_return QString(); };
        env.appVersion = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        m_assistant = std::make_unique<EditorAssistantCubit>(true, std::nullopt, m_world->recordingId, env);
        // The fixture keeps ownership. The pointer is valid until the next call of this helper or
        // until TearDown.
        return m_assistant.get();
    }

    std::unique_ptr<SavedFilesWorld> m_world;
    std::unique_ptr<EditorAssistantCubit> m_assistant;
};

TEST_F(ReplaceActionsTest, ReplaceThroughTheRegistry)
{
    // All cases run on one session, in order, and build on each other. The first alpha replacement
    // stages three groups, which is why the same call finds nothing afterwards.
    open();
    struct Case {
        const char *name;
        QJsonObject args;
        ActionOutcomeKind kind;
        QString text;
        int staged;
        QJsonValue matchesFound;
    };
    // QJsonObject::value gives Undefined for a missing key, so this means matches_found must be
    // absent. That differs from 0, which says a search ran and found nothing.
    const QJsonValue none(QJsonValue::Undefined);
    // A missing argument is refused, while a target of 501 letters ends as failed. For that case
    // only the mention of target_text in the message is checked.
    const Case cases[] = {
        {"replace_text", {}, ActionOutcomeKind::refused, "target_text and replacement_text are required", 0, none},
        {"replace_text", {{"target_text", "alpha"}}, ActionOutcomeKind::refused,
         "target_text and replacement_text are required", 0, none},
        {"replace_text", replacing("nowhere", "x"), ActionOutcomeKind::nothingToDo, "Nothing was staged", 0, 0},
        {"replace_text", replacing(QByteArray(501, 'a').constData(), "x"), ActionOutcomeKind::failed, "target_text",
         0, none},
        {"replace_text", replacing("alpha", "omega"), ActionOutcomeKind::applied,
         "Replaced 3 occurrence(s) of 'alpha' with 'omega' (transcript only)", 3, 3},
        // Words of pending edits are not matched again.
        {"replace_text", replacing("alpha", "omega"), ActionOutcomeKind::nothingToDo, "Nothing was staged", 0, 0},
        {"replace_text", QJsonObject{{"target_snippet", "bravo"}, {"replacement_text", "beta"}, {"replace_all", false}},
         ActionOutcomeKind::applied, "Replaced 1 occurrence(s) of 'bravo' with 'beta' (transcript only)", 1, 1},
    };
    for (const Case &c : cases) {
        const ActionOutcome o = call(c.name, c.args);
        SCOPED_TRACE(std::string(c.name) + " -> " + describe(o));
        EXPECT_EQ(o.kind, c.kind);
        // Each kind keeps its text in a different field, so the first one that is set is compared:
        // the description, then the reason, then the message.
        EXPECT_TRUE(o.description.value_or(o.reason.value_or(o.message.value_or(QString()))).contains(c.text));
        EXPECT_EQ(o.groupIds.size(), c.staged);
        EXPECT_EQ(o.result.value("matches_found"), c.matchesFound);
        if (c.kind == ActionOutcomeKind::applied) {
            EXPECT_EQ(o.result.value("replaced").toInt(), c.staged);
            EXPECT_EQ(o.result.value("new_text").toString(), c.args.value("replacement_text").toString());
        }
    }
    // Three groups for alpha and one for bravo.
    EXPECT_EQ(runTask(m_handle->getPendingGroups()).size(), 4u) << "the groups stay for review";
}

TEST_F(ReplaceActionsTest, ThreeMatchesWithVoiceAreStagedFromTheLast)
{
    open();
    HeldSpeechServer speech;
    // Released before the call, so speech is answered without being held and the whole walk can
    // finish inside call().
    speech.release();
    useSpeech(speech);
    const ActionOutcome o = call("replace_with_voice", replacing("alpha", "omega"));
    SCOPED_TRACE(describe(o));
    ASSERT_EQ(o.kind, ActionOutcomeKind::applied);
    EXPECT_EQ(o.appliedChange, AppliedChange::staged);
    EXPECT_EQ(o.description, "Replaced 3 occurrence(s) of 'alpha' with 'omega'");
    ASSERT_EQ(o.groupIds.size(), 3);
    // The ids are listed in the order of staging, so falling word indexes show that the walk went
    // from the last match to the first.
    const QList<qint64> at = firstIndexOf(o.groupIds);
    EXPECT_GT(at[0], at[1]);
    EXPECT_GT(at[1], at[2]);
    // Three occurrences with three takes each make nine.
    EXPECT_EQ(speech.synthesized, 9) << "three takes each";
    EXPECT_FALSE(state().isBusy);

    // In context only the first occurrence of a text is replaced.
    const ActionOutcome inContext = call("replace_in_context", replacing("bravo", "beta"));
    // Bravo is said three times, yet matches_found is 1 as well: the limit to one match already
    // shows in the count and not only in what gets staged.
    EXPECT_EQ(inContext.groupIds.size(), 1) << describe(inContext);
    EXPECT_EQ(inContext.result.value("matches_found").toInt(), 1);
}

TEST_F(ReplaceActionsTest, ACancelInTheMiddleKeepsWhatWasStaged)
{
    open();
    HeldSpeechServer speech;
    useSpeech(speech);
    const ToolArguments args = parseCall("replace_with_voice", replacing("alpha", "omega"));
    // Started directly and not through call(), so that the polling function below can steer the
    // speech service while the action is still running.
    auto running = m_session->runRegisteredAction("replace_with_voice", args.args);
    // The third occurrence gets its three takes; the second is cancelled while it waits for speech.
    bool cancelled = false;
    // The function is polled until the action ends, and each step is triggered by the server's
    // counters. The first request opens the gate, the third finished take closes it, and the
    // fourth request shows that the next occurrence has begun and is now waiting. Cancelling at
    // that point leaves exactly one group staged.
    const auto outcome = runTask(std::move(running), std::chrono::seconds(30), [&] {
        processEventsOnce(std::chrono::milliseconds(20));
        // The test on synthesized keeps this from opening the gate again after it has been closed
        // below.
        if (speech.requests >= 1 && speech.synthesized == 0 && speech.holdAnswers)
            speech.release();
        // Closing the gate once the first three takes are done makes the second occurrence wait,
        // so the cancel cannot come too late.
        if (speech.synthesized == 3)
            speech.holdAnswers = true;
        // The flag makes sure the cancel is requested once, since this condition stays true on
        // later polls.
        if (!cancelled && speech.requests > 3) {
            cancelled = true;
            m_session->corrections().requestCorrectionCancel();
        }
    });
    ASSERT_TRUE(outcome);
    const ActionOutcome o = *outcome;
    SCOPED_TRACE(describe(o));
    EXPECT_EQ(o.kind, ActionOutcomeKind::cancelled);
    ASSERT_EQ(o.groupIds.size(), 1);
    // The outcome is cancelled and still carries a group, so the flag is what tells the assistant
    // that an edit awaits review.
    EXPECT_TRUE(o.leftStaged);
    EXPECT_EQ(o.description,
              "Replaced 1 occurrence(s) of 'alpha' with 'omega'; cancelled by the user after 1 of 3");
    EXPECT_EQ(o.result.value("replaced").toInt(), 1);
    EXPECT_EQ(o.toWire().value("group_id").toString(), o.groupIds.front());
    // Three requests for the finished occurrence and at most three for the cancelled one.
    EXPECT_LE(speech.requests, 6) << "the first occurrence was never tried";
    // The engine must agree with the outcome: one group is pending and it is the one reported.
    const auto pending = runTask(m_handle->getPendingGroups());
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(QString::number(pending.front().groupId), o.groupIds.front());
}

TEST_F(ReplaceActionsTest, AWalkThatFailsPartWayReportsWhatItStaged)
{
    // The cast gives access to inner(). Wrapping the inner handle replaces the observing layer
    // instead of stacking a second one on top, and m_calls is shared so the call list goes on.
    const auto observed = std::static_pointer_cast<engine::ObservedHandle>(open());
    auto failing = std::make_shared<SecondReplaceFails>(observed->inner(), m_calls);
    m_session->setEngineHandle(failing);
    // The fixture's own handle has to follow the session's, because the checks below go through
    // m_handle.
    m_handle = failing;
    const ActionOutcome o = call("replace_text", replacing("alpha", "omega"));
    SCOPED_TRACE(describe(o));
    EXPECT_EQ(o.kind, ActionOutcomeKind::failed);
    // After a failure the staged ids are read from the result payload, so the assistant can still
    // accept or reject them.
    ASSERT_EQ(o.result.value("group_ids").toArray().size(), 1);
    // Only the two ends of the message are fixed; the cause stands between them.
    EXPECT_TRUE(o.message->startsWith("Replacing stopped after 1 of 3 occurrence(s): "));
    EXPECT_TRUE(o.message->endsWith(". The 1 staged replacement(s) are still pending review."));
    // One call staged its group, the second threw, and the third occurrence was not tried.
    EXPECT_EQ(failing->replacements, 2) << "the walk stops at the failure";
    const auto pending = runTask(m_handle->getPendingGroups());
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(QString::number(pending.front().groupId), o.result.value("group_ids").toArray().at(0).toString());
}

// The engine's resolve_replace answer with one more match in front, holding
// the given start_index: the walk, going from the last match to the first,
// stages the real ones before it reaches this one.
class MalformedFirstMatch final : public engine::ObservedHandle {
public:
    // start is a raw JSON value and not an integer, so that a test can also hand in text, null or
    // a number out of range.
    MalformedFirstMatch(engine::VeskEditorHandlePtr inner, std::shared_ptr<QStringList> calls, QJsonValue start)
        : ObservedHandle(std::move(inner), std::move(calls)), m_start(std::move(start))
    {
    }
    QCoro::Task<std::string> executeAssistantTool(const std::string &requestJson) override
    {
        // The request is the caller's temporary: read before the wait.
        const bool resolving = QByteArray::fromStdString(requestJson).contains("\"resolve_replace\"");
        auto calling = ObservedHandle::executeAssistantTool(requestJson);
        const std::string reply = co_await std::move(calling);
        // Replies to other tools pass through unchanged.
        if (!resolving)
            co_return reply;
        QJsonObject answer = QJsonDocument::fromJson(QByteArray::fromStdString(reply)).object();
        QJsonObject result = answer.value("result").toObject();
        QJsonArray matches = result.value("matches").toArray();
        matches.prepend(QJsonObject{{"start_index", m_start}, {"end_index", 3}});
        // The Qt JSON getters return copies, so the longer array must be put back into the result,
        // and the result into the answer, or the change would be lost.
        result.insert("matches", matches);
        answer.insert("result", result);
        co_return QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString();
    }

private:
    QJsonValue m_start;
};

TEST_F(ReplaceActionsTest, AMalformedMatchStopsTheWalkAndTheGroupsAlreadyStagedAreReported)
{
    const auto observed = std::static_pointer_cast<engine::ObservedHandle>(open());
    // The ways in which a start index can be unusable: text, a number too large for an integer, a
    // negative one, a fraction and null.
    const QJsonValue malformed[] = {QJsonValue("3"), QJsonValue(1e300), QJsonValue(-1), QJsonValue(2.5),
                                    QJsonValue(QJsonValue::Null)};
    for (const QJsonValue &start : malformed) {
        SCOPED_TRACE(QJsonDocument(QJsonArray{start}).toJson(QJsonDocument::Compact).toStdString());
        // Each round wraps the inner handle anew, so there is one added match and not one more per
        // round.
        auto crafted = std::make_shared<MalformedFirstMatch>(observed->inner(), m_calls, start);
        m_session->setEngineHandle(crafted);
        m_handle = crafted;
        const ActionOutcome o = call("replace_text", replacing("alpha", "omega"));
        SCOPED_TRACE(describe(o));
        EXPECT_EQ(o.kind, ActionOutcomeKind::failed);
        // Three real matches were staged before the added one was reached, hence "3 of 4" in the
        // message.
        EXPECT_EQ(o.result.value("group_ids").toArray().size(), 3);
        EXPECT_TRUE(o.message->startsWith("Replacing stopped after 3 of 4 occurrence(s): "));
        EXPECT_EQ(runTask(m_handle->getPendingGroups()).size(), 3u);
        // Words of pending edits are not matched again, so without rejecting these groups the next
        // round would find no alpha to replace.
        for (const auto &g : runTask(m_handle->getPendingGroups()))
            runTask(m_handle->rejectGroup(g.groupId));
        // The groups were rejected on the handle and not through the session, so the session has
        // to read the state again before the next round.
        runTask(m_session->refreshEditorState());
    }
}

// The walk may run for minutes: the session it works on can be destroyed
// meanwhile; the walk resumes, stages nothing more and touches nothing.
TEST_F(ReplaceActionsTest, AWalkWhoseSessionIsDestroyedStopsAtItsNextResume)
{
    open();
    const ToolArguments parsed = parseCall("replace_text", replacing("alpha", "omega"));
    ASSERT_FALSE(parsed.error);
    auto running = m_session->runRegisteredAction("replace_text", parsed.args);
    // Makes sure the walk is suspended when the session goes away; a finished one would prove
    // nothing.
    ASSERT_FALSE(running.isReady());
    m_session.reset();
    ASSERT_TRUE(waitUntil([&] { return running.isReady(); }));
    const std::optional<ActionOutcome> outcome = runTask(std::move(running));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, ActionOutcomeKind::failed);
    // m_handle keeps the engine handle alive after the session is gone, so the pending groups can
    // still be asked for.
    EXPECT_TRUE(runTask(m_handle->getPendingGroups()).empty());
}

TEST_F(ReplaceActionsTest, WordRemovalUsesTheRecordingsLists)
{
    open();
    // No analysis yet: nothing is asked of the engine.
    AssistantToolDeps *deps = recordingWithMetadata(std::nullopt);
    const ActionOutcome none = call("delete_fillers", {}, deps);
    const QString noList = "No filler words list is available for this recording yet, so there was nothing to search for.";
    EXPECT_EQ(none.kind, ActionOutcomeKind::nothingToDo);
    EXPECT_EQ(none.reason, noList);
    // The result has the same count keys as a real removal, set to zero, and repeats the reason as
    // its summary.
    EXPECT_EQ(none.result, (QJsonObject{{"staged", false}, {"removed_count", 0}, {"protected_count", 0}, {"summary", noList}}));
    EXPECT_EQ(count("executeAssistantTool"), 0);

    // The recording now has lists. The second filler does not occur in the speech, so it tests a
    // phrase without a match.
    deps = recordingWithMetadata(R"({"filler_words": ["alpha", "nowhere"], "swear_words": ["bravo"]})");
    const ActionOutcome fillers = call("delete_fillers", {}, deps);
    SCOPED_TRACE(describe(fillers));
    ASSERT_EQ(fillers.kind, ActionOutcomeKind::applied);
    EXPECT_EQ(fillers.appliedChange, AppliedChange::staged);
    // The whole list is staged as one group, so the user reviews a single edit per call.
    EXPECT_EQ(fillers.groupIds.size(), 1);
    EXPECT_EQ(fillers.result.value("removed_count").toInt(),
              fillers.result.value("totals").toObject().value("staged").toInt());
    EXPECT_GE(fillers.result.value("removed_count").toInt(), 1);
    // Both phrases are reported, including the one that was not found.
    EXPECT_EQ(fillers.result.value("phrases").toArray().size(), 2);

    const ActionOutcome profanity = call("delete_profanity", {}, deps);
    EXPECT_EQ(profanity.kind, ActionOutcomeKind::applied) << describe(profanity);
    EXPECT_EQ(profanity.result.value("removed_count").toInt(), 3) << "bravo is said three times";

    // The three words already belong to a pending group and are not matched again, so this adds no
    // group. One from the fillers and one from the first profanity call remain.
    const ActionOutcome again = call("delete_profanity", {}, deps);
    EXPECT_EQ(again.kind, ActionOutcomeKind::nothingToDo) << describe(again);
    EXPECT_EQ(runTask(m_handle->getPendingGroups()).size(), 2u);
}

TEST(WordRemovalLedgerTest, PhrasesAreCappedAndCountsComeFromTheLedger)
{
    QJsonArray phrases;
    for (int i = 0; i < 120; ++i)
        phrases.append(QJsonObject{{"phrase", QString::number(i)}});
    // The input disagrees with itself on purpose: occurrences_found is 99 while the totals say 7.9
    // staged. The totals win and the fraction is cut off, which gives 7.
    const QJsonObject withLedger = WordRemovalAction::_withLedger(
        {{"phrases", phrases}, {"totals", QJsonObject{{"staged", 7.9}, {"guard_kept", 2}}}, {"occurrences_found", 99}});
    EXPECT_EQ(withLedger.value("phrases").toArray().size(), 50);
    EXPECT_EQ(withLedger.value("phrases").toArray().last().toObject().value("phrase").toString(), "49");
    // 120 phrases minus the 50 that are kept, counted from the front.
    EXPECT_EQ(withLedger.value("omitted_count").toInt(), 70);
    EXPECT_EQ(withLedger.value("removed_count").toInt(), 7);
    EXPECT_EQ(withLedger.value("protected_count").toInt(), 2);

    // Without totals the counts fall back to occurrences_found and to the protected_count already
    // in the result.
    const QJsonObject without = WordRemovalAction::_withLedger({{"occurrences_found", 4}, {"protected_count", 1}});
    EXPECT_EQ(without.value("removed_count").toInt(), 4);
    EXPECT_EQ(without.value("protected_count").toInt(), 1);
    // The key appears only when phrases were cut.
    EXPECT_FALSE(without.contains("omitted_count"));
    // An empty phrases array is enough to count as a ledger, while totals that are not an object
    // are not.
    EXPECT_TRUE(resultHasLedger({{"phrases", QJsonArray{}}}));
    EXPECT_FALSE(resultHasLedger({{"totals", 3}}));
}

} // namespace
} // namespace corvane::testing
