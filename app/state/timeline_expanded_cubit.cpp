/*
 * Tracks collapsed recordings both in the state and in a stored list. load() adds the stored ids
 * to those already in the state, while setExpanded emits the new set and then applies the same
 * single change to a freshly read stored list. Store failures are logged and leave the emitted
 * state standing.
 */
#include "app/state/timeline_expanded_cubit.h"

#include "app/services/preferences/preference_keys.h"
#include "app/services/preferences/preference_log.h"

namespace corvane {

TimelineExpandedCubit::TimelineExpandedCubit(PreferencesStore &store, QObject *parent)
    : Cubit(TimelineExpandedState{}, parent), m_store(store)
{
}

void TimelineExpandedCubit::load()
{
    try {
        const QStringList stored = m_store.getStringList(prefkeys::timelineCollapsedRecordings).value_or(QStringList{});
        // Starting from the current ids keeps a recording collapsed before the load: state {a} and
        // stored [b] give {a, b}.
        QSet<QString> merged = state().collapsedRecordingIds;
        for (const QString &id : stored)
            merged.insert(id);
        if (!isClosed())
            emitState(state().copyWith(merged));
    } catch (const std::exception &e) {
        logPreferenceWarning(QStringLiteral("Failed to load collapsed-timeline podcasts: ")
                             + QString::fromUtf8(e.what()));
        // Keeps the ids but marks the state loaded, so listeners see that the attempt is over.
        if (!isClosed())
            emitState(state().copyWith());
    }
}

void TimelineExpandedCubit::setExpanded(const QString &recordingId, bool expanded)
{
    QSet<QString> ids = state().collapsedRecordingIds;
    bool changed = false;
    if (expanded) {
        // remove() tells whether the id was present, so expanding an expanded recording emits and
        // writes nothing.
        changed = ids.remove(recordingId);
    } else if (!ids.contains(recordingId)) {
        ids.insert(recordingId);
        changed = true;
    }
    if (!changed)
        return;
    emitState(state().copyWith(ids));
    try {
        QStringList stored = m_store.getStringList(prefkeys::timelineCollapsedRecordings).value_or(QStringList{});
        if (expanded)
            stored.removeAll(recordingId);
        else if (!stored.contains(recordingId))
            stored.append(recordingId);
        m_store.setStringList(prefkeys::timelineCollapsedRecordings, stored);
    } catch (const std::exception &e) {
        logPreferenceWarning(QStringLiteral("Failed to persist collapsed-timeline podcasts: ")
                             + QString::fromUtf8(e.what()));
    }
}

} // namespace corvane
