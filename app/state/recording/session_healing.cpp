#include "app/state/recording/session_healing.h"

#include "app/services/app_logger.h"
#include "app/services/engine/debug_log.h"
#include "app/services/sync/session_services.h"
#include "app/state/recording/durable_file.h"
#include "app/state/recording/session_opening.h"
#include "app/state/recording/transcript_edit_cubit.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

namespace corvane {

QStringList stillSyncingAudioIds(const QString &errorText)
{
    const int at = errorText.indexOf(QStringLiteral("still syncing"));
    if (at < 0)
        return {};
    const int colon = errorText.indexOf(QLatin1Char(':'), at);
    if (colon < 0)
        return {};
    QStringList ids;
    for (const QString &part : errorText.mid(colon + 1).split(QLatin1Char(','))) {
        // The engine's text may be wrapped, as in "EngineError(...: a,b)".
        QString id = part.trimmed();
        while (!id.isEmpty() && (id.endsWith(QLatin1Char(')')) || id.endsWith(QLatin1Char('.'))))
            id.chop(1);
        if (isSafeFileId(id) && !ids.contains(id))
            ids << id;
    }
    return ids;
}

bool SessionHealing::stillCurrent(int generation) const
{
    const TranscriptEditCubit &s = m_session;
    return !s.m_isClosing && !s.m_isClosed && generation == s.m_initGeneration
           && s.m_loadGeneration.isCurrentFor(s.recordingId());
}

void SessionHealing::recordInManifest(const QString &folder, const QString &id)
{
    const QString recordingId = m_session.recordingId();
    try {
        if (!isUuidText(recordingId))
            throw std::invalid_argument("recording id is not a UUID");
        const QString path = folder + QStringLiteral("/healed_audio_ids_") + recordingId + QStringLiteral(".json");
        QJsonArray ids;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
            for (const QJsonValue &v : doc.array())
                if (v.isString())
                    ids.append(v);
            file.close();
        }
        if (ids.contains(id))
            return;
        ids.append(id);
        writeFileDurably(path, QJsonDocument(ids).toJson(QJsonDocument::Compact));
    } catch (const std::exception &e) {
        AppLogger::warning(QStringLiteral("Could not record healed audio id ") + id + QStringLiteral(" for ") + recordingId
                           + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> SessionHealing::healMissingEngineAudio(QString errorText, int generation)
{
    TranscriptEditCubit &s = m_session;
    const QPointer<TranscriptEditCubit> alive(&s);
    const auto queue = s.m_sync.veskQueue;
    if (!queue)
        co_return;
    auto asking = queue->isLocalCopyWanted(s.recordingId());
    const bool wanted = co_await std::move(asking);
    if (!alive || !wanted)
        co_return;
    const QStringList ids = stillSyncingAudioIds(errorText);
    const QString folder = queue->getStorageDirectory();
    int recovered = 0;
    for (const QString &id : ids) {
        if (!alive || !stillCurrent(generation))
            co_return;
        if (m_attempted.contains(id))
            continue;
        m_attempted.insert(id);
        const QString filename = QStringLiteral("attachments/") + id + QStringLiteral(".wav");
        try {
            if (!QFileInfo(folder + QLatin1Char('/') + id + QStringLiteral(".wav")).isFile()) {
                PodcastAsset asset;
                asset.id = id;
                asset.ownerId = queue->filesOwnerId();
                asset.recordingId = s.recordingId();
                asset.kind = PodcastAssetKind::audio;
                asset.extension = QStringLiteral("wav");
                auto registering = queue->registerExtraAsset(asset);
                co_await std::move(registering);
                auto waiting = queue->waitForLocal(filename);
                co_await std::move(waiting);
            }
            if (!alive)
                co_return;
            recordInManifest(folder, id);
            ++recovered;
        } catch (const std::exception &e) {
            if (!alive)
                co_return;
            m_attempted.remove(id);
            AppLogger::warning(QStringLiteral("History-only audio ") + id + QStringLiteral(" is not retrievable for ")
                               + s.recordingId() + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        }
    }
    if (recovered > 0 && alive && stillCurrent(generation)) {
        DebugLog::write(QStringLiteral("Recovered ") + QString::number(recovered)
                        + QStringLiteral(" history-only audio file(s) for ") + s.recordingId()
                        + QStringLiteral(" — retrying project load"));
        s.m_lastInitFailureAt.reset();
        auto reopening = s.m_opening->runAutoInitOnce();
        co_await std::move(reopening);
    }
}

} // namespace corvane
