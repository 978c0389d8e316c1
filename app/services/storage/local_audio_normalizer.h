#pragma once

#include "app/app_export.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace corvane {

// What the engine's channel analysis said about a file.
struct ChannelLayoutVerdict {
    QString layout; // "dead_channel", "all_active"; anything else counts as no dead channel
    std::optional<qint64> liveChannel;
    QString summary;

    bool needsCollapse() const { return layout == QLatin1String("dead_channel"); }
    bool operator==(const ChannelLayoutVerdict &) const = default;
};

// Every character outside [a-zA-Z0-9_-] becomes "_".
QString sanitiseIdForFilename(const QString &id);
// A file's modification time in whole milliseconds since the epoch.
CORVANE_APP_EXPORT qint64 fileMtimeMs(const QString &path);
// "<first 16 hex of SHA-1(absolute path)>_<size>_<mtimeMs>.channels.json" for
// an existing file; throws when the file cannot be read.
CORVANE_APP_EXPORT QString channelVerdictCacheName(const QString &path);
// "<sanitisedId>_<size>_<mtimeMs>.wav".
QString workingCopyName(const QString &sanitisedId, qint64 size, qint64 mtimeMs);

// Decides whether a source audio file needs a working copy in the engine's
// working format (48 kHz, stereo, 24-bit PCM, no dead channel), makes it
// through the engine and deletes working copies. Channel verdicts are cached
// on disk per file version, so the analysis runs once per version. Holds no
// state of its own.
class CORVANE_APP_EXPORT LocalAudioNormalizer {
public:
    // Working copies shorter than this are taken as broken.
    static constexpr qint64 kMinimumWorkingCopyBytes = 65536;

    QCoro::Task<bool> needsNormalization(QString sourcePath);
    QCoro::Task<bool> needsWorkingCopy(QString sourcePath, QString jobId);
    // The working copy's path; throws "Failed to normalize <source>: <error>".
    QCoro::Task<QString> normalizeToWorkingCopy(QString jobId, QString sourcePath, QString id);
    QCoro::Task<std::optional<ChannelLayoutVerdict>> cachedChannelVerdict(QString path,
                                                                          std::optional<QString> jobId = std::nullopt);
    // Deletes every working-copy file of the recording; answers the bytes freed.
    QCoro::Task<qint64> deleteWorkingCopiesForRecording(QString recordingId);

    // Synchronous engine job control; none of them throws.
    std::optional<std::pair<qint64, qint64>> jobProgress(const QString &jobId);
    void cancelJob(const QString &jobId);
    void forgetJob(const QString &jobId);

    // Deletes the regular files directly in `folder` (never sub-folders)
    // whose base name satisfies `matches`, except `keepPath`; files not
    // ending in ".wav" go first. Answers the bytes deleted.
    static qint64 deleteMatching(const QString &folder, const std::function<bool(const QString &)> &matches,
                                 const QString &label, const QString &keepPath = QString());

private:
    QCoro::Task<bool> isStaleUncollapsedWorkingCopy(QString path);
    QCoro::Task<void> deleteSupersededGenerations(QString folder, QString sanitisedId, QString keepPath);
};

} // namespace corvane
