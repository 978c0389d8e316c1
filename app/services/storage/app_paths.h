#pragma once

#include "app/app_export.h"

#include <QString>
#include <QStringList>

namespace corvane {

// Where the local database and media live: everything sits under the
// application-support folder.
class CORVANE_APP_EXPORT AppPaths {
public:
    // The application-support folder. Throws when the platform cannot name one.
    static QString root();
    // "<root>/attachments", created with its parents when asked.
    static QString attachments(bool ensureExists = false);
    // "<root>/audio_working_copies", created with its parents when asked.
    static QString workingCopies(bool ensureExists = false);
    // "<root>/audio_working_copies/channel_probes"; never created here.
    static QString channelProbes();
    // "<root>/veskpodcast.db".
    static QString databaseFile();
    // The side files first, then the database itself.
    static QStringList databaseFiles();

    // Points every path at another folder (tests); empty restores the default.
    static void setRootOverride(const QString &root);
};

} // namespace corvane
