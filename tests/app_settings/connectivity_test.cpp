/*
 * Checks how ConnectivityService turns reachability answers into an online flag and a signal that
 * fires only on changes. Two paths feed the service through ChannelReachabilitySource: the answer
 * to its own check, which the test holds back, and later status reports from the fake host. Each
 * registry is declared before the objects that refer to it, so it outlives them.
 */
#include "app/services/connectivity_service.h"

#include "platform/channels/channel_registry.h"
#include "platform/host_services/host_channels.h"
#include "run_task.h"

#include <gtest/gtest.h>

#include <QCoroSignal>
#include <QSignalSpy>

using namespace corvane;
using corvane::platform::ChannelError;
using corvane::platform::ChannelRegistry;
using corvane::testing::runTask;
using corvane::testing::waitUntil;
namespace channels = corvane::platform::channels;

namespace {

// A stand-in for the host's reachability service on the channel: "check"
// answers once the test releases it, and report() calls back as the host
// does when the status changes.
class FakeReachability {
public:
    // The handler captures this, so the fake must stay at one address and outlive a check that is
    // still waiting.
    explicit FakeReachability(ChannelRegistry &registry) : m_registry(registry)
    {
        registry.registerChannel("FakeReachability", channels::reachability,
                                 [this](const QString &, const QVariant &) -> QCoro::Task<QVariant> {
                                     ++checks;
                                     // The signal is not remembered, so answerCheck() releases
                                     // only a check already suspended here. failCheck and current
                                     // are read afterwards and may be set until the release.
                                     co_await qCoro(&m_gate, &QObject::objectNameChanged);
                                     if (failCheck)
                                         throw ChannelError("unavailable", "no network information");
                                     co_return current;
                                 });
    }
    // setObjectName() signals only when the name differs, so the name grows by one letter on each
    // call.
    void answerCheck() { m_gate.setObjectName(m_gate.objectName() + 'x'); }
    void report(const QString &status)
    {
        // The tests read the spy right after this returns, so the service must have handled the
        // report by then.
        runTask(m_registry.invoke(channels::reachabilityEvents, "onStatusChanged", QVariantMap{{"status", status}}));
    }

    QString current = QStringLiteral("connected");
    bool failCheck = false;
    int checks = 0;

private:
    ChannelRegistry &m_registry;
    QObject m_gate;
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
    ChannelRegistry registry;
    FakeReachability host(registry);
    ConnectivityService service(std::make_unique<ChannelReachabilitySource>(registry));
    QSignalSpy changes(&service, &ConnectivityService::onConnectivityChange);
    host.answerCheck();
    ASSERT_TRUE(waitUntil([&] { return host.checks == 1; }));
    EXPECT_TRUE(service.isOnline());
    EXPECT_TRUE(changes.isEmpty()) << "a start with the internet reachable emits nothing";

    // Starting from online, only the second, fifth and seventh reports differ from the one before,
    // which gives false, true, false.
    for (const char *status : {"connected", "disconnected", "disconnected", "disconnected", "connected", "connected",
                               "disconnected"})
        host.report(status);
    EXPECT_EQ(values(changes), (QList<bool>{false, true, false}));
    EXPECT_FALSE(service.isOnline());
}

TEST(ConnectivityService, StartingOfflineEmitsOnce)
{
    ChannelRegistry registry;
    FakeReachability host(registry);
    host.current = QStringLiteral("disconnected");
    ConnectivityService service(std::make_unique<ChannelReachabilitySource>(registry));
    // The watcher is there before the host's first answer arrives.
    QSignalSpy changes(&service, &ConnectivityService::onConnectivityChange);
    // The service counts as online until the first answer, so starting offline shows up as one
    // change to false.
    EXPECT_TRUE(service.isOnline());
    host.answerCheck();
    ASSERT_TRUE(waitUntil([&] { return !changes.isEmpty(); }));
    EXPECT_EQ(values(changes), QList<bool>{false});
    EXPECT_FALSE(service.isOnline());
    host.report("disconnected");
    EXPECT_EQ(changes.size(), 1);
}

TEST(ConnectivityService, WithoutAWorkingReachabilityServiceItStaysOnline)
{
    ChannelRegistry registry;
    FakeReachability host(registry);
    host.failCheck = true;
    ConnectivityService failing(std::make_unique<ChannelReachabilitySource>(registry));
    host.answerCheck();
    // Staying online emits nothing to wait for, so pending events are run once before the flag is
    // read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(failing.isOnline());

    // A registry without a handler and a null source must both leave the service online.
    ChannelRegistry empty;
    ConnectivityService missing(std::make_unique<ChannelReachabilitySource>(empty));
    EXPECT_TRUE(missing.isOnline());
    ConnectivityService none(nullptr);
    EXPECT_TRUE(none.isOnline());
}
