/*
 * Checks a typed event stream whose controller queues an added value and delivers it when the
 * event loop next runs, to those listening at the time of the add. Cancelling the subscription or
 * destroying its context object also stops values already queued.
 */
#include "corvane/event_stream.h"

#include "run_task.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

using namespace corvane;

TEST(EventStream, DeliversLaterInAddOrderWithoutReplay)
{
    StreamController<int> controller;
    QObject context;
    QList<int> first;
    QList<int> late;

    auto sub = controller.stream().listen(&context, [&](const int &v) { first.append(v); });
    controller.add(1);
    EXPECT_TRUE(first.isEmpty()); // asynchronous: nothing while the adder runs
    // The 1 is queued but not yet delivered here, so this shows that receivers are settled at the
    // add, not at delivery.
    auto lateSub = controller.stream().listen(&context, [&](const int &v) { late.append(v); });
    controller.add(2);
    QCoreApplication::processEvents();

    EXPECT_EQ(first, (QList<int>{1, 2}));
    EXPECT_EQ(late, (QList<int>{2})); // subscribed after 1 was added
}

TEST(EventStream, CancelledOrDestroyedListenersHearNothing)
{
    StreamController<NoValue> controller;
    int heard = 0;
    auto context = std::make_unique<QObject>();
    QObject other;
    // This subscription object stays in scope, so only the loss of its context can silence it.
    auto gone = controller.stream().listen(context.get(), [&](const NoValue &) { ++heard; });
    auto cancelled = controller.stream().listen(&other, [&](const NoValue &) { ++heard; });

    controller.add({});
    cancelled.cancel(); // before delivery
    context.reset();    // before delivery
    QCoreApplication::processEvents();
    EXPECT_EQ(heard, 0);

    controller.close();
    auto afterClose = controller.stream().listen(&other, [&](const NoValue &) { ++heard; });
    EXPECT_FALSE(afterClose.isActive());
    controller.add({});
    QCoreApplication::processEvents();
    EXPECT_EQ(heard, 0);
}
