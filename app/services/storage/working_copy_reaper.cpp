/*
 * Frees disk space by deleting working copies and cached channel verdicts that no longer belong to
 * anything. One pass reads the recording ids from the database, asks which recording the editor
 * has loaded, and gives both to the working-copy step; the probe step and the sweep of discarded
 * folders follow. Both steps list a folder, choose candidates by file name and hand them to one
 * shared helper that deletes and counts. The probe step runs second, so verdicts of copies deleted
 * a moment before are already stale in the same pass. A step that lacks the ids, keys or listings
 * it decides by reports itself skipped and deletes nothing.
 */
#include "app/services/storage/working_copy_reaper.h"

#include "app/services/app_logger.h"
#include "app/services/editor_handle_invalidator.h"
#include "app/services/engine/debug_log.h"
#include "app/services/storage/app_paths.h"
#include "app/services/storage/deferred_delete.h"
#include "app/services/storage/local_audio_normalizer.h"
#include "platform/sync/sync_database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>

namespace corvane {

namespace {

// A plain bool without a lock: run() has no co_await between testing and setting it, which keeps
// two passes apart as long as they are started on one thread.
bool s_running = false;

// Regular files directly inside the folder; throws when it cannot be listed.
QFileInfoList regularFiles(const QString &folder)
{
    QDir dir(folder);
    // entryInfoList() gives an empty list for an unreadable folder, just as for an empty one.
    // Throwing keeps the two apart; otherwise the verdicts of an unreadable source folder would
    // look stale.
    if (!QFileInfo(folder).isDir() || !dir.isReadable())
        throw std::runtime_error(("Cannot list " + folder).toStdString());
    QFileInfoList out;
    for (const QFileInfo &info : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                   QDir::Unsorted))
        if (info.isFile() && !info.isSymLink())
            out << info;
    return out;
}

// Two names of the same kind compare as equal, so a stable sort keeps the listing order within
// each kind.
bool isNonWavFirst(const QFileInfo &a, const QFileInfo &b)
{
    return !a.fileName().endsWith(QLatin1String(".wav")) && b.fileName().endsWith(QLatin1String(".wav"));
}

// Deletes the files in order; one that cannot be deleted is logged as
// "<failurePrefix> <path>: <error>" and skipped.
ReapSummary deleteCounted(const QFileInfoList &files, const QString &failurePrefix)
{
    ReapSummary summary;
    for (const QFileInfo &f : files) {
        // Read before the removal, because a QFileInfo may fetch the size only when asked, and by
        // then the file would be gone.
        const qint64 size = f.size();
        QFile file(f.absoluteFilePath());
        if (!file.remove()) {
            AppLogger::warning(QStringLiteral("%1 %2: %3").arg(failurePrefix, f.absoluteFilePath(), file.errorString()));
            continue;
        }
        ++summary.reaped;
        summary.bytes += size;
    }
    return summary;
}

} // namespace

std::optional<WorkingCopyName> WorkingCopyName::parse(const QString &fileName)
{
    // The first dot ends the stem, so "rec_7_2048_1700.wav" and "rec_7_2048_1700.wav.json" give
    // the same key and time. A name that starts with a dot has no stem and is refused.
    const qsizetype dot = fileName.indexOf(QLatin1Char('.'));
    if (dot == 0)
        return std::nullopt;
    const QString stem = dot < 0 ? fileName : fileName.left(dot);
    QStringList parts = stem.split(QLatin1Char('_'));
    if (parts.size() < 4)
        return std::nullopt;
    bool mtimeOk = false;
    bool sizeOk = false;
    // Taken from the end because the key may hold underscores itself: "rec_7_2048_1700" gives time
    // 1700, then size 2048, and "rec_7" is left as the key. The size only has to be a number; its
    // value is not kept.
    const qint64 mtime = parts.takeLast().toLongLong(&mtimeOk);
    parts.takeLast().toLongLong(&sizeOk);
    const QString key = parts.join(QLatin1Char('_'));
    if (!mtimeOk || !sizeOk || key.isEmpty())
        return std::nullopt;
    return WorkingCopyName{key, mtime};
}

ReapSummary WorkingCopyReaper::reapWorkingCopies(const QSet<QString> &liveIds,
                                                 const std::optional<QString> &loadedRecordingId, const QString &folder)
{
    // An empty database must never cost the user every working copy.
    if (liveIds.isEmpty() || !QFileInfo(folder).isDir())
        return {0, 0, true};
    QFileInfoList files;
    try {
        files = regularFiles(folder);
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Working-copy reap skipped: cannot scan %1: %2")
                               .arg(folder, QString::fromUtf8(e.what())));
        return {0, 0, true};
    }

    // Newest time per key, over all parsed files. With "rec_7_2048_1700.wav" and
    // "rec_7_4096_1800.wav" the entry for "rec_7" is 1800, so the first file is superseded. Files
    // that share the newest time all stay, whatever their size.
    QHash<QString, qint64> newest;
    for (const QFileInfo &f : files)
        if (const auto name = WorkingCopyName::parse(f.fileName())) {
            auto it = newest.find(name->key);
            if (it == newest.end() || name->mtimeMs > *it)
                newest.insert(name->key, name->mtimeMs);
        }
    // The closing underscore keeps the id "rec1" from claiming files of "rec12". The ids go
    // through the same kind of clean-up as file names, since they are compared with names on disk.
    QStringList ownerPrefixes;
    for (const QString &id : liveIds)
        ownerPrefixes << sanitiseIdForFilename(id) + QLatin1Char('_');
    const QString loadedPrefix =
        loadedRecordingId ? sanitiseIdForFilename(*loadedRecordingId) + QLatin1Char('_') : QString();

    QFileInfoList candidates;
    for (const QFileInfo &f : files) {
        const QString base = f.fileName();
        const auto name = WorkingCopyName::parse(base);
        // A name that does not parse is nobody's working copy as far as this step can tell, so it
        // is left alone.
        if (!name)
            continue;
        // The emptiness test matters: every name starts with an empty prefix, so without it
        // nothing would be deleted while no recording is loaded.
        if (!loadedPrefix.isEmpty() && base.startsWith(loadedPrefix))
            continue;
        const bool owned = std::any_of(ownerPrefixes.begin(), ownerPrefixes.end(),
                                       [&](const QString &prefix) { return base.startsWith(prefix); });
        if (!owned || name->mtimeMs != newest.value(name->key))
            candidates << f;
    }
    // With the .wav files last, a pass that is cut short leaves a .wav without its side files
    // rather than side files without their .wav.
    std::stable_sort(candidates.begin(), candidates.end(), isNonWavFirst);

    return deleteCounted(candidates, QStringLiteral("Reaper could not delete"));
}

// Works out the verdict name each present source file would have, then deletes the verdicts whose
// name is not among them. Other files in the probe folder are not considered.
ReapSummary WorkingCopyReaper::reapChannelProbes(const QString &probeFolder, const QStringList &sourceFolders)
{
    if (!QFileInfo(probeFolder).isDir())
        return {0, 0, true};
    QSet<QString> liveKeys;
    for (const QString &folder : sourceFolders) {
        if (!QFileInfo::exists(folder))
            continue;
        QFileInfoList files;
        try {
            files = regularFiles(folder);
        } catch (const std::exception &e) {
            AppLogger::warning(QStringLiteral("Could not enumerate %1 for probe keys: %2")
                                   .arg(folder, QString::fromUtf8(e.what())));
            // One folder that cannot be listed ends the whole step, because with its keys missing
            // the verdicts of its files would be deleted as stale.
            return {0, 0, true};
        }
        for (const QFileInfo &f : files) {
            try {
                liveKeys.insert(channelVerdictCacheName(f.absoluteFilePath()));
            } catch (const std::exception &) {
                // Gone between the listing and the status read: no key.
            }
        }
    }
    // Without a single key every verdict would count as stale, so this is taken as a lack of
    // evidence.
    if (liveKeys.isEmpty())
        return {0, 0, true};

    QFileInfoList probes;
    try {
        probes = regularFiles(probeFolder);
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Could not scan %1: %2").arg(probeFolder, QString::fromUtf8(e.what())));
        return {0, 0, true};
    }
    QFileInfoList stale;
    for (const QFileInfo &f : probes)
        if (f.fileName().endsWith(QLatin1String(".channels.json")) && !liveKeys.contains(f.fileName()))
            stale << f;
    return deleteCounted(stale, QStringLiteral("Reaper could not delete probe"));
}

QCoro::Task<void> WorkingCopyReaper::run(sync::SyncDatabase &db)
{
    if (s_running)
        co_return;
    s_running = true;
    // Resets the flag on every way out, exceptions and early returns included. It is declared
    // after the test above, so a refused second call does not clear the flag of the pass under
    // way.
    struct Clear {
        ~Clear() { s_running = false; }
    } clear;

    QSet<QString> live;
    try {
        const sync::Rows rows = co_await db.getAll(QStringLiteral("SELECT id FROM recordings"));
        for (const sync::Row &row : rows)
            live.insert(row.value(QStringLiteral("id")).toString());
    } catch (const std::exception &e) {
        AppLogger::warning(
            QStringLiteral("Working-copy reap skipped: could not read recordings: %1").arg(QString::fromUtf8(e.what())));
        // Ends the probe step and the sweep too. A read that succeeds with no rows goes on
        // instead, and only the working-copy step skips itself.
        co_return;
    }

    try {
        // Asked after the database read, with no co_await between the answer and the deletions, so
        // no other coroutine on this thread can resume in between.
        const std::optional<QString> loaded = co_await EditorHandleInvalidator::currentlyLoadedRecordingId();
        const ReapSummary copies = reapWorkingCopies(live, loaded, AppPaths::workingCopies());
        if (!copies.skipped && copies.reaped > 0)
            DebugLog::write(QStringLiteral("Reclaimed %1 working-copy artifacts (%2 GB)")
                                .arg(copies.reaped)
                                .arg(double(copies.bytes) / 1e9, 0, 'f', 2));
        // Keys come from both folders, so a verdict stays while its file is in either.
        const ReapSummary probes =
            reapChannelProbes(AppPaths::channelProbes(), {AppPaths::workingCopies(), AppPaths::attachments()});
        if (probes.reaped > 0)
            DebugLog::write(QStringLiteral("Reclaimed %1 stale channel probes").arg(probes.reaped));
        co_await sweepDiscarded(AppPaths::root());
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Working-copy reap failed: %1").arg(QString::fromUtf8(e.what())));
    }
}

} // namespace corvane
