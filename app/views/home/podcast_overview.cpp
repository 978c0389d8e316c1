/*
 * Derives what a podcast's overview shows from its edit state: which view applies, the banner for
 * a running restore or audio preparation, the attendee roster and the compositions listed. The
 * functions keep nothing between calls. podcastFilesDownloading and podcastAudioPreparing are
 * shared tests: podcastOverviewFor shows progress when either holds, and podcastProgressBanner
 * picks its wording by the second. podcastOverviewInputsDiffer has to cover each state field the
 * others read, or a change in that field alone would go unnoticed by a caller comparing states.
 */
#include "app/views/home/podcast_overview.h"

#include "app/attachments/download_tracker.h"

#include "app/l10n/app_localizations.h"
#include "app/utils/format.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace corvane {

// The first match wins, so the error checks come before the switch: a project error shows even
// when the sync status is synced.
PodcastOverview podcastOverviewFor(const TranscriptEditState &s, bool sessionIsShown)
{
    if (!sessionIsShown)
        return PodcastOverview::loadingGate;
    // A cancelled init is no error here. Missing files are none either while the download runs,
    // since they may still arrive; under another sync status they are.
    if (s.projectInitError && s.projectInitError->kind != ProjectInitErrorKind::cancelled
        && !(s.projectInitError->kind == ProjectInitErrorKind::filesMissing && s.syncStatus == SyncStatus::downloading))
        return PodcastOverview::projectError;
    // Tested before the failed download, so preparation wins when both flags are set. Outside the
    // error status neither flag has an effect.
    if (s.syncStatus == SyncStatus::error && s.normalizationFailed)
        return PodcastOverview::preparationError;
    // A corrupt recording is left out here and ends at missingFiles below.
    if (s.syncStatus == SyncStatus::error && s.downloadFailed && !s.isCorruptRecording)
        return PodcastOverview::restoreError;
    switch (s.syncStatus) {
    case SyncStatus::notDownloaded: return PodcastOverview::cloudOnly;
    case SyncStatus::synced:
        // Loading with compositions already present stays ready, so a reload doesn't take the page
        // away.
        return s.isLoading && s.compositions.isEmpty() ? PodcastOverview::compositionsAlone : PodcastOverview::ready;
    case SyncStatus::downloading:
        // With both totals still 0 and no normalizing under way there is nothing to measure, so
        // the gate stays up.
        return podcastFilesDownloading(s) || podcastAudioPreparing(s) ? PodcastOverview::progress
                                                                      : PodcastOverview::loadingGate;
    case SyncStatus::idle: return PodcastOverview::loadingGate;
    case SyncStatus::error: break;
    }
    return PodcastOverview::missingFiles;
}

bool podcastOverviewInputsDiffer(const TranscriptEditState &a, const TranscriptEditState &b)
{
    // Every field the table, the cards and the banners read; downloadFailed
    // and isCorruptRecording choose cards too.
    return a.syncStatus != b.syncStatus || a.downloadedFileCount != b.downloadedFileCount
           || a.totalFileCount != b.totalFileCount || a.bytesDownloaded != b.bytesDownloaded
           || a.bytesTotal != b.bytesTotal || a.bytesTotalLowerBound != b.bytesTotalLowerBound
           || a.downloadFraction != b.downloadFraction || a.downloadExpectedFiles != b.downloadExpectedFiles
           || a.activeDownloadFiles != b.activeDownloadFiles || a.downloadBytesPerSecond != b.downloadBytesPerSecond
           || a.isNormalizing != b.isNormalizing || a.normalizationFailed != b.normalizationFailed
           || a.normalizationFraction != b.normalizationFraction || a.normalizationStalled != b.normalizationStalled
           || a.normalizationCancelled != b.normalizationCancelled || a.normalizedFileCount != b.normalizedFileCount
           || a.totalNormalizationCount != b.totalNormalizationCount || a.compositions != b.compositions
           || a.isLoading != b.isLoading || a.projectInitError != b.projectInitError
           || a.downloadFailed != b.downloadFailed || a.isCorruptRecording != b.isCorruptRecording;
}

bool podcastFilesDownloading(const TranscriptEditState &s)
{
    return s.totalFileCount >= 1 && s.downloadedFileCount < s.totalFileCount;
}

bool podcastAudioPreparing(const TranscriptEditState &s)
{
    // The flag alone is enough, which covers a preparation whose file count is still 0.
    return s.isNormalizing || (s.totalNormalizationCount >= 1 && s.normalizedFileCount < s.totalNormalizationCount);
}

PodcastProgressBannerText podcastProgressBanner(const TranscriptEditState &s)
{
    PodcastProgressBannerText out;
    // Preparation takes the banner even if files are also still downloading.
    if (podcastAudioPreparing(s)) {
        out.preparing = true;
        const int n = s.totalNormalizationCount;
        if (n <= 1) {
            out.title = QStringLiteral("Preparing audio");
        } else {
            // The count is of finished files, so the current one is the next: 2 of 5 done reads
            // "file 3 of 5". The clamp keeps 5 of 5 from reading 6.
            const int k = std::clamp(s.normalizedFileCount + 1, 1, n);
            out.title = QStringLiteral("Preparing file %1 of %2").arg(k).arg(n);
        }
        out.text = QStringLiteral("Preparing audio for editor compatibility");
        out.progressLabel = QStringLiteral("Progress");
        out.value = s.normalizationFraction;
        return out;
    }
    out.title = QStringLiteral("Restoring local copy…");
    out.text = QStringLiteral("Keep the app open. You can carry on working on other podcasts while this finishes.");
    out.progressLabel = s.bytesDownloaded > 0
                            ? podcastByteProgressLabel(s.bytesDownloaded, s.bytesTotal, s.bytesTotalLowerBound)
                            : QStringLiteral("Progress");
    // The podcast's card in the list shows the same share.
    out.value = s.totalFileCount > 0 ? restoredShare(s.totalFileCount, s.downloadedFileCount,
                                                     s.downloadExpectedFiles, s.downloadFraction)
                                     : std::nullopt;
    return out;
}

QString podcastProgressPercent(std::optional<double> value)
{
    // An empty string stands for no usable value; rounding a NaN or infinity to an int would be
    // undefined.
    if (!value || !std::isfinite(*value))
        return {};
    return QString::number(qRound(*value * 100)) + QLatin1Char('%');
}

QString podcastByteProgressLabel(qint64 done, std::optional<qint64> total, qint64 lowerBound)
{
    const AppLocalizations &l10n = AppLocalizations::of();
    // A total above 0 keeps the clamp's bounds in order; 120 bytes done of 100 shows as 100 of
    // 100.
    if (total && *total > 0)
        return l10n.podcastRestoreBytes(formatBytes(std::clamp(done, qint64(0), *total)), formatBytes(*total));
    // A lower bound already reached says nothing about what remains, so only the bytes done are
    // shown.
    if (lowerBound <= done)
        return formatBytes(done);
    return l10n.podcastRestoreBytes(formatBytes(done), QStringLiteral("≥") + formatBytes(lowerBound));
}

QList<Contact> podcastAttendeeRoster(const QList<Contact> &attendees, const QStringList &hostIds,
                                     const QList<Contact> &contacts)
{
    QHash<QString, Contact> byId;
    for (const Contact &c : contacts)
        byId.insert(c.id, c);
    QSet<QString> seen;
    for (const Contact &a : attendees)
        seen.insert(a.id);
    QList<Contact> hosts;
    for (const QString &id : hostIds) {
        if (seen.contains(id) || !byId.contains(id))
            continue;
        // Marking the id also drops a host listed twice. Hosts who are attendees keep their place
        // among the attendees.
        seen.insert(id);
        hosts << byId.value(id);
    }
    // Only the added hosts are sorted, ignoring case; equal names keep the order of hostIds.
    std::stable_sort(hosts.begin(), hosts.end(), [](const Contact &a, const Contact &b) {
        return a.fullName().toLower() < b.fullName().toLower();
    });
    return attendees + hosts;
}

QList<CompositionInfo> podcastCompositionsShown(const QList<CompositionInfo> &compositions, bool expanded)
{
    QList<CompositionInfo> reversed(compositions.rbegin(), compositions.rend());
    // Cut after the reversal, so the entries kept are the last ones of the input.
    if (!expanded && reversed.size() > kCompositionsShownCollapsed)
        reversed.resize(kCompositionsShownCollapsed);
    return reversed;
}

} // namespace corvane
