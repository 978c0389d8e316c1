/*
 * Decides whether a recording's audio can be used as it is and, if not, has the editor engine
 * write a normalized WAV copy. needsWorkingCopy checks the format first and then, for audio
 * already in the canonical format, whether a dead channel must be collapsed. Working copies and
 * cached channel verdicts carry the size and modification time of their source in their names, so
 * a changed source leads to a new name instead of a stale hit. Older copies are cleared before a
 * new one is written. The job methods pass an id on to the engine to follow, cancel or forget the
 * work started under it.
 */
#include "app/services/storage/local_audio_normalizer.h"

#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/services/app_logger.h"
#include "app/services/editor_handle_invalidator.h"
#include "app/services/engine/debug_log.h"
#include "app/services/engine/vesk_editor_runtime.h"
#include "app/services/storage/app_paths.h"
#include "corvane/error_text.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <sys/stat.h>

namespace corvane {

namespace {

// Both values come from one stat call, so they describe the file at the same moment.
struct FileStatus {
    qint64 size = 0;
    qint64 mtimeMs = 0;
};

FileStatus statFile(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        throw std::runtime_error(QStringLiteral("Cannot stat %1: %2")
                                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)))
                                     .toStdString());
    // The nanoseconds count forward even before the epoch: half a second before it is stored as -1
    // s and 500000000 ns, which gives -1000 + 500 = -500 ms.
    const qint64 seconds = qint64(st.st_mtim.tv_sec);
    const qint64 nanos = qint64(st.st_mtim.tv_nsec);
    // Whole milliseconds, rounded down also before the epoch.
    qint64 ms = seconds * 1000 + nanos / 1000000;
    return {qint64(st.st_size), ms};
}

QString randomJobId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

qint64 saturate(uint64_t value)
{
    // Compared while still unsigned, so a count too large for qint64 is held at the maximum
    // instead of turning negative.
    return value > uint64_t(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(value);
}

} // namespace

QString sanitiseIdForFilename(const QString &id)
{
    // "take/1.a" becomes "take_1_a". Different ids can end up the same: "a.b" and "a/b" both give
    // "a_b".
    static const QRegularExpression outside(QStringLiteral("[^a-zA-Z0-9_-]"));
    QString out = id;
    return out.replace(outside, QStringLiteral("_"));
}

qint64 fileMtimeMs(const QString &path)
{
    return statFile(path).mtimeMs;
}

QString channelVerdictCacheName(const QString &path)
{
    // The hash of the absolute path tells files apart, and size and time retire a verdict once the
    // file changes. Throws when the file cannot be read by stat.
    const FileStatus st = statFile(path);
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(absolute.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
    return QStringLiteral("%1_%2_%3.channels.json").arg(hash).arg(st.size).arg(st.mtimeMs);
}

QString workingCopyName(const QString &sanitisedId, qint64 size, qint64 mtimeMs)
{
    // "rec1_a" with size 1000 and time 5000 gives "rec1_a_1000_5000.wav". The id comes first
    // because the sweeps match by prefix. It must be sanitised already: chained arg() calls would
    // also replace a place marker inside it.
    return QStringLiteral("%1_%2_%3.wav").arg(sanitisedId).arg(size).arg(mtimeMs);
}

QCoro::Task<bool> LocalAudioNormalizer::needsNormalization(QString sourcePath)
{
    co_await VeskEditorRuntime::ensureInitialized();
    std::optional<engine::AudioMetadata> meta;
    try {
        meta = co_await engine::VeskEditorHandle::probeAudioMetadata(sourcePath.toStdString());
    } catch (const std::exception &e) {
        // A failed probe leaves no metadata, which counts as not canonical, so the answer is then
        // true.
        AppLogger::warning(QStringLiteral("Audio probe failed for %1: %2").arg(sourcePath, errorText(e)));
        meta.reset();
    }
    // All four properties have to match; a 44100 Hz file that is otherwise the same still needs
    // normalizing.
    const bool canonical = meta && meta->sampleRate == 48000 && meta->channels == 2 && meta->codec == "pcm_s24le"
        && meta->bitsPerSample == 24;
    co_return !canonical;
}

QCoro::Task<bool> LocalAudioNormalizer::needsWorkingCopy(QString sourcePath, QString jobId)
{
    // When the format alone calls for a copy, the channel probe is skipped.
    if (co_await needsNormalization(sourcePath))
        co_return true;
    const auto verdict = co_await cachedChannelVerdict(sourcePath, jobId);
    // Without a verdict, because the probe failed or gave nothing, the source is used as it is.
    if (verdict && verdict->needsCollapse()) {
        DebugLog::write(QStringLiteral("Dead channel in canonical-format source, will build a working copy to "
                                       "collapse it: %1 (%2)")
                            .arg(sourcePath, verdict->summary));
        co_return true;
    }
    co_return false;
}

QCoro::Task<std::optional<ChannelLayoutVerdict>> LocalAudioNormalizer::cachedChannelVerdict(QString path,
                                                                                            std::optional<QString> jobId)
{
    // Left empty when no cache path can be derived. The probe then still runs, but its result is
    // neither looked up nor stored.
    QString cacheFile;
    try {
        cacheFile = AppPaths::channelProbes() + QLatin1Char('/') + channelVerdictCacheName(path);
    } catch (const std::exception &e) {
        AppLogger::warning(
            QStringLiteral("Cannot derive channel verdict cache path for %1: %2").arg(path, errorText(e)));
        cacheFile.clear();
    }

    if (!cacheFile.isEmpty() && QFileInfo::exists(cacheFile)) {
        QFile f(cacheFile);
        QString failure;
        QJsonDocument doc;
        if (!f.open(QIODevice::ReadOnly)) {
            failure = f.errorString();
        } else {
            QJsonParseError parse{};
            doc = QJsonDocument::fromJson(f.readAll(), &parse);
            if (parse.error != QJsonParseError::NoError)
                failure = parse.errorString();
        }
        // An unreadable cache file is not fatal: control falls through to the probe, whose result
        // then overwrites it.
        if (!failure.isEmpty()) {
            AppLogger::warning(
                QStringLiteral("Ignoring unreadable channel verdict cache %1: %2").arg(cacheFile, failure));
        } else if (doc.isObject() && doc.object().value(QStringLiteral("version")).toInt(-1) == 1
                   && doc.object().value(QStringLiteral("version")).isDouble()) {
            // Only version 1 gets here. Another version, or JSON that is not an object, is passed
            // over without a warning and probed afresh.
            const QJsonObject o = doc.object();
            ChannelLayoutVerdict v;
            v.layout = o.value(QStringLiteral("layout")).toString(QStringLiteral("all_active"));
            v.summary = o.value(QStringLiteral("summary")).toString();
            const QJsonValue live = o.value(QStringLiteral("liveChannel"));
            // A verdict without a live channel is stored as null, which is not a number, so the
            // field stays empty when read back.
            if (live.isDouble())
                v.liveChannel = qint64(live.toDouble());
            co_return v;
        }
    }

    co_await VeskEditorRuntime::ensureInitialized();
    // Callers that give no id get a random one, which they never learn and so cannot use to follow
    // or cancel the probe.
    const QString job = jobId.value_or(randomJobId());
    std::optional<engine::ChannelActivityInfo> info;
    try {
        info = co_await engine::VeskEditorHandle::probeChannelActivity(path.toStdString(), job.toStdString());
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Channel activity probe failed for %1: %2").arg(path, errorText(e)));
        // Nothing is cached for a failed probe, so the next call tries again.
        co_return std::nullopt;
    }
    if (!info)
        co_return std::nullopt;

    ChannelLayoutVerdict verdict;
    verdict.layout = QString::fromStdString(info->layout);
    if (info->liveChannel)
        verdict.liveChannel = qint64(*info->liveChannel);
    verdict.summary = QString::fromStdString(info->summary);

    // Caching is best effort: a failure below is logged and the verdict is returned all the same.
    if (!cacheFile.isEmpty()) {
        QJsonObject o{{QStringLiteral("version"), 1},
                      {QStringLiteral("layout"), verdict.layout},
                      {QStringLiteral("liveChannel"),
                       verdict.liveChannel ? QJsonValue(double(*verdict.liveChannel)) : QJsonValue(QJsonValue::Null)},
                      {QStringLiteral("summary"), verdict.summary}};
        QString failure;
        if (!QDir().mkpath(QFileInfo(cacheFile).path())) {
            failure = QStringLiteral("cannot create folder");
        } else {
            QFile f(cacheFile);
            const QByteArray bytes = QJsonDocument(o).toJson(QJsonDocument::Compact);
            // The explicit flush brings out errors in buffered data, such as a full disk, which
            // would otherwise surface only on closing, where nobody checks.
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size() || !f.flush())
                failure = f.errorString();
        }
        if (!failure.isEmpty())
            AppLogger::warning(QStringLiteral("Failed to cache channel verdict at %1: %2").arg(cacheFile, failure));
    }
    co_return verdict;
}

QCoro::Task<bool> LocalAudioNormalizer::isStaleUncollapsedWorkingCopy(QString path)
{
    // A failed probe counts as not stale, so an existing copy is kept rather than remade on a
    // doubt.
    const auto verdict = co_await cachedChannelVerdict(path, randomJobId());
    co_return verdict && verdict->needsCollapse();
}

QCoro::Task<QString> LocalAudioNormalizer::normalizeToWorkingCopy(QString jobId, QString sourcePath, QString id)
{
    co_await VeskEditorRuntime::ensureInitialized();
    const QString folder = AppPaths::workingCopies(true);
    // Throws when the source is missing, before an existing copy is touched.
    const FileStatus st = statFile(sourcePath);
    const QString sanitised = sanitiseIdForFilename(id);
    const QString target = folder + QLatin1Char('/') + workingCopyName(sanitised, st.size, st.mtimeMs);

    const QFileInfo existing(target);
    if (existing.exists()) {
        // A file below the minimum size is taken for corrupt and deleted. One that is large enough
        // is reused unless its channels still need collapsing.
        if (existing.size() >= kMinimumWorkingCopyBytes) {
            if (!co_await isStaleUncollapsedWorkingCopy(target))
                co_return target;
            DebugLog::write(QStringLiteral("Working copy predates the dead-channel collapse, remaking it: %1").arg(target));
            QFile old(target);
            if (!old.remove()) {
                AppLogger::warning(
                    QStringLiteral("Failed to delete uncollapsed working copy %1: %2").arg(target, old.errorString()));
                // The uncollapsed copy could not be removed, so it is returned as it is rather
                // than failing the request.
                co_return target;
            }
        } else {
            QFile old(target);
            if (!old.remove())
                AppLogger::warning(
                    QStringLiteral("Failed to delete corrupt working copy %1: %2").arg(target, old.errorString()));
        }
    }

    // Runs before the conversion, so the space of older copies is free by then. Passing the target
    // as the path to keep spares it from the sweep.
    co_await deleteSupersededGenerations(folder, sanitised, target);

    try {
        co_await engine::VeskEditorHandle::normalizeAudioToWorkingWav(sourcePath.toStdString(), target.toStdString(),
                                                                       jobId.toStdString());
    } catch (const std::exception &e) {
        // Rethrown with the source path in the text, which the engine's own message may lack.
        throw std::runtime_error(
            QStringLiteral("Failed to normalize %1: %2").arg(sourcePath, errorText(e)).toStdString());
    }
    DebugLog::write(QStringLiteral("Created normalized working copy: %1").arg(target));
    co_return target;
}

QCoro::Task<void> LocalAudioNormalizer::deleteSupersededGenerations(QString folder, QString sanitisedId, QString keepPath)
{
    // Everything before the first underscore: "rec1_audio" gives "rec1". An id that starts with an
    // underscore gives an empty part, and nothing is swept.
    const QString recordingPart = sanitisedId.section(QLatin1Char('_'), 0, 0);
    if (recordingPart.isEmpty())
        co_return;
    std::optional<QString> loaded;
    try {
        loaded = co_await EditorHandleInvalidator::currentlyLoadedRecordingId();
    } catch (const std::exception &e) {
        AppLogger::warning(
            QStringLiteral("Could not resolve loaded recording id, skipping superseded working-copy sweep: %1")
                .arg(errorText(e)));
        // Without knowing what the editor holds, leaving old copies on disk is the choice that
        // cannot take a file away from it.
        co_return;
    }
    if (loaded && *loaded == recordingPart) {
        DebugLog::write(
            QStringLiteral("Editor holds %1; leaving superseded working copies for the startup sweep").arg(*loaded));
        co_return;
    }
    // The trailing underscore keeps "rec1" from matching "rec10_1000_5000.wav".
    const QString prefix = sanitisedId + QLatin1Char('_');
    deleteMatching(
        folder, [&](const QString &name) { return name.startsWith(prefix); }, QStringLiteral("superseded working copy"),
        keepPath);
}

QCoro::Task<qint64> LocalAudioNormalizer::deleteWorkingCopiesForRecording(QString recordingId)
{
    const QString folder = AppPaths::workingCopies(true);
    // The prefix also covers longer ids that begin with this recording's id, such as "rec1_audio"
    // for "rec1", and files of other types. No path is kept back here.
    const QString prefix = sanitiseIdForFilename(recordingId) + QLatin1Char('_');
    co_return deleteMatching(
        folder, [&](const QString &name) { return name.startsWith(prefix); }, QStringLiteral("working copy artifact"));
}

// Answers the total size of the files deleted. One that cannot be deleted is logged and left out
// of the total, and the rest are still tried.
qint64 LocalAudioNormalizer::deleteMatching(const QString &folder, const std::function<bool(const QString &)> &matches,
                                            const QString &label, const QString &keepPath)
{
    QDir dir(folder);
    if (!dir.exists()) {
        AppLogger::warning(QStringLiteral("Could not scan %1 for %2: %3").arg(folder, label, QStringLiteral("no such folder")));
        return 0;
    }
    QFileInfoList matched;
    for (const QFileInfo &info : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (!info.isFile() || info.isSymLink())
            continue;
        // Compared as absolute paths, so a relative folder or keepPath still matches.
        if (!keepPath.isEmpty() && info.absoluteFilePath() == QFileInfo(keepPath).absoluteFilePath())
            continue;
        if (matches(info.fileName()))
            matched << info;
    }
    // Puts other files before the .wav files, so a WAV goes only after the removal of its
    // companions has been tried. The stable sort keeps the listing order within each group.
    std::stable_sort(matched.begin(), matched.end(), [](const QFileInfo &a, const QFileInfo &b) {
        return !a.fileName().endsWith(QLatin1String(".wav")) && b.fileName().endsWith(QLatin1String(".wav"));
    });
    qint64 total = 0;
    for (const QFileInfo &info : matched) {
        // Taken before the removal, while the file can still be measured.
        const qint64 size = info.size();
        QFile f(info.absoluteFilePath());
        if (!f.remove()) {
            AppLogger::warning(
                QStringLiteral("Failed to delete %1 %2: %3").arg(label, info.absoluteFilePath(), f.errorString()));
            continue;
        }
        total += size;
        DebugLog::write(QStringLiteral("Deleted %1: %2").arg(label, info.absoluteFilePath()));
    }
    return total;
}

std::optional<std::pair<qint64, qint64>> LocalAudioNormalizer::jobProgress(const QString &jobId)
{
    try {
        const auto progress = engine::VeskEditorHandle::audioJobProgress(jobId.toStdString());
        // None covers both a job without progress and a failed read; only the failed read is
        // logged.
        if (!progress)
            return std::nullopt;
        return std::make_pair(saturate(progress->done), saturate(progress->total));
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Failed to read audio job progress %1: %2").arg(jobId, errorText(e)));
        return std::nullopt;
    }
}

void LocalAudioNormalizer::cancelJob(const QString &jobId)
{
    try {
        // A failure is logged and not passed on, so callers get no sign that the job may still be
        // running.
        engine::VeskEditorHandle::cancelAudioJob(jobId.toStdString());
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Failed to cancel audio job %1: %2").arg(jobId, errorText(e)));
    }
}

void LocalAudioNormalizer::forgetJob(const QString &jobId)
{
    try {
        // Handled as in cancelJob: a std::exception from the engine ends in the log and does not
        // reach the caller.
        engine::VeskEditorHandle::forgetAudioJob(jobId.toStdString());
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Failed to forget audio job %1: %2").arg(jobId, errorText(e)));
    }
}

} // namespace corvane
