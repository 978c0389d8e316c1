// The pipeline's short history: capacity, tail, skip repeats and the spacing
// of progress events.
#include "app/services/storage/normalization_trace.h"

#include "fake_clock.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::testing;

namespace {

QStringList names(const NormalizationTrace &trace)
{
    QStringList out;
    for (const auto &e : trace.events())
        out << e.event;
    return out;
}

} // namespace

TEST(NormalizationTrace, KeepsThreeHundredEventsAndGivesTheNewestTail)
{
    FakeClock clock;
    NormalizationTrace trace(clock);
    // One event more than the capacity: index 0 is dropped, so the oldest left is 1 and the newest
    // is 300.
    for (int i = 0; i < 301; ++i)
        trace.record("r1", "job.start", {{"index", i}});
    ASSERT_EQ(trace.events().size(), 300);
    EXPECT_EQ(trace.events().first().data.first().second.toInt(), 1);
    const QJsonArray ten = trace.tail(10);
    ASSERT_EQ(ten.size(), 10);
    // The tail keeps the order oldest to newest, and event data sits at the top level of each JSON
    // object.
    EXPECT_EQ(ten.last().toObject().value("index").toInt(), 300);
    EXPECT_EQ(trace.tail().size(), 40);

    const NormalizationTraceEvent &e = trace.events().last();
    EXPECT_EQ(e.line(), "[normalize] job.start r1 index=300");
    const QJsonObject json = e.toJson();
    EXPECT_EQ(json.value("recordingId").toString(), "r1");
    EXPECT_EQ(json.value("event").toString(), "job.start");
    EXPECT_FALSE(json.value("at").toString().isEmpty());
}

TEST(NormalizationTrace, RepeatedSkipsAreCountedAndProgressIsSpaced)
{
    FakeClock clock;
    NormalizationTrace trace(clock);
    // A skip is recorded only if its reason differs from the last one for the same recording. For
    // r1, two in-flight repeats and one backoff repeat are dropped, and the next other event of r1
    // reports them as afterRepeatedSkips=3.
    trace.record("r1", "run.skip", {{"reason", "in-flight"}});
    trace.record("r1", "run.skip", {{"reason", "in-flight"}});
    trace.record("r1", "run.skip", {{"reason", "in-flight"}});
    trace.record("r2", "run.skip", {{"reason", "in-flight"}}); // another recording keeps its own
    trace.record("r1", "run.skip", {{"reason", "backoff"}});
    trace.record("r1", "run.skip", {{"reason", "backoff"}});
    trace.record("r1", "run.done", {{"files", 1}});
    EXPECT_EQ(names(trace), (QStringList{"run.skip", "run.skip", "run.skip", "run.done"}));
    EXPECT_EQ(trace.events().last().line(), "[normalize] run.done r1 files=1 afterRepeatedSkips=3");

    trace.record("r1", "job.progress", {{"frames", 1}});
    // Progress needs 10000 ms since the last recorded event of the same recording. At 9999 ms the
    // r1 event is dropped, while r2 has no earlier one and is kept. At exactly 10000 ms r1 is
    // recorded again.
    clock.setElapsed(9999);
    trace.record("r1", "job.progress", {{"frames", 2}});
    trace.record("r2", "job.progress", {{"frames", 2}});
    clock.setElapsed(10000);
    trace.record("r1", "job.progress", {{"frames", 3}});
    QStringList frames;
    for (const auto &e : trace.events())
        if (e.event == "job.progress")
            frames << e.recordingId + ":" + e.data.first().second.toString();
    EXPECT_EQ(frames, (QStringList{"r1:1", "r2:2", "r1:3"}));
}
