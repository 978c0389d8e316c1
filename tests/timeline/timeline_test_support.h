#pragma once

#include "editor_ui/runtime/completion.h"
#include "editor_ui/timeline/timeline_utils.h"

#include <stdexcept>
#include <vector>

namespace corvane::testing {

// A whole-mix waveform source that records every call, answers with a
// sine-shaped level per bucket, and can fail, answer short, or hold its
// answers until released.
class FakeWaveformSource {
public:
    struct Call {
        double start;
        double end;
        int count;
    };
    std::vector<Call> calls;
    int failuresLeft = 0; // the next calls that fail
    int shortBy = 0;      // buckets left out of each answer
    bool hold = false;    // answers wait for release()

    ui::TimelineWaveformResolver resolver()
    {
        return std::make_shared<const ui::TimelineWaveformResolverFn>(
            [this](double start, double end, int count) { return answer(start, end, count); });
    }

    void release()
    {
        hold = false;
        releaseWaiting();
    }
    // Answers the calls waiting now; later calls wait again while `hold`.
    void releaseWaiting()
    {
        auto gate = std::move(m_gate);
        m_gate = std::make_unique<ui::Completion>();
        gate->complete({});
    }
    int bucketsAsked() const
    {
        int n = 0;
        for (const auto &c : calls)
            n += c.count;
        return n;
    }

private:
    QCoro::Task<std::vector<ui::TimelineWaveformSample>> answer(double start, double end, int count)
    {
        calls.push_back({start, end, count});
        if (hold) {
            auto state = m_gate->wait();
            co_await state;
        }
        if (failuresLeft > 0) {
            --failuresLeft;
            throw std::runtime_error("waveform failed");
        }
        std::vector<ui::TimelineWaveformSample> out;
        const double step = (end - start) / count;
        for (int i = 0; i < count - shortBy; ++i) {
            const double t = start + i * step;
            const double level = 0.2 + 0.6 * std::abs(std::sin(t * 3));
            out.push_back({t, -level, level * 1.5}); // the max is clamped to 1 by the cache
        }
        co_return out;
    }

    std::unique_ptr<ui::Completion> m_gate = std::make_unique<ui::Completion>();
};

} // namespace corvane::testing
