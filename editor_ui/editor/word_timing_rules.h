#pragma once

// The arithmetic of the word-timing dialog: which neighbours count, the shown
// window, where a dragged boundary may go, the waveform request and how the
// strip maps time to pixels and buckets to bars. Pure functions, no widgets.

#include "editor_ui/timeline/timeline_models.h"

#include <QColor>
#include <QString>

#include <optional>
#include <vector>

namespace corvane::ui {

struct FixTimingNeighbor {
    qint64 stateIndex = 0; // carried for the application
    QString text;
    int startMs = 0;
    int endMs = 0;
    bool operator==(const FixTimingNeighbor &) const = default;
};

struct FixWordTimingResult {
    int startMs = 0;
    int endMs = 0;
    bool targetChanged = false;
    double gainDb = 0;
    bool gainChanged = false;
    bool operator==(const FixWordTimingResult &) const = default;
};

// The word and its surroundings as the rules need them.
struct WordTimingSpan {
    int startMs = 0;
    int endMs = 0;
    std::optional<FixTimingNeighbor> previous;
    std::optional<FixTimingNeighbor> next;
    std::optional<int> minStartMs;
    std::optional<int> maxEndMs;
};

struct MsRange {
    int startMs = 0;
    int endMs = 0;
    bool operator==(const MsRange &) const = default;
};

enum class WordTimingHandle { targetStart, targetEnd };

namespace word_timing {

inline constexpr int kWindowReachMs = 3000;
inline constexpr int kWindowMarginMs = 150;
inline constexpr int kBandToleranceMs = 50;
inline constexpr int kMinWordMs = 10;
inline constexpr int kMinBuckets = 64;
inline constexpr int kMaxBuckets = 4096;
inline constexpr double kColumnPx = 3;
inline constexpr double kGainEpsilonDb = 0.000001;

// A neighbour that sits close enough to the word to be shown and to bound it.
std::optional<MsRange> previousBand(const WordTimingSpan &span);
std::optional<MsRange> nextBand(const WordTimingSpan &span);
// A band that shares its boundary with the word.
bool previousGlued(const WordTimingSpan &span);
bool nextGlued(const WordTimingSpan &span);

// The shown window for the configured word.
MsRange windowFor(const WordTimingSpan &span);

// Where a handle lands when asked to go to `value`, given the current
// boundaries and the window.
int clampHandle(const WordTimingSpan &span, MsRange window, MsRange current, WordTimingHandle handle, int value);

bool gainChanged(double gainDb, double initialGainDb);
FixWordTimingResult buildResult(MsRange current, MsRange initial, double gainDb, double initialGainDb);

// The gain's place in the slider's range, 0..1.
double gainMeterLevel(double gainDb, double minGainDb, double maxGainDb);

// Where a paused cut preview resumes: the offset into the word, in ms.
int resumeOffsetMs(double playheadProgress, int lengthMs);

// One bucket per pixel of the strip, within 64..4096.
int bucketCount(double stripWidth);

struct WaveformBucket {
    double maxAmplitude = 0;
    double minAmplitude = 0;
    double timelineSeconds = 0;
};
// Buckets as slotList relative to the requested start second.
std::vector<TimelineWaveformSlot> slotsFromBuckets(const std::vector<WaveformBucket> &buckets, double startSec);

struct Viewport {
    double pixelsPerSecond = 0;
    double startSecond = 0;
    bool operator==(const Viewport &) const = default;
};
// The view while a switch from `from` to `to` runs at eased progress t.
Viewport panViewport(MsRange from, MsRange to, double t, double bodyWidth, double fallbackPixelsPerSecond);
double msToPx(const Viewport &v, double ms);
int pxToMs(const Viewport &v, double x);
MsRange lerpRange(MsRange from, MsRange to, double t);

// The visible part of a neighbour beside the word, or none when covered.
std::optional<MsRange> liveBoundsForPrevious(const WordTimingSpan &span, int targetStartMs);
std::optional<MsRange> liveBoundsForNext(const WordTimingSpan &span, int targetEndMs);

struct WaveformColumn {
    bool hasSlots = false;
    double max = 0;
    double min = 0;
    QColor color;
    bool operator==(const WaveformColumn &) const = default;
};

struct WaveformBarsInput {
    const std::vector<TimelineWaveformSlot> *slotList = nullptr;
    double slotsStartSecond = 0;
    Viewport viewport;
    double wordStartSec = 0;
    double wordEndSec = 0;
    std::vector<std::pair<double, double>> neighborRangesSec;
    std::optional<double> playheadSec;
    QColor wordColor;
    QColor neighborColor;
    QColor otherColor;
};
// The column a slot falls into, which may lie outside the strip.
int columnForSlot(double slotsStartSecond, double slotSeconds, const Viewport &v);
// One column per 3 px of width, each with its extremes and colour.
std::vector<WaveformColumn> waveformColumns(const WaveformBarsInput &in, double width);
// The bar of a column in a strip of height h: top and bottom y.
std::pair<double, double> barExtent(const WaveformColumn &column, double height);

} // namespace word_timing

} // namespace corvane::ui
