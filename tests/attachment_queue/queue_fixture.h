#pragma once

// The podcast queue over a local database with the application's schema,
// corvane-cloud's upload service and object storage on loopback, and the
// fake clock: time moves only while the loop is idle, in small steps.

#include "app/attachments/podcast_attachment_queue.h"
#include "app/repositories/podcast_files_repository.h"
#include "app/services/app_logger.h"
#include "app/services/editor_handle_invalidator.h"
#include "platform/sync/sql_context.h"
#include "platform/sync/sql_worker_name.h"

#include "../media_transfer/media_fixture.h"
#include "../repositories/repository_fixture.h"
#include "process_idle.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMap>
#include <QFile>
#include <QThread>

namespace corvane::testing {

class QueueFixture : public RepositoryFixture {
public:
    static constexpr const char *kOwner = "alice";

    void SetUp() override
    {
        RepositoryFixture::SetUp();
        EditorHandleInvalidator::resetForTesting();
        cloud::CloudSettings s;
        s.ports = cloud::CloudPorts{0, 0, 0, 0, 0, 0, 0};
        s.dataDir = dir.filePath(QStringLiteral("cloud"));
        cloudServer = std::make_unique<cloud::CloudServer>(s);
        QString error;
        ASSERT_TRUE(cloudServer->start(&error)) << error.toStdString();
        auth = std::make_shared<TokenAuth>([this] {
            return cloudServer->mintAccessToken({QStringLiteral("alice"), QStringLiteral("alice@example.com"),
                                                 QStringLiteral("Alice")},
                                                QDateTime::currentDateTimeUtc().addSecs(600));
        });
        VeskApiService::Options o;
        const QString base = cloudServer->uploadUrl().toString();
        o.baseUrl = [base] { return base.endsWith(QLatin1Char('/')) ? base.chopped(1) : base; };
        o.clock = &clock;
        o.timers = &timers;
        api = std::make_shared<VeskApiService>(auth, std::move(o));
        files = std::make_shared<PodcastFilesRepository>(*db, QString::fromLatin1(kOwner));
        tracker = std::make_shared<DownloadTracker>(clock, timers);
        // The one-time adoption of older queues has run on this device.
        runTask(files->completeMigration());
        QDir().mkpath(root());
        AppLogger::setOutput([this](const QString &line) { log << line; });
    }

    void TearDown() override
    {
        if (queue) {
            runTask(queue->close(), std::chrono::seconds(30), [this] { step(); });
            queue.reset();
        }
        EditorHandleInvalidator::resetForTesting();
        AppLogger::setOutput({});
    }

    // Whether a database of the test still has SQL on its worker.
    virtual bool databaseBusy() const { return db && db->workerBusy(); }

    QString root() const { return dir.filePath(QStringLiteral("root")); }
    QString path(const QString &relative) const { return root() + QLatin1Char('/') + relative; }

    PodcastAttachmentQueueImpl &makeQueue(PodcastAttachmentQueueImpl::Options options = {})
    {
        options.storageRoot = root();
        options.clock = &clock;
        options.timers = &timers;
        queue = PodcastAttachmentQueueImpl::construct(api, files, cutoff, tracker, std::move(options));
        return *queue;
    }

    // One turn of the loop; when nothing happened, time moves on 50 ms (at
    // most `fakeBudget` ms over a wait). SQL still on a database's worker, and
    // any other thread of the process at work (a file written on the thread
    // pool, an answer read by the network thread), is work in progress: the
    // loop is not idle until it has come back, however slow the machine. A
    // database's worker counts only while it holds a job of ours, whatever
    // its thread does after handing back the last answer.
    //
    // A loop that always finds an event is not at work either when the
    // events are timers of real time: on a loaded machine a turn can outlast
    // a short periodic timer, which is then due at every turn. After 250 ms
    // of turns that all found events, the other threads are asked anyway.
    bool step()
    {
        if (!m_loop)
            m_loop = std::make_unique<QEventLoop>();
        if (!m_eventfulSince.isValid())
            m_eventfulSince.start();
        if (m_loop->processEvents(QEventLoop::AllEvents) && m_eventfulSince.elapsed() < 250) {
            ++m_busySeen[QByteArrayLiteral("events")];
            return true;
        }
        m_eventfulSince.invalidate();
        QThread::msleep(1);
        QByteArray busy;
        if (databaseBusy())
            busy = QByteArrayLiteral("database");
        if (busy.isEmpty() && !otherThreadsAtWork({sync::kSqlWorkerThreadName}, &busy))
            busy.clear();
        if (!busy.isEmpty()) {
            ++m_busySeen[busy];
            m_idle = 0;
            return false;
        }
        if (++m_idle >= 3 && m_advanced < m_budget) {
            timers.advance(std::chrono::milliseconds(m_step));
            m_advanced += m_step;
            m_idle = 0;
        }
        return false;
    }

    // Steps of `stepMs` while idle, at most `fakeBudgetMs` in all.
    template<typename Pred>
    bool waitFor(Pred pred, qint64 fakeBudgetMs = 5000, qint64 stepMs = 50)
    {
        m_budget = fakeBudgetMs;
        m_step = stepMs;
        m_advanced = 0;
        QElapsedTimer wall;
        wall.start();
        m_busySeen.clear();
        while (!pred()) {
            if (wall.elapsed() > 90000) {
                if (pred())
                    return true;
                // What kept fake time from moving on, for the failure's log.
                std::string seen;
                for (auto it = m_busySeen.cbegin(); it != m_busySeen.cend(); ++it)
                    seen += ' ' + it.key().toStdString() + '=' + std::to_string(it.value());
                ADD_FAILURE() << "still waiting after 90 s with " << m_advanced << " ms of fake time passed; busy:"
                              << seen;
                return false;
            }
            step();
        }
        return true;
    }

    template<typename T>
    T drive(QCoro::Task<T> task, qint64 fakeBudgetMs = 5000, qint64 stepMs = 50)
    {
        m_budget = fakeBudgetMs;
        m_step = stepMs;
        m_advanced = 0;
        return runTask(std::move(task), std::chrono::seconds(60), [this] { step(); });
    }

    // Lets queued work finish for a moment of wall time, moving fake time on
    // by at most `fakeMs`.
    void settle(qint64 fakeMs = 500, qint64 stepMs = 50)
    {
        QElapsedTimer wall;
        wall.start();
        waitFor([&] { return wall.elapsed() > 400 && m_advanced >= m_budget; }, fakeMs, stepMs);
    }

    // A recording of alice's: one source whose audio is "<audioId>.wav", and
    // a transcript. Its changes are taken as uploaded.
    void addPodcast(const QString &recording, const QString &audioId, const QString &transcriptId,
                    bool wanted = true)
    {
        addRecording(recording, kOwner,
                     {{"title", recording}, {"transcript_file_id", transcriptId}, {"created_at", "2020-01-01 00:00:00"}});
        addVesk(recording + QStringLiteral("-v"), recording, kOwner,
                {{"audio_key", audioId + QStringLiteral(".wav")}, {"created_at", "2020-01-01 00:00:00"}});
        clearQueue();
        if (wanted)
            runTask(files->setEnabled(recording, true));
    }

    // An object in alice's remote storage.
    QByteArray putRemote(const QString &type, const QString &fileId, const QString &ext, qint64 size)
    {
        QByteArray bytes(int(size), Qt::Uninitialized);
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 31 + fileId.size()) & 0xff);
        const QString source = dir.filePath(QStringLiteral("src-") + fileId);
        QFile f(source);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        EXPECT_TRUE(cloudServer->objects().putFromFile(QStringLiteral("alice"), type, fileId, ext,
                                                      QStringLiteral("application/octet-stream"), source));
        return bytes;
    }
    bool remoteExists(const QString &type, const QString &fileId, const QString &ext)
    {
        return QFileInfo::exists(cloudServer->objects().pathFor(QStringLiteral("alice"), type, fileId, ext));
    }

    void writeLocal(const QString &relative, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path(relative)).path());
        QFile f(path(relative));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QByteArray readLocal(const QString &relative)
    {
        QFile f(path(relative));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    std::optional<sync::Row> inventory(const QString &fileId)
    {
        const auto rows = all(QStringLiteral("SELECT * FROM local_podcast_files WHERE id = ?"), {fileId});
        return rows.isEmpty() ? std::nullopt : std::optional<sync::Row>(rows.first());
    }
    std::optional<sync::Row> attachment(const QString &fileId)
    {
        const auto rows = all(QStringLiteral("SELECT * FROM podcast_attachments WHERE id = ?"), {fileId});
        return rows.isEmpty() ? std::nullopt : std::optional<sync::Row>(rows.first());
    }
    std::optional<sync::Row> intent(const QString &recording)
    {
        const auto rows = all(QStringLiteral("SELECT * FROM podcast_sync_intent WHERE id = ?"), {recording});
        return rows.isEmpty() ? std::nullopt : std::optional<sync::Row>(rows.first());
    }
    // The attachment row's state, or -1 without a row.
    int stateOf(const QString &fileId)
    {
        const auto row = attachment(fileId);
        return row ? row->value(QStringLiteral("state")).toInt() : -1;
    }
    int remoteSafeOf(const QString &fileId)
    {
        const auto row = inventory(fileId);
        return row ? row->value(QStringLiteral("remote_safe")).toInt() : -99;
    }
    bool enabled(const QString &recording) { return runTask(files->isEnabled(recording)); }

    QDateTime cutoff = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC).addYears(60); // nothing is adopted by itself
    std::unique_ptr<cloud::CloudServer> cloudServer;
    std::shared_ptr<TokenAuth> auth;
    std::shared_ptr<VeskApiService> api;
    std::shared_ptr<PodcastFilesRepository> files;
    std::shared_ptr<DownloadTracker> tracker;
    std::shared_ptr<PodcastAttachmentQueueImpl> queue;
    QStringList log;

private:
    std::unique_ptr<QEventLoop> m_loop;
    int m_idle = 0;
    QElapsedTimer m_eventfulSince;
    QMap<QByteArray, int> m_busySeen; // what a wait found at work, by thread
    qint64 m_advanced = 0;
    qint64 m_budget = 5000;
    qint64 m_step = 50;
};

} // namespace corvane::testing
