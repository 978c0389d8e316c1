/*
 * Stands in for the scrolling list so that TranscriptScrollOwner can be tested with plain numbers.
 * A test fills in boxes, heights and targets, and the owner reads them through the
 * TranscriptScrollHost overrides. Jumps and user scrolls call back into the owner at once, while
 * frame work waits until the test pumps it. A second helper builds evenly timed paragraphs to go
 * with it.
 */
#pragma once

#include "editor_ui/transcript/transcript_scroll_owner.h"

#include <QMap>

#include <functional>
#include <map>
#include <vector>

namespace corvane::ui::testing {

// A list in plain numbers: items with boxes, a viewport, an offset, and a
// frame queue the test pumps by hand. Every jump is reported back to the
// owner as the list's scroll listener would.
class FakeScrollHost : public TranscriptScrollHost {
public:
    bool shown = true;
    QList<TranscriptSegment> list;
    std::optional<double> offset = 0.0;
    double maxOffset = 10'000;
    double viewportTop = 100;
    std::optional<double> viewport = 600.0;
    std::map<int, TranscriptItemBox> boxes;
    // The map sorts by index, so the order in which items were built is kept here.
    std::vector<int> madeOrder;
    // Held apart from `boxes`: an item removed there is no longer built but still has its measured
    // height.
    std::map<int, double> heights;
    std::map<int, double> activeTargets;
    std::map<int, double> carets;
    std::vector<std::function<void()>> frames;
    // Not owned. While it is null, scrolling only changes the offset and nobody is told.
    TranscriptScrollOwner *owner = nullptr;
    int jumps = 0;

    // Building an index that still has a box replaces box and height but keeps its place in the
    // order: 3, 1, 3 gives 3, 1.
    void build(int index, TranscriptItemBox box)
    {
        if (!boxes.count(index))
            madeOrder.push_back(index);
        boxes[index] = box;
        heights[index] = box.height;
    }
    // Runs the work queued for the next frame (work it queues waits for the one after).
    void pumpFrame()
    {
        // Swapping first keeps the loop valid when the work calls postFrame, which appends to
        // `frames`.
        std::vector<std::function<void()>> now;
        now.swap(frames);
        for (auto &work : now)
            work();
    }
    void pumpFrames(int n)
    {
        for (int i = 0; i < n; ++i)
            pumpFrame();
    }
    // The user drags the list.
    void userScrollTo(double to)
    {
        // Taken as given, without the rounding of jumpTo, and not counted in `jumps`.
        offset = to;
        if (owner)
            owner->listScrolled();
    }

    bool isShown() const override { return shown; }
    const QList<TranscriptSegment> &segments() const override { return list; }
    std::optional<double> position() const override { return offset; }
    double extent() const override { return maxOffset; }
    // The offset changes before the owner is told, so it reads the new position from inside the
    // call. A jump to 120.6 lands on 121, and the target is not limited to maxOffset.
    void jumpTo(double to) override
    {
        ++jumps;
        offset = std::round(to); // the list moves in whole pixels
        if (owner)
            owner->listScrolled();
    }
    std::optional<double> viewportGlobalTop() const override { return viewportTop; }
    std::optional<double> viewportHeight() const override { return viewport; }
    std::optional<TranscriptItemBox> builtItem(int index) const override
    {
        auto it = boxes.find(index);
        return it == boxes.end() ? std::nullopt : std::optional<TranscriptItemBox>(it->second);
    }
    std::vector<int> builtIndices() const override
    {
        // Skips items whose box a test has since removed.
        std::vector<int> out;
        for (int i : madeOrder)
            if (boxes.count(i))
                out.push_back(i);
        return out;
    }
    std::optional<double> measuredHeight(int index) const override
    {
        auto it = heights.find(index);
        return it == heights.end() ? std::nullopt : std::optional<double>(it->second);
    }
    int measuredCount() const override { return int(heights.size()); }
    // Adds up the items measured so far, including those no longer built, and not the whole list.
    double totalMeasuredHeight() const override
    {
        double sum = 0;
        for (const auto &[i, h] : heights)
            sum += h;
        return sum;
    }
    std::optional<double> activeWordScrollTarget(int index) const override
    {
        auto it = activeTargets.find(index);
        return it == activeTargets.end() ? std::nullopt : std::optional<double>(it->second);
    }
    // The character offset is ignored: an item has one caret position, or none if the test set
    // none.
    std::optional<double> caretY(int index, int) const override
    {
        auto it = carets.find(index);
        return it == carets.end() ? std::nullopt : std::optional<double>(it->second);
    }
    void postFrame(std::function<void()> work) override { frames.push_back(std::move(work)); }
};

// Paragraphs of ten seconds each, one word per second.
inline QList<TranscriptSegment> tenSecondParagraphs(int count)
{
    // Word 3 of paragraph 2 runs from 23,000 to 23,900 ms with state index 23 and unit id 24. The
    // 100 ms after each word belong to no word, and unit ids start at 1.
    QList<TranscriptSegment> out;
    for (int i = 0; i < count; ++i) {
        TranscriptSegment s;
        s.index = i;
        s.startMs = i * 10'000;
        s.endMs = s.startMs + 10'000;
        QStringList texts;
        for (int w = 0; w < 10; ++w) {
            TranscriptWord word;
            word.text = QStringLiteral("w%1").arg(w);
            word.stateIndex = i * 10 + w;
            word.startMs = s.startMs + w * 1000;
            word.endMs = word.startMs + 900;
            word.unitId = UnitId(i * 10 + w + 1);
            s.words.append(word);
            texts << word.text;
        }
        // Single spaces between two-character words put word w at character offset 3 w, so "w3"
        // starts at 9.
        s.text = texts.join(QLatin1Char(' '));
        out.append(s);
    }
    return out;
}

} // namespace corvane::ui::testing
