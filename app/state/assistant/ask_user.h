/*
 * Plain value types for what the assistant asks and what the user replies. A request holds
 * questions, a question holds options, and an answer refers back to them by question id and option
 * id. Requests come from a tool call or are built by the cubit from a plain list of strings; the
 * reserved ids on AskUserRequest tell the second kind apart. All the structs compare by value.
 */
#pragma once

// The questions of the assistant's "ask_user" tool and their answers, read
// from the tool call's arguments and written back as its result.

#include "app/app_export.h"
#include "app/services/assistant/editor_message.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

// The surface decides which state field holds the request: handleAskUserToolCall stores catalog in
// catalogAsk and the other two in inlineAsk.
enum class AskUserSurface { inline_, catalog, followUp };
QString askUserSurfaceWire(AskUserSurface surface);
CORVANE_APP_EXPORT AskUserSurface askUserSurfaceFromWire(const QString &wire);

struct CORVANE_APP_EXPORT AskUserOption {
    QString id;
    QString label;
    std::optional<QString> icon;
    // Free-form payload of the option; unset when the JSON had none or something other than an
    // object.
    std::optional<QJsonObject> value;

    static AskUserOption fromJson(const QJsonObject &json);
    QJsonObject toJson() const;
    bool operator==(const AskUserOption &) const = default;
};

struct CORVANE_APP_EXPORT AskUserQuestion {
    QString id;
    std::optional<QString> prompt;
    QList<AskUserOption> options;
    bool multiSelect = false;
    // An unset limit means that the call gave none, which is not the same as 0.
    std::optional<int> minSelections;
    std::optional<int> maxSelections;
    AskUserSurface surface = AskUserSurface::inline_;
    bool allowFreeText = false;
    std::optional<QString> freeTextLabel;
    std::optional<QString> freeTextPlaceholder;

    // Limits effectiveOptions only; parsing and toJson keep longer lists whole.
    static constexpr int maxEffectiveOptions = 5;
    QList<AskUserOption> effectiveOptions() const;
    QList<AskUserOption> overflowOptions() const;

    static AskUserQuestion fromJson(const QJsonObject &json);
    QJsonObject toJson() const;
    bool operator==(const AskUserQuestion &) const = default;
};

struct CORVANE_APP_EXPORT AskUserAnswer {
    QString questionId;
    QStringList selectedOptionIds;
    QList<QJsonObject> values;
    std::optional<QString> freeText;

    QJsonObject toJson() const;
    bool operator==(const AskUserAnswer &) const = default;
};

struct CORVANE_APP_EXPORT AskUserRequest {
    // Reserved ids for requests built from plain string lists. No tool call waits for them, so
    // submitAskUserAnswer sends their answer as a chat message.
    static constexpr const char *legacySuggestionsId = "__legacy_suggestions__";
    static constexpr const char *legacyActionCatalogId = "__legacy_action_catalog__";

    QString id;
    QList<AskUserQuestion> questions;

    bool isLegacy() const;
    // The pointer goes into questions: it is valid only while this request lives and the list is
    // not changed.
    const AskUserQuestion *firstQuestion() const { return questions.isEmpty() ? nullptr : &questions.first(); }
    QJsonObject buildResult(const QList<AskUserAnswer> &answers) const;

    // Raises MessageDecodeError when any question breaks a rule.
    static AskUserRequest fromToolCall(const ClientToolCall &call);
    bool operator==(const AskUserRequest &) const = default;
};

} // namespace corvane
