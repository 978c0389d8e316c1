// The assistant's engine tools: each tool with good and bad arguments.

#include "feature_fixture.h"

#include "engine/model/assistant_tools.h"
#include "engine/model/editor_model.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace corvane::engine::features {

namespace {

QJsonObject parse(const std::string &text)
{
    // Text that does not parse gives a null document: the check below fails, but the caller goes
    // on with an empty object, in which every lookup finds nothing.
    const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(text));
    EXPECT_TRUE(doc.isObject()) << text;
    return doc.object();
}

// Both parts are pasted in as they are. The arguments are raw JSON, so a case can pass a list or a
// wrong type, and the tool name must hold no character that JSON would need escaped.
std::string request(const std::string &tool, const std::string &args)
{
    return R"({"tool_call_id":"call-1","tool_name":")" + tool + R"(","arguments":)" + args + "}";
}

} // namespace

class AssistantToolsTest : public FeatureTest {
protected:
    // Takes the whole path through the session handle, so a tool's refusal is read from the
    // reply's "error" like any other answer.
    QJsonObject call(const VeskEditorHandlePtr &handle, const std::string &requestJson)
    {
        return parse(runTask(handle->executeAssistantTool(requestJson)));
    }
};

// Runs one table of calls against a single open recording. Calls that succeed are checked by their
// own function and their staged groups are rejected again; calls that fail are matched by a part
// of their error text.
TEST_F(AssistantToolsTest, EachToolWithGoodAndBadArguments)
{
    auto handle = open(true);
    // The detectors finish first, so that no case depends on how far they have got.
    runTask(handle->awaitDetectors());
    std::optional<uint64_t> pause, word;
    size_t wordCount = 0;
    for (const auto &g : runTask(handle->getSpeakerGroups()))
        for (const auto &w : g.words) {
            // The first silence that is not at index 0; resize_pause gets it as its valid target
            // below.
            if (w.isSilence && !pause && w.stateIndex > 0)
                pause = uint64_t(w.stateIndex);
            if (!w.isSilence) {
                // Keeps the first word found, as value_or returns the present value once there is
                // one. That index serves insert_pause as its anchor and resize_pause as a unit
                // that is not a pause.
                word = word.value_or(uint64_t(w.stateIndex));
                ++wordCount;
            }
        }
    // Stops here if the recording lacks either, since reading an empty optional below would be
    // undefined.
    ASSERT_TRUE(pause && word);
    const std::string p = std::to_string(*pause), w = std::to_string(*word);

    using Check = std::function<void(const QJsonObject &)>;
    // Builds a check for the status alone. It keeps only the pointer, so the text must outlive the
    // table, as a literal does.
    auto status = [](const char *s) -> Check {
        return [s](const QJsonObject &r) { EXPECT_EQ(r.value("status").toString().toStdString(), s); };
    };
    // An edit that waits for approval is "applied" and staged at once, and forms exactly one group
    // however many places it touches.
    const Check staged = [](const QJsonObject &r) {
        EXPECT_EQ(r.value("status").toString(), "applied");
        EXPECT_TRUE(r.value("staged").toBool());
        EXPECT_EQ(r.value("group_ids").toArray().size(), 1);
    };
    // Every case that succeeds needs a check, because calling an empty std::function throws. Cases
    // with an error text never reach theirs and leave it empty.
    const struct {
        const char *tool;
        std::string args;
        const char *error; // empty: the call succeeds
        Check check;
    } cases[] = {
        // read tools
        {"find_text", R"({"text":"Bravo!"})", "", [](const QJsonObject &r) {
             // The search ignores case and punctuation: "Bravo!" finds the word "bravo".
             EXPECT_GE(r.value("count").toInt(), 2);
             EXPECT_EQ(r.value("matches").toArray()[0].toObject().value("text").toString(), "bravo");
         }},
        {"find_text", R"({"text":"charlie delta","max_results":1})", "", [](const QJsonObject &r) {
             EXPECT_EQ(r.value("matches").toArray().size(), 1);
         }},
        {"find_text", R"({"text":5})", "must be a string", {}},
        {"find_text", R"({"text":"  ?! "})", "at least one word", {}},
        {"find_text", R"({"text":"alpha","max_results":0})", "between 1 and 500", {}},
        {"find_text", R"({"text":"alpha","colour":"red"})", "Unknown argument 'colour'", {}},
        {"find_speaker", R"({"speaker":"ada"})", "", [](const QJsonObject &r) {
             // The name is matched without regard to case, and the reply gives it back as the
             // recording spells it.
             EXPECT_EQ(r.value("speaker_id").toString(), "S1");
             EXPECT_EQ(r.value("display_name").toString(), "Ada");
             EXPECT_GT(r.value("word_count").toInt(), 10);
         }},
        {"find_speaker", R"({"speaker":"Nobody"})", "Speaker 'Nobody' not found", {}},
        {"find_speaker", R"({})", "Missing argument 'speaker'", {}},
        {"read_transcript", R"({"max_words":5})", "", [](const QJsonObject &r) {
             // A limit of five words cuts the text right after the fifth, and the reply says that
             // there is more.
             EXPECT_TRUE(r.value("truncated").toBool());
             EXPECT_EQ(r.value("paragraphs").toArray()[0].toObject().value("text").toString(),
                       "alpha bravo charlie delta echo");
         }},
        {"read_transcript", R"({"start_index":-1})", "between 0 and", {}},
        {"read_transcript", R"({"max_words":1.5})", "whole number", {}},
        {"get_transcript_stats", R"({})", "", [&](const QJsonObject &r) {
             // The expected number comes from the speaker groups read above, silences left out, so
             // both ways of reading the transcript must agree.
             EXPECT_EQ(size_t(r.value("word_count").toInt()), wordCount);
             EXPECT_EQ(r.value("speakers").toArray().size(), 2);
         }},
        {"get_transcript_stats", R"({"verbose":true})", "Unknown argument 'verbose'", {}},
        {"inspect_range", R"({"start_index":0,"end_index":3})", "", [](const QJsonObject &r) {
             // Both ends are included: 0 to 3 is four units.
             EXPECT_EQ(r.value("units").toArray().size(), 4);
         }},
        {"inspect_range", R"({"start_index":5,"end_index":2})", "must not be after", {}},
        {"inspect_range", R"({"start_index":0})", "Missing argument 'end_index'", {}},
        {"measure_segments", R"({"min_pause_ms":700})", "", [](const QJsonObject &r) {
             int pauses = 0;
             for (const auto &s : r.value("segments").toArray())
                 pauses += s.toObject().value("kind").toString() == "pause";
             // Counts segments by kind only; their lengths are not compared with min_pause_ms
             // here.
             EXPECT_GE(pauses, 5);
         }},
        {"measure_segments", R"({"min_pause_ms":"long"})", "whole number", {}},
        {"resolve_replace", R"({"target_text":"bravo","replace_all":true})", "", [](const QJsonObject &r) {
             EXPECT_GE(r.value("matches").toArray().size(), 2);
             EXPECT_FALSE(r.value("music_blocked").toBool());
         }},
        {"resolve_replace", R"({"target_text":"bravo","replace_all":false})", "", [](const QJsonObject &r) {
             // Without replace_all a single match comes back, although the case before finds at
             // least two for the same word.
             EXPECT_EQ(r.value("matches").toArray().size(), 1);
         }},
        {"resolve_replace", R"({"target_text":")" + std::string(600, 'x') + R"("})", "longer than 500", {}},
        {"resolve_replace", R"({"target_text":"bravo","replace_all":"yes"})", "true or false", {}},
        // edit tools
        {"change_speed", R"({"factor":1.5})", "", staged},
        {"change_speed", R"({"factor":5})", "between 0.5 and 2", {}},
        {"correct_loudness", R"({"target_db":-12})", "", [](const QJsonObject &r) {
             // This edit takes effect at once: it reports units instead of a staged group, and
             // nothing below takes it back, so the later cases run on the corrected recording.
             EXPECT_EQ(r.value("status").toString(), "applied");
             EXPECT_FALSE(r.value("staged").toBool());
             EXPECT_GT(r.value("unit_ids").toArray().size(), 10);
         }},
        {"correct_loudness", R"({"target_db":true})", "must be a number", {}},
        {"delete_between", R"({"start_text":"alpha","end_text":"charlie"})", "", staged},
        {"delete_between", R"({"start_index":2,"end_index":6})", "", staged},
        {"delete_between", R"({"start_text":"zulu zulu","end_text":"alpha"})", "start text was not found", {}},
        {"delete_phrases", R"({"phrases":["bravo","delta echo"],"filler_safe":true})", "", [&](const QJsonObject &r) {
             staged(r);
             // The number is taken from the reply and put into the expected sentence, so the test
             // does not fix how often the phrases occur; with 3 it must begin "Marked 3 matches".
             const int marked = r.value("totals").toObject().value("staged").toInt();
             EXPECT_GE(marked, 3);
             EXPECT_EQ(r.value("phrases").toArray().size(), 2);
             // Staged, not yet gone: the sentence says so, in plain words.
             EXPECT_EQ(r.value("description").toString(),
                       QStringLiteral("Marked %1 matches for deletion; apply them to cut them from the audio").arg(marked));
         }},
        {"delete_phrases", R"({"phrases":["bravo"]})", "", [](const QJsonObject &r) {
             // With a single phrase the sentence names it in curly quotes. Only the parts around
             // the number are compared.
             EXPECT_TRUE(r.value("description").toString().startsWith(QStringLiteral("Marked ")));
             EXPECT_TRUE(r.value("description").toString().contains(QStringLiteral(" of \u201cbravo\u201d for deletion")));
         }},
        {"delete_phrases", R"({"phrases":["xylophone"]})", "", [](const QJsonObject &r) {
             // A phrase that does not occur is a result with a reason, not an error.
             EXPECT_EQ(r.value("status").toString(), "nothing_to_do");
             EXPECT_EQ(r.value("reason").toString(), QStringLiteral("\u201cxylophone\u201d isn't in the transcript"));
         }},
        {"delete_phrases", R"({"phrases":[]})", "1 to 500", {}},
        {"delete_phrases", R"({"phrases":"bravo"})", "list of strings", {}},
        {"delete_phrases", R"({"phrases":[1]})", "Every entry", {}},
        {"delete_silences", R"({"min_ms":700,"keep_ms":200})", "", staged},
        {"delete_silences", R"({"min_ms":500,"keep_ms":600})", "shorter than min_ms", {}},
        {"delete_speaker", R"({"speaker":"Ben"})", "", staged},
        {"delete_speaker", R"({"speaker":["Ben"]})", "must be a string", {}},
        {"insert_pause", R"({"after_index":)" + w + R"(,"duration_ms":500})", "", staged},
        {"insert_pause", R"({"after_index":99999999,"duration_ms":500})", "between 0 and", {}},
        {"insert_pause", R"({"after_index":1,"duration_ms":20})", "between 50 and 10000", {}},
        {"keep_only", R"({"start_index":5,"end_index":20})", "", staged},
        {"keep_only", R"({"start_index":"0","end_index":3})", "whole number", {}},
        {"move_between", R"({"start_index":1,"end_index":3,"to_index":10})", "", staged},
        {"move_between", R"({"start_index":1,"end_index":3,"to_index":2})", "outside the moved range", {}},
        {"remove_adjacent_repeats", R"({})", "", status("nothing_to_do")},
        {"remove_adjacent_repeats", R"({"max_words":9})", "between 1 and 5", {}},
        {"repair_plosives", R"({})", "", status("nothing_to_do")},
        {"repair_plosives", R"({"start_index":3,"end_index":1})", "must not be after", {}},
        {"resize_pause", R"({"index":)" + p + R"(,"duration_ms":900})", "", staged},
        {"resize_pause", R"({"index":)" + w + R"(,"duration_ms":500})", "is not a pause", {}},
        {"trim_edge_silence", R"({"max_ms":100})", "", staged},
        {"trim_edge_silence", R"({"max_ms":-5})", "between 0 and 10000", {}},
    };
    // Names of the tools that succeeded at least once; a set, so several good cases for one tool
    // count once.
    std::set<std::string> covered;
    for (const auto &c : cases) {
        // The arguments are cut to 80 characters because one case passes a text of 600.
        SCOPED_TRACE(std::string(c.tool) + " " + c.args.substr(0, 80));
        const QJsonObject reply = call(handle, request(c.tool, c.args));
        // A group left behind by a refused call is not looked for here, but it would fail the
        // empty check after the next successful case.
        if (*c.error) {
            EXPECT_FALSE(reply.contains("result"));
            EXPECT_NE(reply.value("error").toString().toStdString().find(c.error), std::string::npos)
                << reply.value("error").toString().toStdString();
            continue;
        }
        // Ends the whole test, not just this case, since the checks below would read an empty
        // result.
        ASSERT_FALSE(reply.contains("error")) << reply.value("error").toString().toStdString();
        covered.insert(c.tool);
        const QJsonObject result = reply.value("result").toObject();
        c.check(result);
        // Staged groups are real pending groups; reject them so the next case starts clean.
        const auto pending = runTask(handle->getPendingGroups());
        for (const auto &g : result.value("group_ids").toArray()) {
            // The ids pass through double, which holds whole numbers exactly up to 2^53.
            EXPECT_TRUE(std::any_of(pending.begin(), pending.end(),
                                    [&](const GroupInfo &i) { return i.groupId == uint64_t(g.toDouble()); }));
            runTask(handle->rejectGroup(uint64_t(g.toDouble())));
        }
        // Only the groups named in the reply were rejected, so this also catches a group that was
        // staged but not reported, and one from a call that said it staged nothing.
        EXPECT_TRUE(runTask(handle->getPendingGroups()).empty());
    }
    // Each tool in the table needs at least one good case: 7 that read and 13 that edit. A tool
    // added to the table changes this number.
    EXPECT_EQ(covered.size(), 20u);
}

// Faults in the request itself, from text that is not JSON to an unknown tool, and a number too
// large for an integer. All go to one session, so each bad request must also leave it able to
// answer the next.
TEST_F(AssistantToolsTest, BadRequestsAnswerAnErrorNeverACrash)
{
    auto handle = open(false);
    // The 2 MiB request is all spaces, which is not valid JSON either, so expecting the size error
    // shows that the size is checked before the text is parsed. The 1e300 case must be refused by
    // its range, as no integer type could hold it.
    const struct {
        std::string request;
        const char *error;
    } cases[] = {
        {"not json", "not valid JSON"},
        {"[1,2]", "must be a JSON object"},
        {R"({"tool_name":"find_text","arguments":{}})", "tool_call_id"},
        {R"({"tool_call_id":"c","tool_name":7})", "tool_name"},
        {request("format_disk", "{}"), "Unknown tool 'format_disk'"},
        {request("find_text", "[]"), "must be a JSON object"},
        {request("find_text", R"({"text":"a"})") + "trailing", "not valid JSON"},
        {std::string(2 << 20, ' '), "larger than 1 MiB"},
        {request("find_text", R"({"text":"alpha","max_results":1e300})"), "between 1 and 500"},
    };
    for (const auto &c : cases) {
        const QJsonObject reply = call(handle, c.request);
        // A reply without an error reads as an empty string, in which no expected text is found,
        // so it fails here too.
        EXPECT_NE(reply.value("error").toString().toStdString().find(c.error), std::string::npos)
            << c.error << " got " << reply.value("error").toString().toStdString();
    }
    // A request without "arguments" is a call with none.
    EXPECT_TRUE(call(handle, R"({"tool_call_id":"c","tool_name":"get_transcript_stats"})").contains("result"));
}

// Calls the model directly, because the cancel flag is an argument there and can be set before the
// tool starts; the outcome then does not hang on timing.
TEST_F(AssistantToolsTest, ACancelledStagingStagesNothing)
{
    model::EditorModel editor;
    model::ImportRequest r;
    r.audioPath = path("speech.wav");
    r.transcriptPath = path("speech.json");
    r.projectDir = projectDir();
    editor.importRecording(r);
    std::atomic<bool> cancel{true};
    const auto reply = parse(model::executeAssistantTool(editor, request("delete_phrases", R"({"phrases":["bravo"]})"), cancel));
    // Cancelling is reported as a status inside "result", not as an error.
    EXPECT_EQ(reply.value("result").toObject().value("status").toString(), "cancelled");
    // A missing field reads as false too, so the empty list of pending groups below is the real
    // proof.
    EXPECT_FALSE(reply.value("result").toObject().value("left_staged").toBool());
    EXPECT_TRUE(editor.getPendingGroups().empty());
    // The same request on the same editor now goes through. It shows that the phrase was there to
    // be staged, and that the cancelled call left nothing behind that blocks a second try.
    cancel = false;
    const auto again = parse(model::executeAssistantTool(editor, request("delete_phrases", R"({"phrases":["bravo"]})"), cancel));
    EXPECT_EQ(again.value("result").toObject().value("status").toString(), "applied");
}

} // namespace corvane::engine::features
