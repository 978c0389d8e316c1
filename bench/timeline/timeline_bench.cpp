#include "editor_ui/timeline/timeline_zoom.h"
#include "editor_ui/timeline/video_timeline.h"
#include "editor_ui/tokens/brand_theme_palette.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include <cmath>
#include <memory>

using namespace corvane::ui;

namespace {

constexpr double kDuration = 3 * 3600;
constexpr int kWidth = 1200;

// A three-hour recording: two speakers taking turns every 8 s, music every
// ten minutes, and a speech-like level for every bucket asked for.
struct Fixture {
    QWidget window;
    VideoTimeline *timeline = nullptr;
    VideoTimelineConfig config;
    QImage frame{kWidth, 240, QImage::Format_ARGB32_Premultiplied};
    long bucketsFetched = 0;

    Fixture()
    {
        std::vector<VideoTimelineSpeakerSegment> speakers;
        for (double t = 0; t < kDuration; t += 8)
            speakers.push_back({0, QString(int(t / 8) % 2 ? "s2" : "s1"), int(t / 8) % 2 ? "Ben" : "Ana", t, t + 7.4,
                                int(t / 8) % 2 ? QColor(0xE0, 0x8A, 0x2E) : QColor(0x9B, 0x59, 0xD0)});
        std::vector<VideoTimelineMusicSegment> music;
        for (double t = 300; t < kDuration; t += 600)
            music.push_back({t, t + 40});
        config.durationSeconds = kDuration;
        config.pixelsPerSecond = timelineZoomBounds(kWidth, kDuration).max; // full zoom
        config.speakerSegments = makeTimelineList(std::move(speakers));
        config.musicSegments = makeTimelineList(std::move(music));
        config.waveformResolver = std::make_shared<const TimelineWaveformResolverFn>(
            [this](double start, double end, int count) -> QCoro::Task<std::vector<TimelineWaveformSample>> {
                std::vector<TimelineWaveformSample> out;
                out.reserve(size_t(count));
                const double step = (end - start) / count;
                for (int i = 0; i < count; ++i) {
                    const double t = start + i * step;
                    const double level = 0.15 + 0.7 * std::abs(std::sin(t * 2.3) * std::sin(t * 0.37));
                    out.push_back({t, -level, level});
                }
                bucketsFetched += count;
                co_return out;
            });
        window.resize(kWidth, 240);
        timeline = new VideoTimeline(config, KitTime::system(), &window);
        timeline->setGeometry(0, 0, kWidth, int(timeline->timelineHeight()));
        window.show();
        QCoreApplication::processEvents();
        timeline->scrollByUser(kDuration * config.pixelsPerSecond / 2); // the middle of the recording
        paint();
    }
    void paint() { timeline->render(&frame); }
};

// Made on first use, gone before the application object.
std::unique_ptr<Fixture> g_fixture;

Fixture &fixture()
{
    if (!g_fixture)
        g_fixture = std::make_unique<Fixture>();
    return *g_fixture;
}

void BM_PaintStillFrame(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state)
        f.paint();
}
BENCHMARK(BM_PaintStillFrame)->Unit(benchmark::kMillisecond);

// One frame of a steady scroll: 40 px further (a wheel notch), the waveform
// request for whatever ground is new, and the paint.
void BM_ScrollFrameAtFullZoom(benchmark::State &state)
{
    Fixture &f = fixture();
    double offset = f.timeline->scrollOffset();
    const long before = f.bucketsFetched;
    for (auto _ : state) {
        offset += 40;
        if (offset > f.timeline->maxScrollOffset() - kWidth)
            offset = kWidth;
        f.timeline->scrollByUser(offset);
        f.paint();
    }
    state.counters["buckets/frame"] = double(f.bucketsFetched - before) / double(state.iterations());
}
BENCHMARK(BM_ScrollFrameAtFullZoom)->Unit(benchmark::kMillisecond);

// One zoom step (in or out, alternately): the input update with the new
// zoom, the window fetched again at the new bucket length, and the paint.
void BM_ZoomStep(benchmark::State &state)
{
    Fixture &f = fixture();
    const TimelineZoomBounds bounds = timelineZoomBounds(kWidth, kDuration);
    bool in = false;
    for (auto _ : state) {
        VideoTimelineConfig next = f.timeline->config();
        next.pixelsPerSecond = in ? timelineZoomIn(next.pixelsPerSecond, bounds)
                                  : timelineZoomOut(next.pixelsPerSecond, bounds);
        in = !in;
        f.timeline->setConfig(std::move(next));
        f.paint();
    }
}
BENCHMARK(BM_ZoomStep)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BrandThemePalette::activate(BrandThemePalette::blue()); // the timeline paints in the brand colours
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_fixture.reset();
    return 0;
}
