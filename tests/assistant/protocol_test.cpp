// The assistant's message records, its question records, its state values and
// the reply text helpers.

#include "app/services/assistant/editor_message.h"
#include "app/state/assistant/ask_user.h"
#include "app/state/assistant/editor_assistant_state.h"
#include "app/state/assistant/editor_text_utils.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <limits>

#include <gtest/gtest.h>

namespace corvane {
namespace {

// Text that does not parse to a JSON object gives an empty object here, not a failure, so a slip
// in a literal shows up later as an absent type or field.
QJsonObject json(const char *text) { return QJsonDocument::fromJson(text).object(); }
// Takes texts joined at run time from a literal and a QByteArray number, as the bounds test below
// does.
QJsonObject json(const QByteArray &text) { return QJsonDocument::fromJson(text).object(); }

// A copy of the record: the parsed message is a temporary of the caller's
// expression, gone before a reference into it could be read.
template<typename T>
T as(const std::shared_ptr<const EditorMessage> &m)
{
    // A null message, which parseEditorMessage returns for a type it does not know, also casts to
    // null, so "no record" and "another record" both end in the throw.
    const T *t = dynamic_cast<const T *>(m.get());
    if (!t)
        throw std::runtime_error("unexpected record");
    return *t;
}

TEST(AssistantProtocol, DecodingAppliesDefaultsAndEncodingWritesOnlyWhatIsPresent)
{
    // The helper returns by value, so binding the result to a const reference keeps that copy
    // alive until the end of the test.
    const auto &call = as<ClientToolCall>(parseEditorMessage(json(R"({"type":"client_tool_call","tool_call_id":"c","tool_name":"undo"})")));
    EXPECT_TRUE(call.arguments.isEmpty());
    // The limit is in seconds and falls back to 5.0 when the message leaves it out.
    EXPECT_EQ(call.timeout, 5.0);
    // QJsonObject::keys() is sorted, so this list shows which fields are written but says nothing
    // of their order on the wire; toWire() is checked for that further down.
    EXPECT_EQ(call.toJson().keys(), (QStringList{"arguments", "timeout", "tool_call_id", "tool_name", "type"}));
    EXPECT_EQ(as<ClientToolCall>(parseEditorMessage(json(R"({"type":"client_tool_call","tool_call_id":"c","tool_name":"u","timeout":2})"))).timeout, 2.0);
    EXPECT_EQ(call.copyWith("redo").toolName, "redo");

    const auto &result = as<ToolResult>(parseEditorMessage(json(R"({"type":"tool_result"})")));
    EXPECT_TRUE(result.toolCallId.isEmpty());
    // For an absent key QJsonObject::value gives Undefined, which is not Null, so this holds
    // through an error key written with an explicit null. A result without an error still carries
    // the key.
    EXPECT_TRUE(result.toJson().value("error").isNull());
    EXPECT_TRUE(result.toJson().contains("error"));

    const auto &info = as<SessionInfoMessage>(parseEditorMessage(json(R"({"type":"session_info","session_id":"s"})")));
    EXPECT_TRUE(info.isNewSession);
    EXPECT_FALSE(info.persistenceEnabled);
    EXPECT_EQ(info.protocolVersion, 0);
    const auto &info2 = as<SessionInfoMessage>(parseEditorMessage(
        json(R"({"type":"session_info","session_id":"s","protocol_version":3.9,"capabilities":[1,"a"]})")));
    // A fractional version is cut, not rounded: 3.9 becomes 3. In the same message the capability
    // 1 is turned into the text "1", while the suggestions below drop entries that are not
    // strings.
    EXPECT_EQ(info2.protocolVersion, 3);
    EXPECT_EQ(info2.capabilities, (QStringList{"1", "a"}));

    // Of the four entries, the number and the null are left out and the two strings keep their
    // order.
    EXPECT_EQ(as<SuggestionsMessage>(parseEditorMessage(json(R"({"type":"suggestions","items":["a",1,null,"b"]})"))).items,
              (QStringList{"a", "b"}));
    const auto &feedback = as<FeedbackStateMessage>(
        parseEditorMessage(json(R"({"type":"feedback_state","chat":{"m1":"up","m2":3},"panels":"x"})")));
    // Wrongly typed parts are skipped here instead of failing the message: m2 has a number for its
    // rating and is dropped, and panels is a string where a map belongs, so it reads as empty.
    EXPECT_EQ(feedback.chat, (QMap<QString, QString>{{"m1", "up"}}));
    EXPECT_TRUE(feedback.panels.isEmpty());

    // An article with an empty address counts as no article at all, and the chat message around it
    // is still decoded.
    EXPECT_FALSE(as<UnifiedChatMessage>(parseEditorMessage(
                     json(R"({"type":"message","role":"assistant","support_article":{"title":"T","url":""}})")))
                     .supportArticle);
    const auto article = as<UnifiedChatMessage>(parseEditorMessage(json(
        R"({"type":"message","role":"assistant","support_article":{"title":"T","url":"https://h/a"}})"))).supportArticle;
    ASSERT_TRUE(article);
    // The middle field was not in the message and reads as an empty string, not as an error.
    EXPECT_EQ(*article, (SupportArticle{"T", "", "https://h/a"}));

    UserSignalMessage signal;
    signal.source = "chat_thumbs";
    signal.signal = "up";
    signal.clientSignalId = "id";
    EXPECT_FALSE(signal.toJson().contains("tags"));
    // The marker flag means something only together with a commit to inherit from. With nullopt as
    // the second argument, the true passed for the flag is not written; with 2 in its place, on
    // the next line, it is.
    EXPECT_EQ(setCommitJson(4, std::nullopt, true).keys(), (QStringList{"commit_id", "type"}));
    EXPECT_EQ(setCommitJson(4, 2, true).value("keep_source_marker").toBool(), true);
}

TEST(AssistantProtocol, TypesAreMatchedExactlyAndBrokenRecordsFail)
{
    // Two outcomes must be kept apart: an unknown or absent type gives null, so the caller can
    // pass over it, while a type that is not a string, or a known type lacking a required field,
    // throws MessageDecodeError.
    EXPECT_EQ(parseEditorMessage(json(R"({"type":"Ping"})")), nullptr);
    // The client can write this record but does not decode it, so on the way in it counts as an
    // unknown type.
    EXPECT_EQ(parseEditorMessage(json(R"({"type":"tool_status_response"})")), nullptr);
    EXPECT_EQ(parseEditorMessage(json(R"({"no_type":1})")), nullptr);
    EXPECT_EQ(parseEditorMessage(json(R"({"type":"cancel_ack","x":1})"))->type(), "cancel_ack");
    EXPECT_THROW(parseEditorMessage(json(R"({"type":5})")), MessageDecodeError);
    EXPECT_THROW(parseEditorMessage(json(R"({"type":"client_tool_call","tool_call_id":"c"})")), MessageDecodeError);
    // Every record round-trips through its own encoding.
    for (const char *text : {R"({"type":"agent_message","content":"a","streaming":true,"id":"m"})",
                             R"({"type":"tool_call_notification","tool_call_id":"t","tool_name":"n","status":"s","message":"m"})",
                             R"({"type":"assistant_signal_ack","client_signal_id":"c","ok":false,"error":"e"})",
                             R"({"type":"session_history","messages":[{"role":"assistant","content":"x","tool_calls":[{"id":"a"}],"id":"1"}]})",
                             R"({"type":"user_signal","source":"s","signal":"up","client_signal_id":"c","panel_context":{"k":"v"},"tags":["t"]})",
                             R"({"type":"message","role":"tool","content":"c","streaming":false,"name":"n","status":"done"})"}) {
        const QJsonObject o = json(text);
        // Comparing whole objects means the encoder may neither lose a field nor add a default
        // that the text did not have. Key order plays no part, as QJsonObject sorts its keys.
        EXPECT_EQ(parseEditorMessage(o)->toJson(), o) << text;
    }
}

TEST(AssistantQuestions, QuestionsReadTheirRulesAndFailWholeOnABrokenOne)
{
    ClientToolCall call;
    call.toolCallId = "c1";
    // Seven options go in so that the list runs over what is shown at once, and the first two
    // differ in the kind of their value.
    call.arguments = json(R"({"questions":[{"id":"q","surface":"follow_up","options":[
        {"id":"1","label":"a","value":[1]},{"id":"2","label":"b","value":{"k":1}},{"id":"3","label":"c"},
        {"id":"4","label":"d"},{"id":"5","label":"e"},{"id":"6","label":"f"},{"id":"7","label":"g"}],
        "min_selections":1.7}]})");
    const AskUserRequest request = AskUserRequest::fromToolCall(call);
    ASSERT_EQ(request.questions.size(), 1);
    const AskUserQuestion &q = request.questions[0];
    EXPECT_EQ(q.surface, AskUserSurface::followUp);
    // The first list stops at five options and the rest goes to the overflow: 5 + 2 = 7, so none
    // is lost.
    EXPECT_EQ(q.effectiveOptions().size(), 5);
    EXPECT_EQ(q.overflowOptions().size(), 2);
    // A value is kept when it is an object, as in option 2. The array of option 1 is dropped, and
    // the option itself stays.
    EXPECT_FALSE(q.options[0].value);
    EXPECT_TRUE(q.options[1].value);
    EXPECT_EQ(q.minSelections, 1);
    // An unknown surface name falls back to inline_ and does not break the question, unlike the
    // faults in the loop below.
    EXPECT_EQ(askUserSurfaceFromWire("sideways"), AskUserSurface::inline_);

    // In turn: a question without an id, an option that is not an object, an option without a
    // label, and a flag given as text. Each makes the whole request throw, so no half-read set of
    // questions reaches the user.
    for (const char *broken : {R"({"questions":[{"prompt":"x"}]})", R"({"questions":[{"id":"q","options":[1]}]})",
                               R"({"questions":[{"id":"q","options":[{"id":"o"}]}]})",
                               R"({"questions":[{"id":"q","multi_select":"yes"}]})"}) {
        call.arguments = json(broken);
        EXPECT_THROW(AskUserRequest::fromToolCall(call), MessageDecodeError) << broken;
    }
    const AskUserAnswer answer{"q", {"1"}, {}, std::nullopt};
    // The values key is written although nothing was selected for it, while the field given as
    // nullopt leaves no key behind.
    EXPECT_EQ(answer.toJson().keys(), (QStringList{"question_id", "selected_option_ids", "values"}));
}

// Numbers from the server that become integers or time limits: an absurd
// value is held at the nearest sensible bound (or dropped, for an id) instead
// of overflowing the conversion.
TEST(AssistantProtocol, AbsurdNumbersFromTheServerAreHeldWithinBounds)
{
    constexpr int most = std::numeric_limits<int>::max(), least = std::numeric_limits<int>::min();
    struct Case {
        const char *number;
        double timeout;
        int protocolVersion;
        int selections;
        QList<qint64> ids; // an id list holding the number and 7
    };
    // Each row gives one number and what every reader makes of it. 3000000000 is too large for an
    // int but fits an id, so the integers are held at the maximum and the id is kept. -5 stays as
    // a version, becomes 0 as a time limit or selection count, and is dropped as an id.
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the id reads as
    // 9007199254740992.
    const Case cases[] = {
        {"1e300", ClientToolCall::maxTimeoutSeconds, most, most, {7}},
        {"-1e300", 0.0, least, 0, {7}},
        {"1e19", ClientToolCall::maxTimeoutSeconds, most, most, {7}},
        {"-9.9e18", 0.0, least, 0, {7}},
        {"3000000000", ClientToolCall::maxTimeoutSeconds, most, most, {3000000000LL, 7}},
        {"-5", 0.0, -5, 0, {7}},
        {"2.5", 2.5, 2, 2, {2, 7}},
        {"9007199254740993", ClientToolCall::maxTimeoutSeconds, most, most, {9007199254740992LL, 7}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number);
        // The number is pasted into the JSON as text, so it goes through the same parser as a
        // server message and is not rounded by the C++ compiler first.
        const QByteArray n(c.number);
        const auto call = as<ClientToolCall>(parseEditorMessage(
            json(R"({"type":"client_tool_call","tool_call_id":"c","tool_name":"t","timeout":)" + n + "}")));
        EXPECT_EQ(call.timeout, c.timeout);
        const auto info = as<SessionInfoMessage>(
            parseEditorMessage(json(R"({"type":"session_info","session_id":"s","protocol_version":)" + n + "}")));
        EXPECT_EQ(info.protocolVersion, c.protocolVersion);

        ClientToolCall ask;
        ask.arguments = json(R"({"questions":[{"id":"q","min_selections":)" + n + R"(,"max_selections":)" + n + "}]}");
        const AskUserQuestion q = AskUserRequest::fromToolCall(ask).questions.at(0);
        EXPECT_EQ(q.minSelections, c.selections);
        EXPECT_EQ(q.maxSelections, c.selections);

        // Each list holds the number and then 7, so a dropped number can be told from a list that
        // was thrown away whole.
        const MusicBlockedNotice notice = MusicBlockedNotice::fromToolResult(
            {}, json(R"({"affected_unit_ids":[)" + n + R"(,7],"affected_state_indices":[)" + n + R"(,7],
                        "affected_time_ranges":[{"unit_id":)" + n + "}]}"),
            "c", "t");
        EXPECT_EQ(notice.affected_unit_ids, c.ids);
        EXPECT_EQ(notice.affected_state_indices, c.ids);
        ASSERT_EQ(notice.affected_time_ranges.size(), 1);
        // The range entry is kept even when its id is absurd, and the id is held within 2^53
        // either way, the span in which a double represents each whole number exactly.
        EXPECT_LE(std::abs(notice.affected_time_ranges[0].unit_id), qint64(1) << 53);
    }
}

// Messages go out with "type" first and then their fields in order (a
// QJsonObject would sort them), and a tool call's timeout as a real.
TEST(AssistantProtocol, MessagesAreWrittenInFieldOrderWithTheTimeoutAsAReal)
{
    ClientToolCall call;
    call.toolCallId = "c";
    call.toolName = "undo";
    call.timeout = 5;
    // The whole number 5 must come out as 5.0, and no display_name key appears while none is set.
    EXPECT_EQ(call.toWire(), R"({"type":"client_tool_call","tool_call_id":"c","tool_name":"undo","arguments":{},"timeout":5.0})");
    call.displayName = "Undo";
    call.timeout = 0.25;
    // Once set, the display name takes its place between tool_name and arguments, not at the end.
    EXPECT_EQ(call.toWire(),
              R"({"type":"client_tool_call","tool_call_id":"c","tool_name":"undo","display_name":"Undo","arguments":{},"timeout":0.25})");

    // The fixed order covers the message's own fields. The result is a free-form QJsonObject, so
    // its keys come out sorted: z and a go in, a and z come out.
    EXPECT_EQ(ToolResult("c", json(R"({"z":1,"a":2})"), std::nullopt).toWire(),
              R"({"type":"tool_result","tool_call_id":"c","result":{"a":2,"z":1},"error":null})");
    ToolStatusResponse status;
    status.toolCallId = "c";
    status.known = true;
    status.error = "failed";
    // The completed flag and the result are written even at their defaults, while the error is
    // there because it was set.
    EXPECT_EQ(status.toWire(),
              R"({"type":"tool_status_response","tool_call_id":"c","known":true,"completed":false,"result":{},"error":"failed"})");
    UserSignalMessage signal;
    signal.source = "chat_thumbs";
    signal.signal = "up";
    signal.clientSignalId = "s1";
    signal.comment = "nice";
    signal.tags = {"b", "a"};
    // Tags keep the order in which they were given, b before a, and the panel context that was not
    // set leaves no key.
    EXPECT_EQ(signal.toWire(),
              R"({"type":"user_signal","source":"chat_thumbs","signal":"up","client_signal_id":"s1","comment":"nice","tags":["b","a"]})");
    UserMessage user;
    user.content = "hi";
    EXPECT_EQ(user.toWire(), R"({"type":"user_message","content":"hi"})");

    // Nested entries keep their order; keys a message does not know come last.
    EXPECT_EQ(encodeEditorMessage(json(
                  R"({"type":"session_history","messages":[{"id":"1","content":"x","role":"user"}],"extra":true})")),
              R"({"type":"session_history","messages":[{"role":"user","content":"x","id":"1"}],"extra":true})");
    // The input lists the keys in the reverse of the expected order, so passing them through
    // unchanged would fail.
    EXPECT_EQ(encodeEditorMessage(json(R"({"type":"set_commit","keep_source_marker":true,"inherit_marker_from":3,"commit_id":4})")),
              R"({"type":"set_commit","commit_id":4,"inherit_marker_from":3,"keep_source_marker":true})");
}

TEST(AssistantState, CopiesKeepWhatIsNotGivenAndClearFlagsWin)
{
    EditorAssistantState s;
    s = s.copyWith({.errorMessage = QString("boom")});
    AskUserRequest ask{"a", {}};
    // The question and its clear flag are given together, and the flag wins. The flag is needed
    // because leaving a field out of copyWith means "keep it", so it cannot also mean "empty it".
    const EditorAssistantState cleared = s.copyWith({.inlineAsk = ask, .clearInlineAsk = true});
    EXPECT_FALSE(cleared.inlineAsk);
    EXPECT_EQ(cleared.errorMessage, "boom");

    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1500, Qt::UTC);
    const EditorChatMessage bubble("hi", "user", at);
    // Without an id of its own a message gets one from its time in microseconds and its role: 1500
    // ms becomes 1500000, then "-user".
    EXPECT_EQ(bubble.id, "1500000-user");
    const EditorChatMessage named("hi", "user", at, QString("fixed"));
    // An id that was given survives a change of content, so an edited message can still be found
    // under it.
    EXPECT_EQ(named.copyWith({.content = QString("changed")}).id, "fixed");

    const MusicBlockedNotice notice = MusicBlockedNotice::fromToolResult(
        {}, json(R"({"affected_unit_ids":[3,"7","x",-2,4.9],"affected_time_ranges":[{"start_time":1.5},2]})"), "c", "t");
    // From 3, "7", "x", -2 and 4.9: the numeric text is read as 7, the word and the negative
    // number are dropped, and 4.9 is cut to 4.
    EXPECT_EQ(notice.affected_unit_ids, (QList<qint64>{3, 7, 4}));
    // The second range is a bare number, not an object, and is skipped. The first lacks a unit id,
    // which then reads as 0.
    ASSERT_EQ(notice.affected_time_ranges.size(), 1);
    EXPECT_EQ(notice.affected_time_ranges[0].unit_id, 0);
    EXPECT_EQ(notice.affected_time_ranges[0].start_time, 1.5);
}

TEST(AssistantText, SuggestionBlocksLabelsAndSummaries)
{
    const auto [text, suggestions] = EditorTextUtils::parseMessageWithSuggestions(
        "Done.\nHere are some ideas:\n1. Remove fillers.\n2. Tighten pauses\nAnything else?");
    // The heading and the numbered lines under it leave the text, and what stands before and after
    // is joined again. The items lose their number and a closing full stop.
    EXPECT_EQ(text, "Done.\nAnything else?");
    EXPECT_EQ(suggestions, (QStringList{"Remove fillers", "Tighten pauses"}));
    const QString plain = "Steps:\n1. one\n2. two";
    // A numbered list under an ordinary heading is part of the answer: the text comes back
    // unchanged and no suggestions are made of it.
    EXPECT_EQ(EditorTextUtils::parseMessageWithSuggestions(plain).first, plain);
    EXPECT_TRUE(EditorTextUtils::parseMessageWithSuggestions(plain).second.isEmpty());
    // Lower case, hyphens as spaces, punctuation dropped and runs of spaces closed up, so labels
    // that differ just in these ways compare equal.
    EXPECT_EQ(EditorTextUtils::normalizeSuggestionLabel("  Remove-Fillers!!  NOW "), "remove fillers now");
    // The count takes precedence over the plain success flag when both are present.
    EXPECT_EQ(EditorTextUtils::getToolResultSummary(json(R"({"deleted_count":12,"success":true})")), "Deleted 12 words");
    // Text in place of a boolean does not count as success, so "yes" is summed up as a failure.
    // With neither key, as on the next line, there is nothing to say and the summary is empty.
    EXPECT_EQ(EditorTextUtils::getToolResultSummary(json(R"({"success":"yes"})")), "Failed");
    EXPECT_EQ(EditorTextUtils::getToolResultSummary(json(R"({"other":1})")), "");
}

} // namespace
} // namespace corvane
