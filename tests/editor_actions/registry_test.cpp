/*
 * Checks the table that maps tool names to editor actions, and the parsers that turn the
 * assistant's JSON into typed arguments. The table tests fix the row order and the policies each
 * row hands to the runner. The parser tests go through the same rows: a name is looked up, its
 * parser is run, and the answer holds either a refusal text in error or a value in args. Some
 * badly typed arguments throw instead, so a caller has to deal with both ways of failing.
 */
#include "app/state/recording/actions/editor_action_registry.h"
#include "app/state/recording/actions/tool_argument_parsers.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace corvane {
namespace {

// Text that is not a JSON object turns into an empty object, so a typo in a literal here would
// look like a call without arguments.
QJsonObject json(const char *text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

// The name must belong to a row that has a parser; the first three rows have none. Old tool names
// do not work here either, since the lookup does not map them.
ToolArguments parse(const char *name, const char *args)
{
    const auto *row = EditorActionRegistry::registrationFor(QString::fromLatin1(name));
    EXPECT_TRUE(row && row->parser) << name;
    return row->parser(QStringLiteral("call-1"), json(args), nullptr);
}

TEST(EditorActionRegistryTest, RowsInOrderWithTheirPolicies)
{
    const auto &rows = EditorActionRegistry::registrations();
    // This one is an ASSERT because the fixed indexes below reach up to 46.
    ASSERT_EQ(rows.size(), 47u);
    EXPECT_EQ(rows[0].name, "editor.delete_range");
    EXPECT_EQ(rows[26].name, "rename_speaker");
    EXPECT_EQ(rows[27].name, "find_text");
    EXPECT_EQ(rows[33].name, "resolve_replace");
    EXPECT_EQ(rows[34].name, "change_speed");
    EXPECT_EQ(rows[46].name, "trim_edge_silence");
    // The editor.* style rows at the front have no parser, so they are not built from the
    // assistant's JSON. Each one commits its change as a single undo step.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(rows[i].parser) << rows[i].name.toStdString();
        EXPECT_EQ(rows[i].spec.commitPolicy, CommitPolicy::commit);
        EXPECT_EQ(rows[i].spec.undoScope, UndoScope::single);
    }
    for (int i = 3; i < 47; ++i)
        EXPECT_TRUE(rows[i].parser) << rows[i].name.toStdString();
    // No row marks the editor busy immediately or opens a compound undo scope. Those two policies
    // are exercised in the runner tests with specs made there.
    for (const auto &row : rows) {
        EXPECT_EQ(row.spec.debounce, std::chrono::milliseconds(300));
        EXPECT_NE(row.spec.busyBlocking, BusyBlocking::immediate);
        EXPECT_NE(row.spec.undoScope, UndoScope::compound);
    }
    // The result of the lookup is dereferenced at once, so pass only names that have a row.
    const auto spec = [](const char *n) { return EditorActionRegistry::registrationFor(n)->spec; };
    EXPECT_EQ(spec("find_text"), EditorActionRegistry::allNoneSpec());
    EXPECT_EQ(spec("undo"), EditorActionRegistry::allNoneSpec());
    // readOnly is a separate flag: find_text carries the all-none spec and is still not marked
    // read-only, while get_editor_state is.
    EXPECT_FALSE(spec("find_text").readOnly);
    EXPECT_TRUE(spec("get_editor_state").readOnly);
    EXPECT_EQ(spec("set_dereverb").busyReason, QStringLiteral("preparingDereverb"));
    EXPECT_EQ(spec("set_dereverb").progressSource, ProgressSource::enginePolled);
    EXPECT_TRUE(spec("set_dereverb").tracksRun);
    EXPECT_EQ(spec("delete_fillers").busyBlocking, BusyBlocking::debounced);
    EXPECT_EQ(spec("delete_fillers").commitPolicy, CommitPolicy::pending);
    EXPECT_EQ(spec("replace_in_context").busyBlocking, BusyBlocking::bodyOwned);
    EXPECT_EQ(spec("delete_phrases").commitPolicy, CommitPolicy::pending);
    EXPECT_EQ(spec("switch_composition").commitPolicy, CommitPolicy::baked);
}

TEST(EditorActionRegistryTest, LegacyNamesAreMappedOnlyByCanonicalToolName)
{
    EXPECT_EQ(canonicalToolName("remove_profanity"), "delete_profanity");
    EXPECT_EQ(canonicalToolName("remove_filler_words"), "delete_fillers");
    EXPECT_EQ(canonicalToolName("find_in_transcript"), "find_text");
    EXPECT_EQ(canonicalToolName("undo"), "undo");
    // The registry itself does not know the old names, so a caller must pass a name through
    // canonicalToolName before looking it up.
    EXPECT_EQ(EditorActionRegistry::registrationFor("remove_profanity"), nullptr);
}

TEST(ToolArgumentParsersTest, RefusalsAndValues)
{
    struct Case {
        const char *row;
        const char *args;
        const char *refusal; // nullptr: accepted
    };
    // Some rows sit on an edge. 18446744073709551616 is 2^64, one more than quint64 holds, and is
    // refused both as text and as a number. An "enabled" that is not a bool counts as not given,
    // so set_vantel then finds nothing to set. An exciter of 2 is accepted although the refusal
    // text speaks of 0..1, so the parser does not enforce that range.
    const Case cases[] = {
        {"set_master_gain", R"({"gain_db": -3})", nullptr},
        {"set_master_gain", R"({"gain_db": "loud"})", "gain_db must be a number (in dB)."},
        {"set_speaker_gain", R"({"gain_db": 1})",
         "Provide either speaker_id (embedding id) or speaker_name (display name)."},
        {"set_speaker_gain", R"({"speaker_id": "a"})", "gain_db must be a number (in dB)."},
        {"set_vantel", R"({"enabled": "yes"})",
         "Pass at least one of: enabled (bool), deep_floor, exciter, clampel (numeric 0..1)."},
        {"set_vantel", R"({"exciter": 2})", nullptr},
        {"set_plosive_repair", R"({"enabled": 1})", "enabled must be true or false."},
        {"set_dereverb", R"({"level": "loud"})", "level must be one of: off, light, medium, strong, max (or 0–4)."},
        {"set_dereverb", R"({"level": 2.5})", "level must be one of: off, light, medium, strong, max (or 0–4)."},
        {"accept_pending", R"({"group_id": "abc"})", "group_id must be a stringified integer."},
        {"accept_pending", R"({"group_id": "18446744073709551616"})", "group_id must be a stringified integer."},
        {"accept_pending", R"({"group_id": "-1"})", "group_id must be a stringified integer."},
        {"accept_pending", R"({"group_id": -4})", "group_id must be a stringified integer."},
        {"accept_pending", R"({"group_id": 18446744073709551616})", "group_id must be a stringified integer."},
        {"switch_composition", R"({"commit_id": "x"})", "commit_id must be an integer."},
        {"switch_composition", R"({"commit_id": 1.5})", "commit_id must be an integer."},
        {"switch_composition", R"({"commit_id": -2})", "commit_id must be an integer."},
        {"delete_composition", R"({"commit_id": "-2"})", "commit_id must be an integer."},
        {"create_composition", R"({"name": "  "})", "name must be a non-empty string."},
        {"replace_text", R"({"target_text": "a"})", "target_text and replacement_text are required"},
        {"replace_text", R"({"target_text": "", "replacement_text": "b"})",
         "target_text and replacement_text are required"},
        {"rename_speaker", R"({"old_speaker_name": "A"})", "old_speaker_name and new_speaker are required"},
    };
    for (const Case &c : cases) {
        const ToolArguments result = parse(c.row, c.args);
        // An accepted call must leave error unset; an empty text would not pass.
        if (c.refusal)
            EXPECT_EQ(result.error, QString::fromUtf8(c.refusal)) << c.row << " " << c.args;
        else
            EXPECT_EQ(result.error, std::nullopt) << c.row << " " << c.args;
    }
}

TEST(ToolArgumentParsersTest, ParsedArguments)
{
    // any_cast throws when the stored type differs, so these helpers check the type of the parsed
    // value along with the value.
    const auto level = [](const char *args) {
        return std::any_cast<DereverbLevel>(parse("set_dereverb", args).args);
    };
    // A whole number outside 0–4 is not refused but becomes off, unlike 2.5 in the table above.
    // Inside the range the number counts up from off, so 3 is strong.
    EXPECT_EQ(level(R"({"level": 7})"), DereverbLevel::off);
    EXPECT_EQ(level(R"({"level": 3})"), DereverbLevel::strong);
    // Level names are matched without regard to case, and "wide" is accepted as another word for
    // light.
    EXPECT_EQ(level(R"({"level": "WIDE"})"), DereverbLevel::light);
    EXPECT_EQ(level(R"({"level": "Max"})"), DereverbLevel::max);

    const auto group = [](const char *args) { return parse("accept_pending", args).args; };
    // An empty, absent or boolean group_id leaves args without a value, so code that reads it must
    // test has_value before casting.
    EXPECT_FALSE(group(R"({"group_id": ""})").has_value());
    EXPECT_FALSE(group(R"({})").has_value());
    EXPECT_FALSE(group(R"({"group_id": true})").has_value());
    EXPECT_EQ(std::any_cast<quint64>(group(R"({"group_id": 12})")), 12u);
    EXPECT_EQ(std::any_cast<quint64>(group(R"({"group_id": "12"})")), 12u);
    // This is the largest quint64. It is passed as text because a JSON number held as a double
    // cannot represent it exactly.
    EXPECT_EQ(std::any_cast<quint64>(group(R"({"group_id": "18446744073709551615"})")), 18446744073709551615ull);

    // The id is only blanks and counts as absent, so the trimmed name alone identifies the
    // speaker.
    const auto gain = std::any_cast<SpeakerGainArgs>(
        parse("set_speaker_gain", R"({"gain_db": 2, "speaker_id": "  ", "speaker_name": "  Ada "})").args);
    EXPECT_EQ(gain.speakerName, QStringLiteral("Ada"));
    EXPECT_EQ(gain.speakerId, std::nullopt);

    const auto replaceAll = [](const char *row, const char *args) {
        return std::any_cast<ReplaceArgs>(parse(row, args).args);
    };
    // target_snippet is accepted in place of target_text. An empty replacement is allowed, while
    // an empty target is refused, and replaceAll defaults to true.
    const ReplaceArgs text = replaceAll("replace_text", R"({"target_snippet": "a", "replacement_text": ""})");
    EXPECT_TRUE(text.replaceAll);
    EXPECT_FALSE(text.regenerateAudio);
    EXPECT_EQ(text.targetText, QStringLiteral("a"));
    const ReplaceArgs ctx =
        replaceAll("replace_in_context", R"({"target_text": "a", "replacement_text": "b", "replace_all": true})");
    // The tool decides this and not the caller: replace_all was sent as true and is overruled.
    EXPECT_FALSE(ctx.replaceAll);
    EXPECT_TRUE(ctx.regenerateAudio);
    // A value of the wrong type throws here and does not fill error, so a caller that only looks
    // at error would miss it.
    EXPECT_THROW(parse("replace_with_voice", R"({"target_text": "a", "replacement_text": "b", "replace_all": 1})"),
                 ActionTypeError);
    EXPECT_THROW(parse("create_composition", R"({"name": 4})"), ActionTypeError);

    // Only a missing name gets this default title. Below, an explicit empty name for a rename is
    // passed on as it is.
    EXPECT_EQ(std::any_cast<QString>(parse("duplicate_composition", "{}").args), QStringLiteral("Short Highlight"));
    EXPECT_EQ(std::any_cast<QString>(parse("rename_composition", R"({"name": ""})").args), QString());
    EXPECT_EQ(std::any_cast<QString>(parse("create_composition", R"({"name": " Cut "})").args), QStringLiteral("Cut"));
    EXPECT_EQ(std::any_cast<quint64>(parse("switch_composition", R"({"commit_id": "42"})").args), 42u);
    EXPECT_EQ(std::any_cast<quint64>(parse("delete_composition", R"({"commit_id": "18446744073709551615"})").args),
              18446744073709551615u);
    // Engine tools get their arguments undecoded, together with the call id, so checking their
    // content is not done by this parser.
    const auto engineArgs = std::any_cast<EngineToolArgs>(parse("delete_phrases", R"({"phrases": ["um"]})").args);
    EXPECT_EQ(engineArgs.toolCallId, QStringLiteral("call-1"));
    EXPECT_EQ(engineArgs.arguments, json(R"({"phrases": ["um"]})"));
}

} // namespace
} // namespace corvane
