#pragma once

// Editor actions run by name through the registry and the session's runner,
// over an editing session on a real engine session of the generated
// recording: the call's arguments go through the row's parser first, as the
// assistant's dispatch does.

#include "../editing_session/editing_fixture.h"
#include "app/state/recording/actions/editor_action_registry.h"

#include <QJsonDocument>

namespace corvane::testing {

inline QJsonObject jsonObject(const char *text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

// The arguments of one tool call as the row's parser reads them; a refusal
// gives none and its text.
inline ToolArguments parseCall(const QString &name, const QJsonObject &args, AssistantToolDeps *deps = nullptr)
{
    const auto *row = EditorActionRegistry::registrationFor(name);
    EXPECT_TRUE(row && row->parser) << name.toStdString();
    if (!row || !row->parser)
        return {std::any(), QStringLiteral("no such row")};
    return row->parser(QStringLiteral("call-1"), args, deps);
}

// The outcome of one tool call; a parser refusal comes back as refused with
// the parser's text.
inline ActionOutcome runCall(TranscriptEditCubit &session, const QString &name, const QJsonObject &args,
                             AssistantToolDeps *deps = nullptr)
{
    const ToolArguments parsed = parseCall(name, args, deps);
    if (parsed.error)
        return ActionOutcome::refused(*parsed.error);
    const auto outcome = runTask(session.runRegisteredAction(name, parsed.args));
    EXPECT_TRUE(outcome) << name.toStdString() << " has no action";
    return outcome.value_or(ActionOutcome::failed(QStringLiteral("no action")));
}

class ActionSessionTest : public EditingSessionTest {
protected:
    ActionOutcome call(const QString &name, const QJsonObject &args, AssistantToolDeps *deps = nullptr)
    {
        return runCall(*m_session, name, args, deps);
    }
    ActionOutcome call(const QString &name, const char *args, AssistantToolDeps *deps = nullptr)
    {
        return call(name, jsonObject(args), deps);
    }

    // The state indices of the words, in order.
    QList<qint64> wordIndices()
    {
        QList<qint64> out;
        for (const auto &g : runTask(m_handle->getSpeakerGroups()))
            for (const auto &w : g.words)
                if (!w.isSilence)
                    out << qint64(w.stateIndex);
        return out;
    }
};

inline std::string describe(const ActionOutcome &o)
{
    return (actionOutcomeKindName(o.kind) + QStringLiteral(" ") + o.toString() + QStringLiteral(" ")
            + QString::fromUtf8(QJsonDocument(o.result).toJson(QJsonDocument::Compact)))
        .toStdString();
}

} // namespace corvane::testing
