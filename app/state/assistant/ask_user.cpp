/*
 * Converts the assistant's questions between JSON and C++ values and builds the JSON that answers
 * them. A tool call comes in through AskUserRequest::fromToolCall, which reads each question and,
 * through it, each option; the answers leave through buildResult. Fields that the JSON may omit
 * become std::optional and are left out again on writing, so a missing field stays distinct from
 * an empty or zero one. The json_rules helpers do the reading, and a broken rule leaves
 * fromToolCall as an exception.
 */
#include "app/state/assistant/ask_user.h"

#include "app/services/assistant/json_rules.h"

#include <QJsonArray>

#include <cmath>
#include <limits>

namespace corvane {

namespace {

using namespace json_rules;

// A missing flag reads as false, so the booleans of a question need no third state.
bool askFlag(const QJsonObject &o, const char *key) { return optionalFlag(o, key).value_or(false); }

// Keeps a missing count apart from zero: without the key the result is empty, and toJson later
// writes no key for it.
std::optional<int> optionalCount(const QJsonObject &o, const char *key)
{
    const auto n = optionalNumber(o, key);
    // A count: never below zero, never past what an int holds.
    return n ? std::optional<int>(wholeNumber<int>(*n, 0, std::numeric_limits<int>::max())) : std::nullopt;
}

// An unset value leaves no key at all, not a JSON null.
void put(QJsonObject &o, const char *key, const std::optional<QString> &v)
{
    if (v)
        o.insert(QLatin1String(key), *v);
}

} // namespace

// The switch has no default, so a compiler can warn when a new enumerator gets no case; inline_
// leaves through the last return.
QString askUserSurfaceWire(AskUserSurface surface)
{
    switch (surface) {
    case AskUserSurface::catalog:
        return QStringLiteral("catalog");
    case AskUserSurface::followUp:
        return QStringLiteral("follow_up");
    case AskUserSurface::inline_:
        break;
    }
    return QStringLiteral("inline");
}

// The comparison is exact and anything else falls back to inline_: "Catalog" and "sidebar" both
// give inline_, which askUserSurfaceWire writes as "inline". An unknown surface therefore does not
// fail the tool call.
AskUserSurface askUserSurfaceFromWire(const QString &wire)
{
    if (wire == QLatin1String("catalog"))
        return AskUserSurface::catalog;
    if (wire == QLatin1String("follow_up"))
        return AskUserSurface::followUp;
    return AskUserSurface::inline_;
}

AskUserOption AskUserOption::fromJson(const QJsonObject &o)
{
    AskUserOption option;
    option.id = requiredText(o, "id");
    option.label = requiredText(o, "label");
    option.icon = optionalText(o, "icon");
    // Only an object is kept. A payload such as 3 or "x" is dropped without an error, and the
    // option then has no value.
    const QJsonValue value = o.value(QLatin1String("value"));
    if (value.isObject())
        option.value = value.toObject();
    return option;
}

QJsonObject AskUserOption::toJson() const
{
    QJsonObject o{{QStringLiteral("id"), id}, {QStringLiteral("label"), label}};
    put(o, "icon", icon);
    if (value)
        o.insert(QStringLiteral("value"), *value);
    return o;
}

// With 7 options this gives indexes 0 to 4 and overflowOptions gives 5 and 6, so the two together
// make up the whole list in order. The options field itself is not cut.
QList<AskUserOption> AskUserQuestion::effectiveOptions() const
{
    return options.size() > maxEffectiveOptions ? options.mid(0, maxEffectiveOptions) : options;
}

QList<AskUserOption> AskUserQuestion::overflowOptions() const
{
    return options.size() > maxEffectiveOptions ? options.mid(maxEffectiveOptions) : QList<AskUserOption>{};
}

AskUserQuestion AskUserQuestion::fromJson(const QJsonObject &o)
{
    AskUserQuestion q;
    q.id = requiredText(o, "id");
    q.prompt = optionalText(o, "prompt");
    // A question without an options list is accepted and has no options. The order is kept, since
    // it decides which options are the effective ones.
    for (const QJsonObject &e : objectList(optionalList(o, "options").value_or(QJsonArray{}), "options"))
        q.options << AskUserOption::fromJson(e);
    q.multiSelect = askFlag(o, "multi_select");
    q.minSelections = optionalCount(o, "min_selections");
    q.maxSelections = optionalCount(o, "max_selections");
    q.surface = askUserSurfaceFromWire(optionalText(o, "surface").value_or(QString()));
    q.allowFreeText = askFlag(o, "allow_free_text");
    q.freeTextLabel = optionalText(o, "free_text_label");
    q.freeTextPlaceholder = optionalText(o, "free_text_placeholder");
    return q;
}

// The options, multi_select, surface and allow_free_text keys are written even at their defaults;
// the remaining optional fields appear only when set.
QJsonObject AskUserQuestion::toJson() const
{
    QJsonObject o{{QStringLiteral("id"), id}};
    put(o, "prompt", prompt);
    QJsonArray list;
    for (const AskUserOption &option : options)
        list.append(option.toJson());
    o.insert(QStringLiteral("options"), list);
    o.insert(QStringLiteral("multi_select"), multiSelect);
    if (minSelections)
        o.insert(QStringLiteral("min_selections"), *minSelections);
    if (maxSelections)
        o.insert(QStringLiteral("max_selections"), *maxSelections);
    o.insert(QStringLiteral("surface"), askUserSurfaceWire(surface));
    o.insert(QStringLiteral("allow_free_text"), allowFreeText);
    put(o, "free_text_label", freeTextLabel);
    put(o, "free_text_placeholder", freeTextPlaceholder);
    return o;
}

QJsonObject AskUserAnswer::toJson() const
{
    // Both arrays are written even when empty, so a free-text answer still carries an empty
    // selected_option_ids.
    QJsonArray valueList;
    for (const QJsonObject &v : values)
        valueList.append(v);
    QJsonObject o{{QStringLiteral("question_id"), questionId},
                  {QStringLiteral("selected_option_ids"), QJsonArray::fromStringList(selectedOptionIds)},
                  {QStringLiteral("values"), valueList}};
    put(o, "free_text", freeText);
    return o;
}

bool AskUserRequest::isLegacy() const
{
    return id == QLatin1String(legacySuggestionsId) || id == QLatin1String(legacyActionCatalogId);
}

// The request's id is not part of the result; the caller puts it on the ToolResult. No answers
// give {"answers": []}, the same shape handleAskUserToolCall returns for a call without questions.
QJsonObject AskUserRequest::buildResult(const QList<AskUserAnswer> &answers) const
{
    QJsonArray list;
    for (const AskUserAnswer &a : answers)
        list.append(a.toJson());
    return QJsonObject{{QStringLiteral("answers"), list}};
}

AskUserRequest AskUserRequest::fromToolCall(const ClientToolCall &call)
{
    AskUserRequest request;
    // The request takes over the id of its tool call, and submitAskUserAnswer later uses that id
    // to find the waiting call.
    request.id = call.toolCallId;
    const QJsonArray questions = optionalList(call.arguments, "questions").value_or(QJsonArray{});
    for (const QJsonObject &e : objectList(questions, "questions"))
        request.questions << AskUserQuestion::fromJson(e);
    return request;
}

} // namespace corvane
