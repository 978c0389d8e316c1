#include "app/services/connectivity_service.h"

#include "fake_clock.h"
#include "run_task.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTcpServer>

using namespace std::chrono_literals;
using namespace corvane;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using corvane::testing::waitUntil;

namespace {
class FakeSource final : public ConnectivitySource {
public:
    explicit FakeSource(bool initial) : m_initial(initial) {}
    void start() override { emit statusReported(m_initial); }
    void report(bool connected) { emit statusReported(connected); }

private:
    bool m_initial;
};

QList<bool> values(const QSignalSpy &spy)
{
    QList<bool> out;
    for (const auto &args : spy)
        out << args.at(0).toBool();
    return out;
}
} // namespace

TEST(ConnectivityService, StreamCarriesOnlyRealChanges)
{
    auto owned = std::make_unique<FakeSource>(true);
    FakeSource *source = owned.get();
    ConnectivityService service(std::move(owned));
    QSignalSpy changes(&service, &ConnectivityService::onConnectivityChange);
    EXPECT_TRUE(service.isOnline());

    for (bool status : {true, false, false, false, true, true, false})
        source->report(status);
    EXPECT_EQ(values(changes), (QList<bool>{false, true, false}));
    EXPECT_FALSE(service.isOnline());
}

TEST(ConnectivityService, StartingOfflineEmitsOnceAndNoSourceStaysOnline)
{
    ConnectivityService offline(std::make_unique<FakeSource>(false));
    EXPECT_FALSE(offline.isOnline());
    ConnectivityService none(nullptr);
    EXPECT_TRUE(none.isOnline());
}

TEST(ReachabilityProbeSource, FollowsWhetherTheHostAcceptsConnections)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const quint16 port = server.serverPort();

    auto owned = std::make_unique<ReachabilityProbeSource>("127.0.0.1", port, timers, 15s, 5s);
    QSignalSpy reports(owned.get(), &ConnectivitySource::statusReported);
    ConnectivityService service(std::move(owned));
    QSignalSpy changes(&service, &ConnectivityService::onConnectivityChange);
    ASSERT_TRUE(waitUntil([&] { return reports.size() == 1; }));
    EXPECT_TRUE(service.isOnline());
    EXPECT_TRUE(changes.isEmpty());

    server.close();
    timers.advance(15s);
    ASSERT_TRUE(waitUntil([&] { return reports.size() == 2; }));
    EXPECT_EQ(values(changes), QList<bool>{false});

    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, port));
    timers.advance(15s);
    ASSERT_TRUE(waitUntil([&] { return reports.size() == 3; }));
    EXPECT_EQ(values(changes), (QList<bool>{false, true}));
}
