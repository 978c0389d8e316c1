#pragma once

// An assistant action that works through the editing session itself: its
// name and policy come from its registry row.

#include "app/app_export.h"
#include "app/state/recording/actions/editor_action.h"
#include "app/state/recording/actions/typed_action.h"

#include <QJsonValue>

#include <memory>

namespace corvane {

class TranscriptEditCubit;

// The editing session behind a host; none for another host.
TranscriptEditCubit *sessionOf(EditorActionHost &host);

// A commit id on the wire: an integer, clamped to the signed 64-bit range.
QJsonValue commitIdJson(quint64 commitId);
QJsonValue commitIdJson(const std::optional<qint64> &commitId);

class SessionAction : public EditorAction {
public:
    SessionAction(TranscriptEditCubit &session, QString name) : m_session(session), m_name(std::move(name)) {}
    QString name() const override { return m_name; }
    const EditorActionSpec &spec() const override;

    // The factory of a registry row: `Action` over the host's session.
    template<typename Action>
    static std::unique_ptr<EditorAction> fromHost(EditorActionHost &host)
    {
        TranscriptEditCubit *session = sessionOf(host);
        return session ? std::make_unique<Action>(*session) : nullptr;
    }

protected:
    TranscriptEditCubit &m_session;

private:
    QString m_name;
};

// Declares `Class`, the session action named `wire` on the wire, whose work
// (`Class::runWith`, defined beside it) takes arguments of type `Args`.
#define CORVANE_SESSION_ACTION(Class, Args, wire)                                                                 \
    class Class final : public TypedAction<Args, SessionAction> {                                                 \
    public:                                                                                                       \
        explicit Class(TranscriptEditCubit &s) : TypedAction(s, QStringLiteral(wire)) {}                          \
        QCoro::Task<ActionOutcome> runWith(ActionContext &context, Args args) override;                           \
    }

} // namespace corvane
