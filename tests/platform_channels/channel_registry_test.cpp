/*
 * Checks how ChannelRegistry replaces, dispatches and fails. The handler registered for a channel
 * gets the method and arguments of invoke(), and runTask() runs the resulting task and passes on
 * its value or exception. An unregistered channel and a method that a handler refuses end in
 * different exceptions.
 */
#include "platform/channels/channel_registry.h"
#include "run_task.h"

#include <gtest/gtest.h>

using corvane::platform::ChannelError;
using corvane::platform::ChannelRegistry;
using corvane::platform::MissingChannelError;
using corvane::testing::runTask;

TEST(ChannelRegistry, KeepsRegistrationOrderAndReplacesInPlace)
{
    ChannelRegistry registry;
    auto echo = [](const QString &, const QVariant &a) { return a; };
    registry.registerSyncChannel("A", "a", echo);
    registry.registerSyncChannel("B", "b", echo);
    // The channel "a" is registered again under another key: it keeps its first place, its key
    // turns from A to A2, and the new handler answers 2.
    registry.registerSyncChannel("A2", "a", [](const QString &, const QVariant &) { return QVariant(2); });
    EXPECT_EQ(registry.channelNames(), (QStringList{"a", "b"}));
    EXPECT_EQ(registry.serviceKeys(), (QStringList{"A2", "B"}));
    EXPECT_EQ(runTask(registry.invoke("a", "x")).toInt(), 2);
    EXPECT_EQ(runTask(registry.invoke("b", "x", QVariantMap{{"k", 1}})).toMap().value("k").toInt(), 1);
}

TEST(ChannelRegistry, UnknownChannelAndMethodFailClearly)
{
    ChannelRegistry registry;
    registry.registerSyncChannel("S", "s", [](const QString &method, const QVariant &) -> QVariant {
        if (method == "known")
            return true;
        // This throws, so no return has to follow it.
        ChannelRegistry::notImplemented("s", method);
    });
    EXPECT_THROW(runTask(registry.invoke("nope", "m")), MissingChannelError);
    try {
        runTask(registry.invoke("s", "other"));
        FAIL() << "expected a failure";
    } catch (const ChannelError &e) {
        EXPECT_EQ(e.code(), "not-implemented");
        EXPECT_TRUE(e.message().contains("other"));
    }
    EXPECT_TRUE(runTask(registry.invoke("s", "known")).toBool());
}
