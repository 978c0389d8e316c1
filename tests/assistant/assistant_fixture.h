#pragma once

// The assistant double of corvane-cloud on free loopback ports, on a fake
// clock, with the application's log lines captured.

#include "app/services/app_logger.h"
#include "cloud/assistant_service.h"
#include "cloud/cloud_server.h"
#include "fake_clock.h"
#include "run_task.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <memory>

namespace corvane::testing {

// The double and its helpers, on the clock and timers of the test.
class AssistantDoubleHarness {
protected:
    void startDouble(FakeClock &clock, FakeTimerFactory &timers)
    {
        cloud::CloudSettings settings;
        settings.ports = cloud::CloudPorts{0, 0, 0, 0, 0, 0, 0};
        m_cloud = std::make_unique<cloud::CloudServer>(settings, &clock, &timers);
        ASSERT_TRUE(m_cloud->start());
        m_token = QString::fromLatin1(m_cloud->mintAccessToken(m_cloud->settings().user, clock.now().addDays(1)));
        AppLogger::setOutput([this](const QString &line) { m_log << line; });
    }
    void stopDouble()
    {
        AppLogger::setOutput({});
        if (::testing::Test::HasFailure())
            for (const QString &line : m_log)
                std::fprintf(stderr, "log: %s\n", qPrintable(line));
    }

    cloud::AssistantService &assistant() { return m_cloud->assistant(); }
    QString httpUrl() const { return m_cloud->assistantUrl().toString(); }
    QString wsUrl() const
    {
        return QStringLiteral("ws://127.0.0.1:%1/ws/editor").arg(m_cloud->boundPorts().assistant);
    }
    // An address where nothing listens.
    static QString deadWsUrl()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        return QStringLiteral("ws://127.0.0.1:%1/ws/editor").arg(port);
    }

    template<typename Pred>
    static bool until(Pred pred)
    {
        return waitUntil(pred, std::chrono::seconds(10));
    }

    // The client messages of one type, in arrival order.
    QList<QJsonObject> received(const QString &type)
    {
        QList<QJsonObject> out;
        for (const QJsonObject &m : assistant().received())
            if (m.value(QLatin1String("type")).toString() == type)
                out << m;
        return out;
    }

    int logged(const QString &text) const
    {
        int n = 0;
        for (const QString &line : m_log)
            n += line.contains(text) ? 1 : 0;
        return n;
    }

    static QJsonArray steps(const char *json) { return QJsonDocument::fromJson(json).array(); }

    // Lets what is already on its way over the loopback arrive.
    static void settle()
    {
        processEventsFor(std::chrono::milliseconds(150));
    }

    std::unique_ptr<cloud::CloudServer> m_cloud;
    QString m_token;
    QStringList m_log;
};

class AssistantDoubleTest : public ::testing::Test, public AssistantDoubleHarness {
protected:
    void SetUp() override { startDouble(m_clock, m_timers); }
    void TearDown() override { stopDouble(); }

    FakeClock m_clock;
    FakeTimerFactory m_timers{m_clock};
};

} // namespace corvane::testing
