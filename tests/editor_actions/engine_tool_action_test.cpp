// The twenty engine tools through the registry on the real engine, and the
// mapping of the engine's reply onto an outcome.

#include "action_session_fixture.h"
#include "app/state/recording/actions/engine_tool_action.h"

#include <QJsonArray>

namespace corvane::testing {
namespace {

// Works without a session: literal replies go straight into engineOutcome, so a failure here
// points at the mapping and not at the engine or the registry.
TEST(EngineOutcomeTest, RepliesMapOntoOutcomes)
{
    // One row pairs a reply with the outcome it must give. Since engineOutcome takes the reply as
    // parsed JSON, the row keeps it as text and the loop parses it.
    struct Case {
        const char *result;
        // Passed as the third argument of engineOutcome, and it changes the verdict for the same
        // status: "partial" is a plain read when true, but a failed edit when false.
        bool readOnly;
        ActionOutcomeKind kind;
        // One column serves three optional fields, because the loop compares it with whichever of
        // them is set.
        const char *text; // description, reason or message
        QStringList groupIds, unitIds;
    };
    // The status "applied" is not enough for an applied outcome. With staged true the reply must
    // list group ids, and with staged false it must list unit ids; otherwise the outcome is
    // nothingToDo. So group_ids [12,13] gives applied with "12" and "13", while an empty group_ids
    // gives "Nothing was staged".
    const Case cases[] = {
        {R"({"count": 2})", true, ActionOutcomeKind::read, "", {}, {}},
        {R"({"status":"applied","staged":true,"group_ids":[12,13],"description":"Cut"})", false,
         ActionOutcomeKind::applied, "Cut", {"12", "13"}, {}},
        {R"({"status":"applied","staged":true,"group_ids":[]})", false, ActionOutcomeKind::nothingToDo,
         "Nothing was staged", {}, {}},
        {R"({"status":"applied","staged":false,"unit_ids":[4],"description":"Louder"})", false,
         ActionOutcomeKind::applied, "Louder", {}, {"4"}},
        {R"({"status":"applied","staged":false})", false, ActionOutcomeKind::nothingToDo, "Nothing was changed", {}, {}},
        {R"({"status":"nothing_to_do","reason":"No pauses"})", false, ActionOutcomeKind::nothingToDo, "No pauses", {},
         {}},
        {R"({"status":"nothing_to_do"})", false, ActionOutcomeKind::nothingToDo, "Nothing to do", {}, {}},
        {R"({"status":"blocked"})", false, ActionOutcomeKind::blocked, "The engine declined", {}, {}},
        {R"({"status":"failed"})", false, ActionOutcomeKind::failed, "The tool failed", {}, {}},
        {R"({"status":"failed","message":"Out of range"})", false, ActionOutcomeKind::failed, "Out of range", {}, {}},
        // An edit whose reply says nothing about what happened is no applied edit.
        {R"({"description":"Did it"})", false, ActionOutcomeKind::failed,
         "The engine answered the edit without a status.", {}, {}},
        {R"({"status":"partial","description":"Half"})", false, ActionOutcomeKind::failed,
         "The engine answered the edit with an unknown status \"partial\".", {}, {}},
        {R"({"status":"partial"})", true, ActionOutcomeKind::read, "", {}, {}},
    };
    for (const Case &c : cases) {
        // jsonObject turns text that does not parse into an empty object without complaint, so a
        // typo in a row shows up as a wrong outcome and not as a JSON error.
        const QJsonObject result = jsonObject(c.result);
        const ActionOutcome o = engineOutcome(result, std::nullopt, c.readOnly);
        SCOPED_TRACE(c.result);
        EXPECT_EQ(o.kind, c.kind);
        // Description wins over reason, and reason over message. An outcome with none of them
        // yields a null QString, which Qt compares equal to an empty one, as the read rows need.
        EXPECT_EQ(o.description.value_or(o.reason.value_or(o.message.value_or(QString()))), QString::fromUtf8(c.text));
        EXPECT_EQ(o.groupIds, c.groupIds);
        EXPECT_EQ(o.unitIds, c.unitIds);
        EXPECT_EQ(o.result, result) << "the engine's result is always carried";
    }

    // The read's wire form is the engine's result unchanged; ids go out as texts.
    EXPECT_EQ(engineOutcome(jsonObject(R"({"count": 2})"), std::nullopt, true).toWire(), jsonObject(R"({"count": 2})"));
    // The reply lists two groups, yet group_id on the wire is the first one alone.
    // QJsonValue::toString gives an empty string for a number, so matching "12" also proves that
    // the id went out as text.
    const QJsonObject wire =
        engineOutcome(jsonObject(R"({"status":"applied","staged":true,"group_ids":[12,13]})")).toWire();
    EXPECT_EQ(wire.value("group_id").toString(), "12");
    EXPECT_EQ(engineOutcome(jsonObject(R"({"status":"blocked"})")).toWire().value("status").toString(), "blocked");

    // A cancelled reply can still leave edits staged, and the outcome has to keep that flag beside
    // its kind.
    const ActionOutcome cancelled = engineOutcome(jsonObject(R"({"status":"cancelled","left_staged":true})"));
    EXPECT_EQ(cancelled.kind, ActionOutcomeKind::cancelled);
    EXPECT_TRUE(cancelled.leftStaged);

    // An error text given beside the reply overrides its status: even "applied" becomes failed,
    // with the error as the message.
    const ActionOutcome error = engineOutcome(jsonObject(R"({"status":"applied"})"), QStringLiteral("bad"));
    EXPECT_EQ(error.kind, ActionOutcomeKind::failed);
    EXPECT_EQ(error.message, "bad");

    // A field of the wrong JSON type throws, unlike an unknown status text, which comes back as a
    // failed outcome.
    EXPECT_THROW(engineOutcome(jsonObject(R"({"status": 3})")), ActionTypeError);
    EXPECT_THROW(engineOutcome(jsonObject(R"({"status":"applied","description": []})")), ActionTypeError);
}

TEST(EngineOutcomeTest, IdsTakeTheTextFormOfEachElement)
{
    // Numbers and texts may be mixed in one array. The last element is 2 to the power 60, which a
    // double holds exactly; it must come out with all its digits and not in exponent form.
    EXPECT_EQ(_ids(QJsonArray{12, "13", 1152921504606846976.0}), (QStringList{"12", "13", "1152921504606846976"}));
    // Anything but an array, here a bare number and then a null value, gives an empty list and no
    // exception.
    EXPECT_EQ(_ids(QJsonValue(12)), QStringList{});
    EXPECT_EQ(_ids(QJsonValue()), QStringList{});
}

class EngineToolActionTest : public ActionSessionTest {};

// Leaves out the open() call that the next test starts with, so the calls meet a session with no
// engine. One read tool and one edit tool are tried.
TEST_F(EngineToolActionTest, WithoutAnEngineEveryToolIsRefused)
{
    // The argument object holds the fields of both tools, so the same text serves both calls.
    for (const char *name : {"find_text", "delete_phrases"}) {
        const ActionOutcome o = call(name, R"({"text":"bravo","phrases":["bravo"]})");
        EXPECT_EQ(o.kind, ActionOutcomeKind::refused) << name;
        EXPECT_EQ(o.reason, "The editor is not ready.") << name;
    }
}

// The order of the steps matters: the calls that must stage nothing run first, so that the pending
// check after them is meaningful, and only then do the real edits run.
TEST_F(EngineToolActionTest, EachToolThroughTheRegistry)
{
    open();
    // These are state indices, not positions in the list. Silences are skipped, so neighbouring
    // words may have indices that are not consecutive.
    const auto idx = wordIndices();
    // Fatal, because idx[0] and idx[1] are read right after it and a short list would be indexed
    // past its end.
    ASSERT_GE(idx.size(), 8);
    const QString first = QString::number(idx[0]), second = QString::number(idx[1]);

    struct Case {
        const char *name;
        // A QString and not a literal, since some rows are built at run time from the word
        // indices.
        QString args;
        ActionOutcomeKind kind;
        const char *resultKey; // a key the result carries, or the start of the failure text
    };
    // With word indices 0 and 2, for example, this reads {"start_index":0,"end_index":2}.
    const QString range = "{\"start_index\":" + first + ",\"end_index\":" + second + "}";
    const Case cases[] = {
        // read tools: good, then bad arguments
        {"find_text", R"({"text":"bravo"})", ActionOutcomeKind::read, "matches"},
        {"find_text", R"({})", ActionOutcomeKind::failed, "text"},
        {"find_speaker", R"({"speaker":"S1"})", ActionOutcomeKind::read, "segments"},
        {"find_speaker", R"({"speaker":"Nobody"})", ActionOutcomeKind::failed, "Speaker 'Nobody' not found"},
        {"read_transcript", R"({"max_words":3})", ActionOutcomeKind::read, "paragraphs"},
        {"read_transcript", R"({"max_words":0})", ActionOutcomeKind::failed, "max_words"},
        {"get_transcript_stats", R"({})", ActionOutcomeKind::read, "word_count"},
        {"get_transcript_stats", R"({"extra":1})", ActionOutcomeKind::failed, "extra"},
        {"inspect_range", range, ActionOutcomeKind::read, "units"},
        {"inspect_range", R"({"start_index":0})", ActionOutcomeKind::failed, "end_index"},
        {"measure_segments", R"({})", ActionOutcomeKind::read, "segments"},
        {"measure_segments", R"({"min_pause_ms":-1})", ActionOutcomeKind::failed, "min_pause_ms"},
        {"resolve_replace", R"({"target_text":"charlie"})", ActionOutcomeKind::read, "matches"},
        {"resolve_replace", R"({"target_text":""})", ActionOutcomeKind::failed, "target_text"},
        // edit tools: bad arguments change nothing
        {"change_speed", R"({"factor":3})", ActionOutcomeKind::failed, "factor"},
        {"correct_loudness", R"({"target_db":5})", ActionOutcomeKind::failed, "target_db"},
        {"delete_between", R"({"start_text":"alpha"})", ActionOutcomeKind::failed, ""},
        {"delete_phrases", R"({"phrases":[]})", ActionOutcomeKind::failed, "phrases"},
        {"delete_silences", R"({"min_ms":50})", ActionOutcomeKind::failed, "min_ms"},
        {"delete_speaker", R"({})", ActionOutcomeKind::failed, "speaker"},
        {"insert_pause", R"({"after_index":0})", ActionOutcomeKind::failed, "duration_ms"},
        {"keep_only", R"({"start_index":0})", ActionOutcomeKind::failed, "end_index"},
        {"move_between", R"({"start_index":0,"end_index":1})", ActionOutcomeKind::failed, "to_index"},
        {"remove_adjacent_repeats", R"({"max_words":9})", ActionOutcomeKind::failed, "max_words"},
        {"repair_plosives", R"({"start_index":"a"})", ActionOutcomeKind::failed, "start_index"},
        {"resize_pause", R"({"index":0})", ActionOutcomeKind::failed, "duration_ms"},
        {"trim_edge_silence", R"({"max_ms":-5})", ActionOutcomeKind::failed, "max_ms"},
        // edit tools that find nothing to do
        {"remove_adjacent_repeats", R"({})", ActionOutcomeKind::nothingToDo, "status"},
        {"delete_phrases", R"({"phrases":["nowhere"]})", ActionOutcomeKind::nothingToDo, "status"},
    };
    for (const Case &c : cases) {
        // The temporary from toUtf8 lives until the end of the full expression, so the pointer
        // stays valid while jsonObject parses it.
        const ActionOutcome o = call(c.name, jsonObject(c.args.toUtf8().constData()));
        SCOPED_TRACE(std::string(c.name) + " " + c.args.toStdString() + " -> " + describe(o));
        EXPECT_EQ(o.kind, c.kind);
        // For a failed row the key is looked for anywhere in the message; for the others it must
        // be a top-level key of the engine's result.
        if (c.kind == ActionOutcomeKind::failed)
            EXPECT_TRUE(o.message && o.message->contains(QString::fromUtf8(c.resultKey)));
        else
            EXPECT_TRUE(o.result.contains(QString::fromUtf8(c.resultKey)));
    }
    // Checked once after the loop, so it covers all rows together; a failure here does not tell
    // which call staged something.
    EXPECT_FALSE(state().hasPendingEdits) << "no failed or empty call staged anything";
    EXPECT_TRUE(m_toasts.isEmpty()) << "refusals of the engine are outcomes, not errors";

    // Staged edits stay pending for review; each reply's groups come back as texts.
    const Case edits[] = {
        {"delete_phrases", R"({"phrases":["bravo"]})", ActionOutcomeKind::applied, ""},
        {"insert_pause", "{\"after_index\":" + first + ",\"duration_ms\":400}", ActionOutcomeKind::applied, ""},
        {"delete_speaker", R"({"speaker":"Ben"})", ActionOutcomeKind::applied, ""},
    };
    // Collects the group ids in the order of the calls, for the comparison with the engine's own
    // list below.
    QStringList staged;
    for (const Case &c : edits) {
        const ActionOutcome o = call(c.name, jsonObject(c.args.toUtf8().constData()));
        SCOPED_TRACE(std::string(c.name) + " -> " + describe(o));
        ASSERT_EQ(o.kind, ActionOutcomeKind::applied);
        EXPECT_EQ(o.appliedChange, AppliedChange::staged);
        // Each of these calls must form exactly one group, so three edits give three ids in
        // staged.
        ASSERT_EQ(o.groupIds.size(), 1);
        EXPECT_EQ(o.groupIds, _ids(o.result.value("group_ids")));
        EXPECT_FALSE(o.description->isEmpty());
        staged << o.groupIds;
    }
    QStringList pending;
    for (const auto &g : runTask(m_handle->getPendingGroups()))
        pending << QString::number(g.groupId);
    // Compares whole lists, so the engine must report the groups in the order they were staged,
    // with none missing and none added by the earlier calls.
    EXPECT_EQ(pending, staged);

    // A committed change lists the units it touched.
    const ActionOutcome louder = call("correct_loudness", R"({"target_db":-6})");
    SCOPED_TRACE(describe(louder));
    ASSERT_EQ(louder.kind, ActionOutcomeKind::applied);
    // Unlike the three edits above, this one takes effect without a pending group, so the reply is
    // checked for unit ids and not for group ids.
    EXPECT_EQ(louder.appliedChange, AppliedChange::committed);
    EXPECT_FALSE(louder.unitIds.isEmpty());
}

} // namespace
} // namespace corvane::testing
