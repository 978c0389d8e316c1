/*
 * Carries the end of one editor action from the code that ran it to the assistant. An action fills
 * an ActionOutcome, through the static builders or field by field, and toWire() turns it into the
 * tool result. The payload functions prepare the JSON for the result field, and
 * editResultOutcome() builds an outcome from an EditResult and texts the caller has ready.
 */
#pragma once

#include "app/app_export.h"
#include "app/state/recording/transcript_edit_types.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

enum class ActionOutcomeKind { applied, nothingToDo, cancelled, blocked, refused, failed, read };
enum class AppliedChange { staged, committed };

// The status an outcome kind goes out with; none for a read.
std::optional<QString> wireStatus(ActionOutcomeKind kind);
CORVANE_APP_EXPORT QString actionOutcomeKindName(ActionOutcomeKind kind);

// How one run of an editor action ended.
struct CORVANE_APP_EXPORT ActionOutcome {
    // Starts as nothingToDo, so code that fills the fields by hand has to set the kind itself, as
    // a listing does with read.
    ActionOutcomeKind kind = ActionOutcomeKind::nothingToDo;
    // Goes with the kind applied: direct edits set committed here, and an outcome with nothing to
    // do leaves it empty.
    std::optional<AppliedChange> appliedChange;
    QStringList groupIds;
    QStringList unitIds;
    QStringList acceptedGroupIds;
    std::optional<QString> description;
    std::optional<QString> reason;
    std::optional<QString> message;
    bool leftStaged = false;
    QJsonObject result;

    // Compares every field, texts and JSON included, so two applied outcomes with different
    // descriptions are not equal.
    bool operator==(const ActionOutcome &) const = default;

    static ActionOutcome committed(std::optional<QString> description, QJsonObject result, QStringList unitIds = {},
                                   QStringList acceptedGroupIds = {});
    static ActionOutcome staged(std::optional<QString> description, QStringList groupIds, QJsonObject result);
    static ActionOutcome failed(QString message, QJsonObject result = {});
    static ActionOutcome refused(QString reason, QJsonObject result = {});
    static ActionOutcome blockedWith(QString reason, QJsonObject result = {});
    static ActionOutcome nothingToDoWith(QString reason, QJsonObject result = {});
    // Applied and committed even when no unit or group id is known.
    static ActionOutcome appliedCommitted(QString description, QJsonObject result);

    // The tool result sent to the assistant.
    QJsonObject toWire() const;
    QString toString() const;
};

CORVANE_APP_EXPORT QJsonObject toolReadPayload(const QJsonObject &map);
CORVANE_APP_EXPORT QJsonObject toolResultPayload(const QJsonObject &map);
CORVANE_APP_EXPORT QJsonObject toolErrorPayload(const QJsonValue &details = QJsonValue::Null,
                                                const QJsonValue &kind = QJsonValue::Null,
                                                const QJsonValue &message = QJsonValue::Null,
                                                const QJsonValue &retryHint = QJsonValue::Null);

// Callers pass the texts for the possible endings whatever the result is; nothingToDo covers an
// edit that changed nothing, such as switching to the composition that is already active.
CORVANE_APP_EXPORT ActionOutcome editResultOutcome(EditResult result, const QString &appliedDescription,
                                                   const QJsonObject &resultMap, const QString &label,
                                                   const QString &nothingToDo = QStringLiteral("Nothing to do"));
CORVANE_APP_EXPORT EditResult worstOf(const QList<EditResult> &results);

} // namespace corvane
