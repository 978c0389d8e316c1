#pragma once

// Where a person speaks: from the speaker markers in the transcripts, the
// recordings a contact speaks in, whether as host, and with whom.

#include "app/app_export.h"
#include "app/models/contact.h"
#include "app/models/recording.h"
#include "app/repositories/contact_repository.h"
#include "app/repositories/recording_repository.h"

#include <QCoroTask>
#include <QList>

namespace corvane::sync {
class SyncDatabase;
}

namespace corvane {

class CORVANE_APP_EXPORT ContactService {
public:
    explicit ContactService(sync::SyncDatabase &db);

    // The recordings out of `recordings` in which the contact speaks, newest
    // first. Each stage that fails is logged and degrades (no recordings, no
    // host roles, no co-speakers); the call never throws.
    QCoro::Task<QList<ContactAppearance>> getAppearancesForContact(Contact contact, QList<Recording> recordings);

private:
    ContactRepository m_contacts;
    RecordingRepository m_recordings;
    RecordingContactRepository m_hosts;
};

} // namespace corvane
