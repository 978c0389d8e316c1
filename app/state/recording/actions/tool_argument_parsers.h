#pragma once

// The argument parsers of the assistant-callable registry rows. Each turns a
// tool call's argument map into typed arguments or a refusal text; a value of
// the wrong JSON type under a key read as text throws ActionTypeError.

#include "app/app_export.h"
#include "app/state/recording/actions/editor_action.h"

#include <QJsonObject>

namespace corvane::parsers {

using Deps = AssistantToolDeps *;

CORVANE_APP_EXPORT ToolArguments noArgs(const QString &, const QJsonObject &, Deps);
CORVANE_APP_EXPORT ToolArguments depsOnly(const QString &, const QJsonObject &, Deps deps);
CORVANE_APP_EXPORT ToolArguments engineCall(const QString &toolCallId, const QJsonObject &args, Deps);
CORVANE_APP_EXPORT ToolArguments masterGain(const QString &, const QJsonObject &args, Deps);
CORVANE_APP_EXPORT ToolArguments speakerGain(const QString &, const QJsonObject &args, Deps deps);
CORVANE_APP_EXPORT ToolArguments vantel(const QString &, const QJsonObject &args, Deps);
CORVANE_APP_EXPORT ToolArguments enabled(const QString &, const QJsonObject &args, Deps);
CORVANE_APP_EXPORT ToolArguments dereverb(const QString &, const QJsonObject &args, Deps);
CORVANE_APP_EXPORT ToolArguments optionalGroupId(const QString &, const QJsonObject &args, Deps);
CORVANE_APP_EXPORT ToolArguments commitId(const QString &, const QJsonObject &args, Deps);
CORVANE_APP_EXPORT ToolArguments requiredName(const QString &, const QJsonObject &args, Deps);
CORVANE_APP_EXPORT ToolArguments duplicateName(const QString &, const QJsonObject &args, Deps);
CORVANE_APP_EXPORT ToolArguments renameName(const QString &, const QJsonObject &args, Deps);
CORVANE_APP_EXPORT ToolArguments wordRemoval(const QString &toolCallId, const QJsonObject &, Deps deps);
CORVANE_APP_EXPORT ToolArguments renameSpeaker(const QString &, const QJsonObject &args, Deps deps);
// The parser of one replace row.
CORVANE_APP_EXPORT ToolArguments replace(const QString &toolCallId, const QJsonObject &args, bool regenerateAudio,
                                         bool allowReplaceAll);

} // namespace corvane::parsers
