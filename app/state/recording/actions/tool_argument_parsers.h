#pragma once

// The argument parsers of the assistant-callable registry rows. Each turns a
// tool call's argument map into typed arguments or a refusal text; a value of
// the wrong JSON type under a key read as text throws ActionTypeError.

#include "app/app_export.h"
#include "app/state/recording/actions/editor_action.h"

#include <QJsonObject>

namespace corvane::parsers {

using Deps = AssistantToolDeps *;

ToolArguments noArgs(const QString &, const QJsonObject &, Deps);
ToolArguments depsOnly(const QString &, const QJsonObject &, Deps deps);
ToolArguments engineCall(const QString &toolCallId, const QJsonObject &args, Deps);
ToolArguments masterGain(const QString &, const QJsonObject &args, Deps);
ToolArguments speakerGain(const QString &, const QJsonObject &args, Deps deps);
ToolArguments vantel(const QString &, const QJsonObject &args, Deps);
ToolArguments enabled(const QString &, const QJsonObject &args, Deps);
ToolArguments dereverb(const QString &, const QJsonObject &args, Deps);
ToolArguments optionalGroupId(const QString &, const QJsonObject &args, Deps);
ToolArguments commitId(const QString &, const QJsonObject &args, Deps);
ToolArguments requiredName(const QString &, const QJsonObject &args, Deps);
ToolArguments duplicateName(const QString &, const QJsonObject &args, Deps);
ToolArguments renameName(const QString &, const QJsonObject &args, Deps);
ToolArguments wordRemoval(const QString &toolCallId, const QJsonObject &, Deps deps);
ToolArguments renameSpeaker(const QString &, const QJsonObject &args, Deps deps);
// The parser of one replace row.
ToolArguments replace(const QString &toolCallId, const QJsonObject &args, bool regenerateAudio,
                                         bool allowReplaceAll);

} // namespace corvane::parsers
