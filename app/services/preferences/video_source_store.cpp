/*
 * Keeps one path per recording under a key made of a shared prefix and the recording id. Saving
 * and clearing log a store failure and carry on, so callers get no sign of it. Resolving hands the
 * key to reachableStoredPath, which does the reading and checking.
 */
#include "app/services/preferences/video_source_store.h"

#include "app/services/preferences/preference_keys.h"
#include "app/services/preferences/preference_log.h"
#include "app/services/preferences/reachable_path.h"

namespace corvane {

namespace {
QString videoSourceKey(const QString &recordingId) { return prefkeys::videoSourcePathPrefix + recordingId; }
} // namespace

void VideoSourceStore::save(const QString &recordingId, const QString &videoPath)
{
    try {
        m_store.setString(videoSourceKey(recordingId), videoPath);
    } catch (const std::exception &e) {
        logPreferenceWarning(QStringLiteral("Failed to persist video source path"), QString::fromUtf8(e.what()));
    }
}

void VideoSourceStore::clear(const QString &recordingId)
{
    try {
        m_store.remove(videoSourceKey(recordingId));
    } catch (const std::exception &e) {
        logPreferenceWarning(QStringLiteral("Failed to clear video source path"), QString::fromUtf8(e.what()));
    }
}

// The id is by value because the task may outlast the caller's string; this object's store and
// reachability references must stay valid until the task ends.
QCoro::Task<std::optional<QString>> VideoSourceStore::resolve(QString recordingId)
{
    co_return co_await reachableStoredPath(m_store, m_reachability, videoSourceKey(recordingId),
                                           QStringLiteral("Failed to read video source path"));
}

} // namespace corvane
