/*
 * Connects session-based actions to their surroundings by finding the session behind a host,
 * writing commit ids as JSON and fetching an action's spec by its registered name.
 */
#include "app/state/recording/actions/session_action.h"

#include "app/state/recording/actions/editor_action_registry.h"
#include "app/state/recording/transcript_edit_cubit.h"

#include <limits>

namespace corvane {

TranscriptEditCubit *sessionOf(EditorActionHost &host) { return dynamic_cast<TranscriptEditCubit *>(&host); }

QJsonValue commitIdJson(quint64 commitId)
{
    // Without the cap, an id above 2^63 - 1 would turn negative in the cast.
    constexpr quint64 top = quint64(std::numeric_limits<qint64>::max());
    return QJsonValue(qint64(std::min(commitId, top)));
}

QJsonValue commitIdJson(const std::optional<qint64> &commitId)
{
    // The session keeps the engine's unsigned id in a signed field.
    return commitId ? commitIdJson(quint64(*commitId)) : QJsonValue(QJsonValue::Null);
}

const EditorActionSpec &SessionAction::spec() const { return EditorActionRegistry::registrationFor(m_name)->spec; }

} // namespace corvane
