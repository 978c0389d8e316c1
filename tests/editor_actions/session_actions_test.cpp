// The state report, the composition actions and the effect and level actions
// through the registry, over an editing session on the real engine with the
// stand-in plug-in chain.

#include "../session_processing/processing_fixture.h"
#include "action_session_fixture.h"
#include "app/state/recording/actions/effect_actions.h"
#include "app/state/recording/session_compositions.h"
#include "app/state/recording/session_mix.h"
#include "app/state/recording/session_processing.h"

#include <QJsonArray>

namespace corvane::testing {
namespace {

// The assistant's speaker lookup answering what the test sets.
class ScriptedDeps final : public AssistantToolDeps {
public:
    // A fixed id that the lookup members below do not consult, so their answers depend on nothing
    // but what the test has set.
    QString recordingId() const override { return QStringLiteral("rec-1"); }
    // Returns a copy of the scripted resolution whatever name is asked for, so a test picks the
    // outcome and not the match. The copy's query is replaced by the trimmed name: " Alex " comes
    // back as "Alex", which is the form the refusal texts quote.
    QCoro::Task<SpeakerResolution> resolveSpeakerByName(QString name) override
    {
        // Counted before answering, so a test can prove that an action never asked for a name at
        // all.
        ++resolutions;
        SpeakerResolution r = resolution;
        r.query = name.trimmed();
        co_return r;
    }
    // Relinking and unlinking change nothing here and answer with an empty result and zero. Tests
    // that need links to move use the real assistant over a contact store instead.
    QCoro::Task<SpeakerRelink> relinkSpeakers(QStringList, QString) override { co_return SpeakerRelink{}; }
    QCoro::Task<int> unlinkSpeakers(QStringList) override { co_return 0; }
    // An id without a scripted name is left out of the map instead of being mapped to an empty
    // string. The state report test depends on that gap to see the id shown in place of the name.
    QCoro::Task<QMap<QString, QString>> speakerDisplayNames(QStringList ids) override
    {
        QMap<QString, QString> out;
        for (const QString &id : ids)
            if (names.contains(id))
                out.insert(id, names.value(id));
        co_return out;
    }
    // Ignores the ids it is given and returns the whole scripted map, so names set for other
    // speakers come back too.
    QCoro::Task<QMap<QString, QString>> linkedSpeakerDisplayNames(QStringList) override { co_return names; }
    // There is always a signed-in user here, so the signed-out answers cannot be reached through
    // this class.
    QCoro::Task<std::optional<QString>> currentUserId() override { co_return QStringLiteral("alice"); }

    SpeakerResolution resolution;
    // Embedding id to display name.
    QMap<QString, QString> names;
    int resolutions = 0;
};

// Runs each action as a parse followed by a run and folds both into one ActionOutcome. That lets a
// single table hold rows refused for their arguments next to rows decided by the session.
class SessionActionsTest : public ProcessingTest {
protected:
    // Parses the arguments first; a parse error becomes a refused outcome and the session is never
    // reached. Otherwise the parsed arguments go to the registry by action name. The dependencies
    // may stay null for actions that look up no speaker by name, such as a gain set by speaker id.
    ActionOutcome call(const QString &name, const QJsonObject &args, AssistantToolDeps *deps = nullptr)
    {
        const ToolArguments parsed = parseCall(name, args, deps);
        if (parsed.error)
            return ActionOutcome::refused(*parsed.error);
        // The registry answers with an optional. An empty one fails the test here, but a failed
        // outcome is still returned, so the caller's later checks run on a real object and not on
        // an empty optional.
        const auto outcome = runAdvancing(m_session->runRegisteredAction(name, parsed.args));
        EXPECT_TRUE(outcome) << name.toStdString();
        return outcome.value_or(ActionOutcome::failed("no action"));
    }
    // Takes the arguments as JSON text and hands the parsed object to the overload above, so both
    // forms follow the same path.
    ActionOutcome call(const QString &name, const char *args, AssistantToolDeps *deps = nullptr)
    {
        return call(name, jsonObject(args), deps);
    }
    // The readable text sits in a different field depending on the outcome: an applied one carries
    // a description, a refused one a reason, a failed one a message. The first field that is set
    // wins, and with none set the result is an empty string.
    static QString text(const ActionOutcome &o)
    {
        return o.description.value_or(o.reason.value_or(o.message.value_or(QString())));
    }
    // Returns the inner object of the report. The outcome's payload is an envelope of the form
    // {"success": true, "result": {...}}, and the envelope is checked here so that the callers
    // need to look at the content alone. The scripted dependencies are passed along to supply the
    // speaker names.
    QJsonObject report()
    {
        const ActionOutcome o = call("get_editor_state", "{}", &m_deps);
        EXPECT_EQ(o.kind, ActionOutcomeKind::read);
        EXPECT_TRUE(o.result.value("success").toBool());
        return o.result.value("result").toObject();
    }
    // Needs an opened session: the commit id is an optional that is dereferenced without a check,
    // so calling this before the engine is open is undefined behaviour.
    qint64 active() const { return *state().currentCommitId; }
    // Gives the name the way the action texts print it, in double quotes, with the raw composition
    // shown as "Original" whatever name it stores. An id that is not in the state gives an empty
    // string, which no quoted name can equal.
    QString compositionNameFor(qint64 commitId) const
    {
        for (const CompositionInfo &c : state().compositions)
            if (c.commitId == commitId)
                return "\"" + (c.isRaw ? QStringLiteral("Original") : c.name) + "\"";
        return QString();
    }
    // The arguments of the actions that take nothing but a composition's commit id.
    QJsonObject id(qint64 commitId) const { return {{"commit_id", commitId}}; }

    ScriptedDeps m_deps;
};

// Takes the report once before the engine opens and once after a gain change and a staged
// deletion, so both the empty defaults and the filled fields are covered.
TEST_F(SessionActionsTest, StateReport)
{
    // Without an engine the report still comes back.
    QJsonObject r = report();
    EXPECT_TRUE(r.value("compositions").toArray().isEmpty());
    EXPECT_EQ(r.value("pending_group_count").toInt(), 0);
    EXPECT_EQ(r.value("audio").toObject().value("master_gain_db").toDouble(), 0.0);
    EXPECT_TRUE(r.value("audio").toObject().value("speakers").toArray().isEmpty());
    // The key must be there with a null value. A missing key would read as undefined, for which
    // isNull() is false.
    EXPECT_TRUE(r.value("active_commit_id").isNull());

    openWithChain();
    // S1 alone gets a name, so S2 exercises the fallback to the id.
    m_deps.names = {{"S1", "Ada Lovelace"}};
    // The gain goes to S2 and S1 stays at 0.0, so the two entries below differ in both name and
    // gain and cannot be swapped unnoticed.
    ASSERT_EQ(call("set_speaker_gain", R"({"speaker_id":"S2","gain_db":-4})").kind, ActionOutcomeKind::applied);
    ASSERT_EQ(call("delete_phrases", R"({"phrases":["bravo"]})").kind, ActionOutcomeKind::applied);
    // As the assistant's dispatch does after a tool that changed the session.
    runTask(m_session->compositions().refreshAfterAssistantTool());
    r = report();
    EXPECT_EQ(r.value("active_commit_id").toInteger(), active());
    EXPECT_TRUE(r.value("has_pending_edits").toBool());
    // The gain change made earlier adds no group. The one staged deletion is the single group,
    // with a delete count of one.
    EXPECT_EQ(r.value("pending_group_count").toInt(), 1);
    const QJsonObject group = r.value("pending_groups").toArray().at(0).toObject();
    EXPECT_TRUE(group.value("group_id").isString());
    EXPECT_EQ(group.value("delete_count").toInt(), 1);
    const QJsonArray compositions = r.value("compositions").toArray();
    // A staged deletion makes no composition of its own, so the list still holds the raw one
    // alone.
    ASSERT_EQ(compositions.size(), 1);
    EXPECT_EQ(compositions.at(0).toObject().value("name").toString(), "Original");
    EXPECT_TRUE(compositions.at(0).toObject().value("is_raw").toBool());
    EXPECT_GT(compositions.at(0).toObject().value("duration_seconds").toDouble(), 10.0);
    const QJsonObject audio = r.value("audio").toObject();
    EXPECT_EQ(audio.value("dereverb_level").toString(), "off");
    // One object per speaker; one without a linked name shows its id.
    const QJsonArray speakers = audio.value("speakers").toArray();
    ASSERT_EQ(speakers.size(), 2);
    // Whole objects are compared, so a field added to a speaker's entry fails this check as surely
    // as a wrong value does.
    EXPECT_EQ(speakers.at(0).toObject(),
              (QJsonObject{{"embedding_id", "S1"}, {"display_name", "Ada Lovelace"}, {"gain_db", 0.0}}));
    EXPECT_EQ(speakers.at(1).toObject(), (QJsonObject{{"embedding_id", "S2"}, {"display_name", "S2"}, {"gain_db", -4.0}}));
    EXPECT_EQ(r.value("undo_redo").toObject(), (QJsonObject{{"can_undo", true}, {"can_redo", false}})) << "the staging is a step";
}

// Walks one session through creating, renaming, switching, duplicating and deleting compositions.
// Every block starts from the state the block before it left, so the blocks cannot be reordered.
TEST_F(SessionActionsTest, CompositionsThroughTheRegistry)
{
    openScripted();
    const qint64 original = active();
    // The text is matched as a fragment, which is why a row can give just the end of a sentence,
    // such as the name the copy received.
    struct Case {
        const char *name;
        QJsonObject args;
        ActionOutcomeKind kind;
        QString text;
    };
    // Creating makes the copy active.
    const Case first[] = {
        {"create_composition", {{"name", "  "}}, ActionOutcomeKind::refused, "name must be a non-empty string."},
        {"create_composition", {{"name", " Cut one "}}, ActionOutcomeKind::applied, "Created composition \"Cut one\""},
        {"rename_composition", {{"name", "Cut one"}}, ActionOutcomeKind::nothingToDo,
         "That composition is already named \"Cut one\""},
        {"switch_composition", {{"commit_id", "x"}}, ActionOutcomeKind::refused, "commit_id must be an integer."},
        {"switch_composition", {{"commit_id", -1}}, ActionOutcomeKind::refused, "commit_id must be an integer."},
        {"switch_composition", id(original), ActionOutcomeKind::applied, "Switched to \"Original\""},
        {"switch_composition", id(original), ActionOutcomeKind::nothingToDo, "\"Original\" is already the active one"},
        {"rename_composition", {{"name", "Mine"}}, ActionOutcomeKind::refused,
         "Original cannot be renamed. Duplicate it and rename the copy."},
        // The original is never deleted.
        {"delete_composition", id(original), ActionOutcomeKind::refused, "The original composition can't be deleted."},
        {"duplicate_composition", {{"name", "Cut one"}}, ActionOutcomeKind::applied, "as \"Cut one (2)\""},
    };
    // The rows build on each other. "Cut one" is created and becomes active, so renaming it to the
    // same name has nothing to do. Switching back to the raw composition makes the second switch a
    // no-op and puts the raw one in place for the refused rename. The last row duplicates it under
    // a name already taken, which gives "Cut one (2)". A commit id of -1 is refused with the same
    // text as one that is not a number.
    for (const Case &c : first) {
        const ActionOutcome o = call(c.name, c.args);
        // Set after the call because the trace includes the outcome itself.
        SCOPED_TRACE(std::string(c.name) + " -> " + describe(o));
        EXPECT_EQ(o.kind, c.kind);
        EXPECT_TRUE(text(o).contains(c.text));
    }
    // The raw composition, "Cut one" and "Cut one (2)"; the refused and no-op rows added nothing.
    ASSERT_EQ(state().compositions.size(), 3);
    // Duplicating opened the copy, so from here on the raw composition is not the active one.
    const qint64 copy = active();
    EXPECT_NE(copy, original);

    // The listing names every composition, the original as "Original".
    const ActionOutcome list = call("list_compositions", "{}");
    EXPECT_EQ(list.kind, ActionOutcomeKind::read);
    const QJsonObject listed = list.result.value("result").toObject();
    EXPECT_EQ(listed.value("active_commit_id").toInteger(), copy);
    QStringList names;
    for (const QJsonValue &c : listed.value("compositions").toArray())
        names << c.toObject().value("name").toString();
    // The order is part of the check: the raw composition first, then the others as they were
    // created.
    EXPECT_EQ(names, (QStringList{"Original", "Cut one", "Cut one (2)"}));

    // Deleting another composition keeps the editor where it is.
    qint64 cutOne = 0;
    // Deletion goes by commit id, so the id is looked up by name in the session's state. Without a
    // match it stays 0 and the text check below fails.
    for (const CompositionInfo &c : state().compositions)
        if (c.name == "Cut one")
            cutOne = c.commitId;
    const ActionOutcome other = call("delete_composition", id(cutOne));
    EXPECT_EQ(text(other), "Deleted \"Cut one\"") << describe(other);
    // Being an exact comparison, this also shows that switched_active_composition is absent when
    // the open composition was not the one deleted.
    EXPECT_EQ(other.result.value("result").toObject(),
              (QJsonObject{{"deleted_commit_id", cutOne}, {"active_commit_id", copy}}));

    // Deleting the open one names where the editor went.
    const ActionOutcome open = call("delete_composition", id(copy));
    SCOPED_TRACE(describe(open));
    EXPECT_EQ(open.kind, ActionOutcomeKind::applied);
    EXPECT_TRUE(open.result.value("result").toObject().value("switched_active_composition").toBool());
    // The expected name is looked up after the deletion, from the commit that is active by then.
    // With both copies gone, that is the raw composition.
    EXPECT_EQ(text(open), "Deleted \"Cut one (2)\". That was the open composition, so the editor is now on "
                              + compositionNameFor(active()) + ".");

    // An id the recording does not have.
    const ActionOutcome unknown = call("delete_composition", id(987654));
    EXPECT_TRUE(text(unknown).contains("that composition")) << describe(unknown);
    EXPECT_NE(unknown.kind, ActionOutcomeKind::applied);

    // Pending edits block a switch and change nothing.
    ASSERT_EQ(call("delete_phrases", R"({"phrases":["bravo"]})").kind, ActionOutcomeKind::applied);
    runTask(m_session->compositions().refreshAfterAssistantTool());
    const qint64 before = active();
    // The test never created a composition with this target id. Getting the pending-edits block
    // and not an unknown-composition answer shows that pending edits are checked before the target
    // is looked up.
    const ActionOutcome blocked = call("switch_composition", id(original + 1000));
    EXPECT_EQ(blocked.kind, ActionOutcomeKind::blocked);
    const QJsonObject error = blocked.result.value("error").toObject();
    EXPECT_EQ(error.value("kind").toString(), "pending_edits_exist");
    // Both ids come back, so the caller can deal with the pending edits and then repeat the same
    // switch.
    EXPECT_EQ(error.value("details").toObject(),
              (QJsonObject{{"active_commit_id", before}, {"target_commit_id", original + 1000}}));
    EXPECT_EQ(active(), before);
}

// Runs the level and effect actions in a row on one session, then reads the gains back to see what
// was really stored.
TEST_F(SessionActionsTest, LevelsAndEffectsThroughTheRegistry)
{
    // Without an engine the gain is refused, not reported as applied.
    const ActionOutcome early = call("set_master_gain", R"({"gain_db": -3})");
    EXPECT_EQ(early.kind, ActionOutcomeKind::refused) << describe(early);

    openWithChain();
    struct Case {
        const char *name;
        const char *args;
        ActionOutcomeKind kind;
        QString text;
        const char *result; // the result payload, or nullptr when not checked
    };
    // The order matters. The second auto_enhance finds everything in place because the first one
    // applied it. Level 2 is the numeric form of medium, so it changes nothing after the row that
    // set medium by name. The plosive and word volume rows come after the preset and still find
    // both settings off, so the preset leaves those two alone.
    const Case cases[] = {
        {"set_master_gain", R"({"gain_db": "loud"})", ActionOutcomeKind::refused, "gain_db must be a number (in dB).",
         nullptr},
        {"set_master_gain", R"({"gain_db": -3})", ActionOutcomeKind::applied, "Master gain set to -3.0dB",
         R"({"result": {"master_gain_db": -3.0}})"},
        {"set_master_gain", R"({"gain_db": 1.25})", ActionOutcomeKind::applied, "Master gain set to 1.25dB", nullptr},
        {"set_speaker_gain", R"({"gain_db": 2})", ActionOutcomeKind::refused,
         "Provide either speaker_id (embedding id) or speaker_name (display name).", nullptr},
        {"set_speaker_gain", R"({"speaker_id": "S1", "gain_db": 2})", ActionOutcomeKind::applied,
         "Speaker gain set to 2.0dB", R"({"result": {"speaker_id": "S1", "gain_db": 2.0}})"},
        {"set_vantel", R"({})", ActionOutcomeKind::refused,
         "Pass at least one of: enabled (bool), deep_floor, exciter, clampel (numeric 0..1).", nullptr},
        {"auto_enhance", R"({})", ActionOutcomeKind::applied, "Applied the auto-enhance preset", nullptr},
        {"auto_enhance", R"({})", ActionOutcomeKind::nothingToDo, "Every auto-enhance setting was already in place",
         nullptr},
        {"set_dereverb", R"({"level": "loud"})", ActionOutcomeKind::refused,
         "level must be one of: off, light, medium, strong, max (or 0–4).", nullptr},
        {"set_dereverb", R"({"level": "medium"})", ActionOutcomeKind::applied, "Dereverb set to medium",
         R"({"result": {"dereverb_level": "medium"}})"},
        {"set_dereverb", R"({"level": 2})", ActionOutcomeKind::nothingToDo, "Dereverb is already medium", nullptr},
        {"set_plosive_repair", R"({"enabled": false})", ActionOutcomeKind::nothingToDo, "Plosive repair is already off",
         R"({"result": {"plosive_repair_enabled": false}})"},
        {"set_plosive_repair", R"({"enabled": "yes"})", ActionOutcomeKind::refused, "enabled must be true or false.",
         nullptr},
        {"set_word_volume_correction", R"({"enabled": false})", ActionOutcomeKind::nothingToDo,
         "Word volume correction is already off", nullptr},
    };
    for (const Case &c : cases) {
        const ActionOutcome o = call(c.name, c.args);
        SCOPED_TRACE(std::string(c.name) + " " + c.args + " -> " + describe(o));
        EXPECT_EQ(o.kind, c.kind);
        EXPECT_EQ(text(o), c.text);
        // Where a payload is given, the whole result must match it, so extra keys fail as well.
        if (c.result) {
            EXPECT_EQ(o.result, jsonObject(c.result));
        }
    }
    // 1.25 is the last valid master gain in the table. The refused "loud" did not touch it, and
    // neither did the preset or the dereverb rows that ran later.
    EXPECT_EQ(report().value("audio").toObject().value("master_gain_db").toDouble(), 1.25);
    // Asks the session's mix and not the action's own payload, so a gain that was reported but
    // never stored would show up here.
    EXPECT_EQ(runTask(m_session->mix().getSpeakerGain("S1")), 2.0);
}

// Checks the order inside one call: the on/off switch takes effect first and the amounts after it.
// The other way round, the second call would end with Clampel off.
TEST_F(SessionActionsTest, VantelSwitchesTheChainBeforeSettingAmounts)
{
    openWithChain();
    // Nothing to do proves that the chain starts switched off, so the stages found on below were
    // turned on by the next call.
    ASSERT_EQ(runTask(m_session->processing().setAllEffectsEnabled(false)), EditResult::nothingToDo);

    // An amount while the chain is off switches both stages on first.
    ActionOutcome o = call("set_vantel", R"({"exciter": 0.4})");
    EXPECT_EQ(o.kind, ActionOutcomeKind::applied) << describe(o);
    EXPECT_TRUE(state().vantelEnabled && state().clampelEnabled);
    const QJsonObject payload = o.result.value("result").toObject();
    EXPECT_TRUE(payload.value("effects_enabled").toBool());
    EXPECT_NEAR(payload.value("exciter_amount").toDouble(), 0.4, 1e-9);

    // Switched off, with a Clampel amount: Clampel comes back on.
    o = call("set_vantel", R"({"enabled": false, "clampel": 0.3})");
    EXPECT_EQ(o.kind, ActionOutcomeKind::applied) << describe(o);
    // "enabled": false turns off both stages, then the Clampel amount of 0.3 brings back that
    // stage alone. Vantel has no amount in this call and stays off.
    EXPECT_FALSE(state().vantelEnabled);
    EXPECT_TRUE(state().clampelEnabled);
    EXPECT_NEAR(state().clampelAmount, 0.3, 1e-9);

    // Clampel was left on by the call before, so this switch has a running stage to turn off, and
    // with no amount given nothing comes back on.
    o = call("set_vantel", R"({"enabled": false})");
    EXPECT_FALSE(state().vantelEnabled || state().clampelEnabled) << describe(o);
    EXPECT_FALSE(o.result.value("result").toObject().value("effects_enabled").toBool());
}

// Feeds one and the same call every kind of lookup answer and checks how each one becomes an
// outcome, then that no unresolved name changed a gain.
TEST_F(SessionActionsTest, SpeakerGainByName)
{
    openScripted();
    struct Case {
        SpeakerResolution resolution;
        ActionOutcomeKind kind;
        QString text;
        // The kind inside the structured error, or nullptr for rows where no such error is
        // checked.
        const char *errorKind;
    };
    // Resolves to S2 although the calls below ask for "Alex": the action goes by the id in the
    // resolution and not by the name it was given.
    SpeakerResolution unique;
    unique.kind = SpeakerResolutionKind::unique;
    unique.speakerId = "S2";
    unique.displayName = "Ben";
    SpeakerResolution ambiguous;
    ambiguous.kind = SpeakerResolutionKind::ambiguous;
    // The labels are quoted word for word in the blocked text, while the embedding ids travel
    // separately in the error details.
    ambiguous.candidates = {"Alex (01c0ff)", "Alex (02c0ff)"};
    ambiguous.embeddingIds = {"S1", "S2"};
    SpeakerResolution notFound;
    notFound.kind = SpeakerResolutionKind::notFound;
    notFound.candidates = {"Ada", "Ben"};
    // These carry little more than a kind, so the action has to supply the text itself. The
    // exception is the missing-dependencies answer, whose own message is passed on.
    SpeakerResolution invalid, notReady, missing, error, noId;
    invalid.kind = SpeakerResolutionKind::invalidArgs;
    notReady.kind = SpeakerResolutionKind::notInitialized;
    missing.kind = SpeakerResolutionKind::dependenciesMissing;
    missing.message = "Speaker dependencies not configured";
    error.kind = SpeakerResolutionKind::error;
    // A unique answer with no speaker id must end as a failure and not as a gain set on an empty
    // id.
    noId.kind = SpeakerResolutionKind::unique;
    // A name without a match is reported under the same error kind as an ambiguous one; the text
    // tells the two apart.
    const Case cases[] = {
        {unique, ActionOutcomeKind::applied, "Speaker gain set to -6.5dB", nullptr},
        {ambiguous, ActionOutcomeKind::blocked, "Multiple speakers match \"Alex\": Alex (01c0ff), Alex (02c0ff).",
         "ambiguous_speaker"},
        {notFound, ActionOutcomeKind::blocked, "No speaker matches \"Alex\". Available: Ada, Ben.", "ambiguous_speaker"},
        {invalid, ActionOutcomeKind::refused, "speaker_name must be a non-empty string.", nullptr},
        {notReady, ActionOutcomeKind::refused, "The editor is not yet initialised.", nullptr},
        {missing, ActionOutcomeKind::failed, "Speaker dependencies not configured", nullptr},
        {error, ActionOutcomeKind::failed, "Speaker lookup failed.", nullptr},
        {noId, ActionOutcomeKind::failed, "Speaker resolution returned no embedding id.", nullptr},
    };
    for (const Case &c : cases) {
        m_deps.resolution = c.resolution;
        const ActionOutcome o = call("set_speaker_gain", R"({"speaker_name": " Alex ", "gain_db": -6.5})", &m_deps);
        SCOPED_TRACE(describe(o));
        EXPECT_EQ(o.kind, c.kind);
        EXPECT_EQ(text(o), c.text);
        if (c.errorKind) {
            EXPECT_EQ(o.result.value("error").toObject().value("kind").toString(), c.errorKind);
        }
    }
    EXPECT_EQ(runTask(m_session->mix().getSpeakerGain("S2")), -6.5) << "only the unique name reached the session";
    // The ambiguous answer listed S1 as a candidate, so an untouched 0.0 shows that a blocked call
    // does not fall back to the first match.
    EXPECT_EQ(runTask(m_session->mix().getSpeakerGain("S1")), 0.0);

    // The loop ended on the answer without an id, so the usable one has to be set again.
    m_deps.resolution = unique;
    const ActionOutcome o = call("set_speaker_gain", R"({"speaker_name": "Ben", "gain_db": 1})", &m_deps);
    EXPECT_EQ(o.result, jsonObject(R"({"result": {"speaker_id": "S2", "display_name": "Ben", "gain_db": 1.0}})"));
    // Scripts the ambiguous answer and digs the details out of the error. The scripted answer
    // stays in place after the lambda returns.
    const QJsonObject details = [&] {
        m_deps.resolution = ambiguous;
        return call("set_speaker_gain", R"({"speaker_name": "Alex", "gain_db": 1})", &m_deps)
            .result.value("error")
            .toObject()
            .value("details")
            .toObject();
    }();
    EXPECT_EQ(details.value("embedding_ids").toArray(), (QJsonArray{"S1", "S2"}));

    // A speaker id never asks for a name.
    const int asked = m_deps.resolutions;
    // The ambiguous answer is still set, so this call would be blocked if it looked up a name.
    // Being applied, with the count unchanged, shows that the id is used directly.
    EXPECT_EQ(call("set_speaker_gain", R"({"speaker_id": "S1", "gain_db": 1})", &m_deps).kind,
              ActionOutcomeKind::applied);
    EXPECT_EQ(m_deps.resolutions, asked);
}

// The gain texts need a decimal point even for whole numbers, and no padding or rounding noise
// otherwise: -3 gives "-3.0", while -0.333 keeps its three decimals.
TEST(GainTextTest, ShortestFormKeepsAPoint)
{
    EXPECT_EQ(gainText(-3), "-3.0");
    EXPECT_EQ(gainText(0.1), "0.1");
    EXPECT_EQ(gainText(12), "12.0");
    EXPECT_EQ(gainText(-0.333), "-0.333");
}

} // namespace
} // namespace corvane::testing
