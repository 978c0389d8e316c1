#pragma once

#include "editor_ui/ui_export.h"
#include "editor_ui/views/control_support.h"

#include <QAbstractScrollArea>
#include <QMargins>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace corvane::ui {

class AnimatedValue;

struct VirtualListConfig {
    int count = 0;
    // Builds the view of one row; called only for rows that come into view.
    std::function<QWidget *(int index)> buildRow{};
    int spacing = 0;
    QMargins padding{};
    int estimatedRowHeight = 40; // for rows not measured yet
    // Rows this far above and below the viewport are built too.
    int cacheExtent = 0;
    // Unmeasured rows count with the mean of the measured ones (the estimate
    // above only while none is measured).
    bool meanEstimate = false;
    // Rows entering the cache extent outside the viewport are built after the
    // frame instead of in it, nearest first, a few milliseconds' worth after
    // each frame; rows in view are always built at once.
    bool buildAfterFrame = false;
};

// Where a row should sit when scrolled into view.
enum class ScrollAlign { start, end };

// A vertical list in which only the rows in view exist as widgets. A row is
// measured when it is first built; rows never built count with an estimate.
class VirtualList : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit VirtualList(VirtualListConfig config = {}, QWidget *parent = nullptr, KitTime time = KitTime::system());
    ~VirtualList() override;

    const VirtualListConfig &config() const { return m_config; }
    // New rows: measured again as they come into view.
    void setConfig(VirtualListConfig config);
    // Rebuilds the rows in view (their look changed, not their size).
    void refresh();
    // Rebuilds one row if it is built (its look changed, not its size); the
    // other rows stay as they are.
    CORVANE_UI_EXPORT void rebuildRow(int index);
    // Rebuilds these rows where built, laying the list out once; the other
    // built rows keep their widgets.
    void rebuildRows(const std::vector<int> &indices);
    // The indices of the rows built now, in order.
    std::vector<int> builtRows() const;
    // The same rows with a new builder (a new selection): keeps what was measured.
    void updateRows(VirtualListConfig config);
    // More or fewer rows of the same list: rows that stay keep their widget
    // and their measured height.
    CORVANE_UI_EXPORT void setRowCount(int count);
    // The row is measured again when next laid out (its content changed).
    // Unless the list scrolls first, that layout keeps the row at the top of
    // the view where it is on screen, whatever the heights above it come to.
    void forgetHeight(int index);
    // The row's widget took new content in place: it is measured again now,
    // and a row that keeps its height keeps its place and every row's after
    // it; one whose height changed is measured again when next laid out, as
    // forgetHeight has it; so is a row not built.
    void remeasure(int index);
    // Rows before others came or went, and the rows are numbered anew from
    // now on: `newIndex` gives the row at the top of the view its new index
    // (-1: it went). Unless the list scrolls first, the next layout keeps
    // that row where it is on screen under its new index, as forgetHeight
    // has it; a row that went leaves the top to the index it had.
    void renumberRows(const std::function<int(int index)> &newIndex);
    // The row at the top of the view once rows are numbered anew.
    struct RowAtTop {
        int index = -1; // -1: it went
        // Asked once the row is placed under its new index: how far into it
        // the view begins (from the row's top), for a row whose content
        // moved within it; none keeps the shift it had.
        std::function<std::optional<int>(QWidget &row)> shift{};
    };
    // As above, `moved` told the row at the top and how far into it the view
    // begins (from the row's top). With `from`, the index each row had before
    // (-1: a row new there), the heights measured move with their rows; the
    // built rows stay under their indices.
    void renumberRows(const std::function<RowAtTop(int index, int shift)> &moved, const std::vector<int> &from = {});
    // Every row is measured again (the text's size changed): the rows built
    // now, the others as they come into view; the first row in view keeps
    // its place on screen. A change of the list's width does this itself.
    CORVANE_UI_EXPORT void forgetHeights();
    // A kept row stays built while it is out of range, until released.
    void setKeepAlive(int index, bool keep);
    int estimatedHeight() const;

    int liveRowCount() const { return int(m_rows.size()); }
    // Rows of the cache extent waiting to be built after the frame.
    int deferredRowCount() const { return int(m_deferred.size()); }
    CORVANE_UI_EXPORT QWidget *rowWidget(int index) const;
    bool isMeasured(int index) const;
    int measuredCount() const;
    // The row's box in list coordinates (from the top of the content).
    QRect rowRect(int index) const;
    int contentHeight() const;
    int scrollOffset() const;
    // Scrolls so the row is fully in view, lined up at the start or the end
    // when it has to move; over 200 ms, ease-out, unless motion is reduced.
    void ensureVisible(int index, ScrollAlign align, bool animate = true);
    // Whether the row lies fully inside the viewport at the scroll offset reached.
    bool isFullyVisible(int index) const;

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent *event) override;

private:
    void layoutRows();
    // The row at the top of the view and how far into it the view begins:
    // the one noted when heights changed since the last layout, while the
    // list has not scrolled since; otherwise the one at `offset` now.
    std::pair<int, int> anchorAt(int offset) const;
    // Notes the row at the top of the view before the first height changes.
    void noteAnchor();
    // With `keep`, a row built to be measured stays as the live row.
    void measure(int index, bool keep = false);
    static int heightAt(const QWidget &row, int width);
    int heightOf(int index) const;
    int topOf(int index) const;
    void rebuildOffsets();
    void updateScrollRange();
    int indexAt(int y) const;
    int rowWidth() const;
    // Heights measured at another width are measured again.
    void followWidth();
    QWidget *buildLiveRow(int index);
    void buildDeferredRows();

    VirtualListConfig m_config;
    KitTime m_time;
    std::vector<int> m_heights; // -1: not measured
    int m_measuredWidth = -1;   // the row width the heights were measured at
    std::vector<int> m_tops;    // top of each row, from the content's top
    std::map<int, QPointer<QWidget>> m_rows;
    std::unique_ptr<AnimatedValue> m_scroll;
    bool m_dirty = true;
    bool m_inLayout = false;
    long long m_measuredSum = 0;
    int m_measuredRows = 0;
    std::vector<int> m_keepAlive;
    std::vector<int> m_deferred; // rows to build after the frame
    bool m_deferredQueued = false;
    // The row at the top of the view, its shift into it and the scroll offset
    // they were noted at, from before heights were forgotten (row -1: none).
    struct Anchor {
        int row = -1;
        int shift = 0;
        int offset = 0;
        std::function<std::optional<int>(QWidget &row)> refine{}; // see RowAtTop
    };
    Anchor m_anchor;
};

} // namespace corvane::ui
