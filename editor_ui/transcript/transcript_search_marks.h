#pragma once

// The marks the transcript decides and its paragraphs paint: the matches of
// the transcript search with the one active match, the words changed by the
// last undo or redo with their fade, and the background of words that carry
// music.

#include "editor_ui/selection/text_range.h"
#include "editor_ui/transcript/transcript_models.h"
#include "editor_ui/views/control_support.h"
#include "editor_ui/runtime/frame_ticker.h"

#include <QColor>
#include <QList>
#include <QMap>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace corvane::ui {

// The active match: its paragraph and its position in that paragraph's list.
struct ActiveSearchLocation {
    int localIndex = 0;
    int segmentIndex = 0;
    bool operator==(const ActiveSearchLocation &) const = default;
};

struct TranscriptSearchMarks {
    // Paragraph index -> its matches in text order; only paragraphs with a match.
    QMap<int, QList<TextRange>> ranges;
    std::optional<ActiveSearchLocation> active;
};

// Every occurrence of the trimmed query, overlapping ones included, ignoring
// case; `activeMatch` counts over the whole transcript. A blank query marks
// nothing.
TranscriptSearchMarks computeTranscriptSearchMarks(const QList<TranscriptSegment> &segments, const QString &query,
                                                   int activeMatch);

// The first paragraph that differs between two loads (text, word count, or
// pending edits on one side only); past the end of either list, the last
// index of the new one. None when nothing differs.
std::optional<int> findChangedSegmentIndex(const QList<TranscriptSegment> &before,
                                           const QList<TranscriptSegment> &after);

// The characters of the new paragraph's words that are not in the common
// head and tail of the two; none when the new paragraph only lost words.
std::optional<TextRange> findChangedWordRange(const TranscriptSegment &before, const TranscriptSegment &after);

// One entry per word not pending deletion: `musicColor` for a word over
// music, none for the others; none at all when no such word carries music.
std::optional<QList<std::optional<QColor>>> wordBackgroundColors(const QList<TranscriptWord> &words,
                                                                 const QColor &musicColor);

// The fade of the words changed by an undo or a redo: held for 250 ms while
// the view scrolls to them, then 600 ms from 0 to 1 (redo) or from 1 to 0
// (undo), then cleared.
class TranscriptChangeHighlight : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds hold{250};
    static constexpr std::chrono::milliseconds fade{600};

    explicit TranscriptChangeHighlight(KitTime time, QObject *parent = nullptr);
    ~TranscriptChangeHighlight() override;

    // Runs `work` after the next frame.
    std::function<void(std::function<void()>)> postFrame{};
    std::function<bool()> isShown{};
    // After the frame: bring the changed words (or, with no range, the
    // paragraph's top) into view.
    std::function<void(int segmentIndex, std::optional<TextRange> range)> reveal{};
    // Every change of progress and the clearing.
    std::function<void()> onChanged{};

    // A load caused by an undo or a redo finished.
    void start(const QList<TranscriptSegment> &before, const QList<TranscriptSegment> &after, UndoRedoEventType event);

    std::optional<int> segmentIndex() const { return m_segmentIndex; }
    std::optional<UndoRedoEventType> event() const { return m_event; }
    std::optional<TextRange> range() const { return m_range; }
    // The progress paragraph `index` paints with: 1 for every other paragraph.
    double progressFor(int index) const;
    std::optional<TextRange> rangeFor(int index) const;

private:
    void tick();
    void clear();

    KitTime m_time;
    std::shared_ptr<int> m_run = std::make_shared<int>(0);
    std::optional<int> m_segmentIndex;
    std::optional<UndoRedoEventType> m_event;
    std::optional<TextRange> m_range;
    double m_value = 0;
    qint64 m_fadeStart = 0;
    std::unique_ptr<Timer> m_holdTimer;
    FrameTicker m_fadeTicker{[this] { tick(); }};
};

} // namespace corvane::ui
