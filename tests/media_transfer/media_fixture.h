#pragma once

#include "app/attachments/vesk_api_service.h"
#include "app/services/app_logger.h"

#include "auth_desktop/src/vesk_auth_client.h"
#include "cloud/cloud_server.h"
#include "cloud/object_store.h"
#include "cloud/upload_service.h"
#include "fake_clock.h"
#include "run_task.h"
#include "temp_dir.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace corvane::testing {

// Hands out tokens the doubles accept, or fails like a signed-out client.
class TokenAuth final : public auth::VeskAuthClient {
public:
    explicit TokenAuth(std::function<QByteArray()> mint) : m_mint(std::move(mint)) {}
    bool signedOut = false;
    QCoro::Task<void> initialize(auth::VeskAuthInitializationOptions) override { co_return; }
    QCoro::Task<auth::VeskAuthCredentials> login(QString, QMap<QString, QString>, QString, QString,
                                                 QStringList) override
    {
        co_return co_await credentials();
    }
    QCoro::Task<auth::VeskAuthCredentials> credentials() override
    {
        if (signedOut)
            throw auth::VeskAuthException(QStringLiteral("No credentials"), QStringLiteral("no_credentials"));
        co_return auth::VeskAuthCredentials{QString::fromUtf8(m_mint()), QDateTime(), {QStringLiteral("alice")}};
    }
    QCoro::Task<bool> hasValidCredentials() override { co_return !signedOut; }
    QCoro::Task<bool> clearCredentials() override { co_return true; }

private:
    std::function<QByteArray()> m_mint;
};

// The doubles on free loopback ports, a transfer client signed in as alice
// whose backoff waits run on a fake clock, and a scratch folder.
class MediaFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        cloud::CloudSettings s;
        s.ports = cloud::CloudPorts{0, 0, 0, 0, 0, 0, 0};
        s.dataDir = m_dir.filePath(QStringLiteral("cloud"));
        m_cloud = std::make_unique<cloud::CloudServer>(s);
        QString error;
        ASSERT_TRUE(m_cloud->start(&error)) << error.toStdString();
        m_auth = std::make_shared<TokenAuth>([this] {
            return m_cloud->mintAccessToken({QStringLiteral("alice"), QStringLiteral("alice@example.com"),
                                             QStringLiteral("Alice")},
                                            QDateTime::currentDateTimeUtc().addSecs(600));
        });
        m_api = makeApi();
        AppLogger::setOutput([this](const QString &line) { m_log << line; });
    }

    void TearDown() override { AppLogger::setOutput({}); }

    std::unique_ptr<VeskApiService> makeApi()
    {
        VeskApiService::Options o;
        const QString base = m_cloud->uploadUrl().toString();
        o.baseUrl = [base] { return base.endsWith(QLatin1Char('/')) ? base.chopped(1) : base; };
        o.clock = &m_clock;
        o.timers = &m_timers;
        o.jitter = [this](qint64 cap) {
            m_caps << cap;
            return cap;
        };
        return std::make_unique<VeskApiService>(m_auth, std::move(o));
    }

    cloud::TransferFaults &faults() { return m_cloud->uploads().transferFaults(); }

    // Runs the task; whenever the event loop has been idle for a while with
    // fake timers running, time moves on a second.
    template<typename T>
    T drive(QCoro::Task<T> task)
    {
        QEventLoop loop;
        int idle = 0;
        return runTask(std::move(task), std::chrono::seconds(120), [&] {
            if (loop.processEvents(QEventLoop::AllEvents)) {
                idle = 0;
                return;
            }
            QThread::msleep(2);
            // 50 ms without an event: on a loaded machine a transfer can be
            // quiet for a few polls, and a second of fake time each time would
            // run its 30 s answer limit out while the bytes are on their way.
            if (++idle >= 25 && m_timers.activeTimerCount() > 0) {
                m_timers.advance(std::chrono::milliseconds(1000));
                idle = 0;
            }
        });
    }

    // A file of random bytes under the scratch folder.
    QString makeFile(const QString &name, qint64 size)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        QRandomGenerator random(static_cast<quint32>(size));
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        for (qint64 left = size; left > 0;) {
            const qint64 n = std::min<qint64>(left, chunk.size());
            random.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
            f.write(chunk.constData(), n);
            left -= n;
        }
        return path;
    }

    static QByteArray sha256(const QString &path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QCryptographicHash h(QCryptographicHash::Sha256);
        h.addData(&f);
        return h.result().toHex();
    }

    QString objectPath(const QString &type, const QString &fileId, const QString &ext)
    {
        return m_cloud->objects().pathFor(QStringLiteral("alice"), type, fileId, ext);
    }

    // The SHA-256 of alice's stored object, however it is kept (one file, or
    // the parts of its multipart upload); empty when there is none.
    QByteArray objectSha256(const QString &type, const QString &fileId, const QString &ext)
    {
        const auto object =
            m_cloud->objects().object(corvane::cloud::ObjectStore::keyFor(QStringLiteral("alice"), type, fileId, ext));
        if (!object)
            return {};
        QCryptographicHash h(QCryptographicHash::Sha256);
        for (const auto &piece : object->pieces) {
            QFile f(piece.path);
            if (!f.open(QIODevice::ReadOnly))
                return {};
            h.addData(&f);
        }
        return h.result().toHex();
    }

    int logCount(const QString &needle) const
    {
        int n = 0;
        for (const QString &line : m_log)
            n += line.contains(needle) ? 1 : 0;
        return n;
    }

    QTemporaryDir m_dir = makeTempDir();
    FakeClock m_clock;
    FakeTimerFactory m_timers{m_clock};
    std::unique_ptr<cloud::CloudServer> m_cloud;
    std::shared_ptr<TokenAuth> m_auth;
    std::unique_ptr<VeskApiService> m_api;
    QStringList m_log;
    QList<qint64> m_caps;
};

} // namespace corvane::testing
