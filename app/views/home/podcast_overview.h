#pragma once

// Where a podcast's media stand on this computer, as the details page shows
// it: which overview the session state calls for, the progress banner's
// texts and value, the hosts-and-guests roster and the composition order.

#include "app/app_export.h"
#include "app/models/contact.h"
#include "app/state/recording/transcript_edit_state.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

enum class PodcastOverview {
    loadingGate,        // the compositions heading with a spinner
    projectError,       // "Reset required" or "Some files are still syncing"
    preparationError,   // audio preparation failed, stalled or was cancelled
    restoreError,       // "Restore couldn't finish"
    cloudOnly,          // the banner with "Restore"
    compositionsAlone,  // synced, still loading, no compositions yet
    ready,              // compositions, then the hosts and guests
    progress,           // restoring or preparing
    missingFiles,       // "Recording is corrupt" or "Download failed"
};

// The first matching row of the media table. `sessionIsShown` is false while
// the session belongs to another podcast (a switch in progress).
CORVANE_APP_EXPORT PodcastOverview podcastOverviewFor(const TranscriptEditState &state, bool sessionIsShown);

// Whether two states differ in anything the overview or its cards read.
CORVANE_APP_EXPORT bool podcastOverviewInputsDiffer(const TranscriptEditState &a, const TranscriptEditState &b);

// Files still downloading: at least one file and fewer downloaded.
bool podcastFilesDownloading(const TranscriptEditState &state);
// Audio being prepared for the editor.
bool podcastAudioPreparing(const TranscriptEditState &state);

struct PodcastProgressBannerText {
    QString title;
    QString text;
    QString progressLabel;
    std::optional<double> value; // none: indeterminate
    bool preparing = false;
    bool operator==(const PodcastProgressBannerText &) const = default;
};

CORVANE_APP_EXPORT PodcastProgressBannerText podcastProgressBanner(const TranscriptEditState &state);
// "67%" for 0.667; empty for none.
CORVANE_APP_EXPORT QString podcastProgressPercent(std::optional<double> value);
// "1.0 MB of 3.0 MB", "5.0 MB" or "5.0 MB of ≥8.0 MB".
CORVANE_APP_EXPORT QString podcastByteProgressLabel(qint64 done, std::optional<qint64> total, qint64 lowerBound);

// The people who speak in the podcast in the transcription holder's order,
// then the hosts who do not speak, sorted by full name with case ignored.
CORVANE_APP_EXPORT QList<Contact> podcastAttendeeRoster(const QList<Contact> &attendees, const QStringList &hostIds,
                                                       const QList<Contact> &contacts);

// More than this many compositions collapse behind "Show more".
constexpr int kCompositionsShownCollapsed = 3;
// The session's compositions last first, the first three while collapsed.
CORVANE_APP_EXPORT QList<CompositionInfo> podcastCompositionsShown(const QList<CompositionInfo> &compositions,
                                                                  bool expanded);

} // namespace corvane
