#pragma once

#include "app/app_export.h"
#include "app/services/preferences/preferences_store.h"
#include "app/state/cubit.h"

#include <QSet>
#include <QString>

#include <optional>

namespace corvane {

struct CORVANE_APP_EXPORT TimelineExpandedState {
    // Recordings whose editor timeline is collapsed.
    QSet<QString> collapsedRecordingIds;
    // False only before the first load attempt or change.
    bool loaded = false;

    // A recording never seen before is expanded.
    bool isExpanded(const QString &recordingId) const { return !collapsedRecordingIds.contains(recordingId); }
    // Every copy is marked loaded.
    TimelineExpandedState copyWith(std::optional<QSet<QString>> ids = {}) const
    {
        return {ids.value_or(collapsedRecordingIds), true};
    }
    bool operator==(const TimelineExpandedState &) const = default;
};

// Which recordings have their editor timeline collapsed, kept in the
// preferences. The stored list is updated one change at a time, so changes
// made before the load finished never overwrite stored ids.
class CORVANE_APP_EXPORT TimelineExpandedCubit : public Cubit<TimelineExpandedState> {
    Q_OBJECT
public:
    explicit TimelineExpandedCubit(PreferencesStore &store, QObject *parent = nullptr);

    // Merges the stored ids into the state.
    void load();
    void setExpanded(const QString &recordingId, bool expanded);

private:
    PreferencesStore &m_store;
};

} // namespace corvane
