#include "editor_ui/runtime/virtual_list.h"

#include "editor_ui/runtime/animation.h"
#include "editor_ui/runtime/frame_scheduler.h"
#include "editor_ui/runtime/motion_preference.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QCoreApplication>
#include <QScrollBar>

#include <algorithm>

namespace corvane::ui {

namespace {
constexpr std::chrono::milliseconds kScrollToRow{200};
// Time spent building deferred rows after one frame before waiting for the next.
constexpr qint64 kDeferredBuildBudgetNs = 4'000'000;
} // namespace

VirtualList::VirtualList(VirtualListConfig config, QWidget *parent, KitTime time)
    : QAbstractScrollArea(parent), m_time(time), m_scroll(std::make_unique<AnimatedValue>(time.clock, time.timers, 0))
{
    setObjectName(QStringLiteral("VirtualList"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    connect(m_scroll.get(), &AnimatedValue::valueChanged, this,
            [this](double value) { verticalScrollBar()->setValue(int(std::lround(value))); });
    setConfig(std::move(config));
}

VirtualList::~VirtualList() = default;

void VirtualList::setConfig(VirtualListConfig config)
{
    m_config = std::move(config);
    // The rows may be other rows now: measure again as they come into view.
    m_heights.assign(std::size_t(std::max(0, m_config.count)), -1);
    m_measuredSum = 0;
    m_measuredRows = 0;
    m_anchor = {};
    m_dirty = true;
    refresh();
}

void VirtualList::setRowCount(int count)
{
    count = std::max(0, count);
    for (int i = count; i < int(m_heights.size()); ++i)
        forgetHeight(i);
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (it->first >= count) {
            delete it->second.data();
            it = m_rows.erase(it);
        } else {
            ++it;
        }
    }
    std::erase_if(m_keepAlive, [count](int i) { return i >= count; });
    m_config.count = count;
    if (std::size_t(count) != m_heights.size()) {
        m_heights.resize(std::size_t(count), -1);
        m_dirty = true;
    }
    layoutRows();
    if (m_anchor.row >= count)
        m_anchor = {}; // renumbered past the rows there are: never placed
}

void VirtualList::forgetHeight(int index)
{
    if (!isMeasured(index))
        return;
    noteAnchor();
    m_measuredSum -= m_heights[std::size_t(index)];
    --m_measuredRows;
    m_heights[std::size_t(index)] = -1;
    m_dirty = true;
}

// A forgotten height counts with the estimate until the row is measured
// again, and leaves the mean the other unmeasured rows count with: the row at
// the top of the view is found before that, where it is drawn, so that the
// next layout keeps it there.
void VirtualList::noteAnchor()
{
    if (m_inLayout || m_heights.empty() || viewport()->height() <= 0)
        return;
    const int offset = verticalScrollBar()->value();
    if (m_anchor.row >= 0 && m_anchor.offset == offset)
        return; // noted already
    const int first = indexAt(offset);
    m_anchor = {first, offset - topOf(first), offset};
}

void VirtualList::renumberRows(const std::function<int(int)> &newIndex)
{
    renumberRows([&newIndex](int index, int) { return RowAtTop{newIndex(index)}; });
}

void VirtualList::renumberRows(const std::function<RowAtTop(int index, int shift)> &moved, const std::vector<int> &from)
{
    // A list out of sight has no row at the top; its heights move all the same.
    const bool shown = !m_inLayout && !m_heights.empty() && viewport()->height() > 0;
    const int offset = verticalScrollBar()->value();
    const auto [first, shift] = shown ? anchorAt(offset) : std::pair{-1, 0};
    if (shown) {
        RowAtTop row = moved(first, shift);
        if (row.index >= 0 && (row.index != first || row.shift))
            m_anchor = {row.index, shift, offset, std::move(row.shift)};
    }
    if (from.empty())
        return;
    const std::size_t n = m_heights.size();
    std::vector<int> heights(n, -1);
    for (std::size_t j = 0; j < std::min(n, from.size()); ++j)
        if (from[j] >= 0 && std::size_t(from[j]) < n)
            heights[j] = m_heights[std::size_t(from[j])];
    if (heights == m_heights)
        return;
    // The rows above the top one may take other heights: it keeps its place.
    if (shown && (m_anchor.row < 0 || m_anchor.offset != offset))
        m_anchor = {first, shift, offset};
    m_heights = std::move(heights);
    m_measuredSum = 0;
    m_measuredRows = 0;
    for (int h : m_heights)
        if (h >= 0) {
            m_measuredSum += h;
            ++m_measuredRows;
        }
    m_dirty = true;
}

std::pair<int, int> VirtualList::anchorAt(int offset) const
{
    if (m_anchor.row >= 0 && m_anchor.row < int(m_heights.size()) && m_anchor.offset == offset)
        return {m_anchor.row, m_anchor.shift};
    const int first = indexAt(offset);
    return {first, offset - topOf(first)};
}

void VirtualList::forgetHeights()
{
    if (m_measuredRows == 0)
        return;
    const int offset = verticalScrollBar()->value();
    const auto [first, firstShift] = anchorAt(offset);
    m_anchor = {};
    std::fill(m_heights.begin(), m_heights.end(), -1);
    m_measuredSum = 0;
    m_measuredRows = 0;
    m_dirty = true;
    for (const auto &[index, row] : m_rows)
        if (row)
            measure(index);
    updateScrollRange();
    // Above the first row (in the top padding) the shift is negative.
    const int anchored = topOf(first) + std::min(firstShift, std::max(0, heightOf(first) - 1));
    if (anchored != verticalScrollBar()->value())
        verticalScrollBar()->setValue(anchored);
    layoutRows();
}

void VirtualList::followWidth()
{
    if (m_measuredWidth < 0 || m_measuredWidth == rowWidth())
        return;
    forgetHeights();
}

void VirtualList::setKeepAlive(int index, bool keep)
{
    std::erase(m_keepAlive, index);
    if (keep)
        m_keepAlive.push_back(index);
    else
        layoutRows();
}

int VirtualList::estimatedHeight() const
{
    if (m_config.meanEstimate && m_measuredRows > 0)
        return int(std::lround(double(m_measuredSum) / m_measuredRows));
    return m_config.estimatedRowHeight;
}

void VirtualList::updateRows(VirtualListConfig config)
{
    if (config.count != m_config.count) {
        setConfig(std::move(config));
        return;
    }
    m_config = std::move(config);
    refresh();
}

void VirtualList::refresh()
{
    for (auto &[index, row] : m_rows)
        delete row.data();
    m_rows.clear();
    layoutRows(); // the heights stay, and with them the rows' places
}

void VirtualList::rebuildRow(int index)
{
    const auto it = m_rows.find(index);
    if (it == m_rows.end())
        return;
    delete it->second.data();
    m_rows.erase(it);
    layoutRows(); // builds it again where it was
}

void VirtualList::rebuildRows(const std::vector<int> &indices)
{
    for (int index : indices) {
        const auto it = m_rows.find(index);
        if (it == m_rows.end())
            continue;
        delete it->second.data();
        m_rows.erase(it);
    }
    layoutRows(); // the heights stay, and with them the rows' places
}

std::vector<int> VirtualList::builtRows() const
{
    std::vector<int> out;
    out.reserve(m_rows.size());
    for (const auto &[index, row] : m_rows)
        if (row)
            out.push_back(index);
    return out;
}

QWidget *VirtualList::rowWidget(int index) const
{
    const auto it = m_rows.find(index);
    return it == m_rows.end() ? nullptr : it->second.data();
}

bool VirtualList::isMeasured(int index) const
{
    return index >= 0 && index < int(m_heights.size()) && m_heights[std::size_t(index)] >= 0;
}

int VirtualList::measuredCount() const
{
    return int(std::count_if(m_heights.begin(), m_heights.end(), [](int h) { return h >= 0; }));
}

int VirtualList::heightOf(int index) const
{
    const int h = m_heights[std::size_t(index)];
    return h >= 0 ? h : estimatedHeight();
}

void VirtualList::rebuildOffsets()
{
    if (!m_dirty)
        return;
    m_tops.resize(m_heights.size());
    int y = m_config.padding.top();
    for (std::size_t i = 0; i < m_heights.size(); ++i) {
        m_tops[i] = y;
        y += heightOf(int(i)) + m_config.spacing;
    }
    m_dirty = false;
}

int VirtualList::topOf(int index) const
{
    const_cast<VirtualList *>(this)->rebuildOffsets();
    return m_tops[std::size_t(index)];
}

int VirtualList::contentHeight() const
{
    const int n = int(m_heights.size());
    if (n == 0)
        return m_config.padding.top() + m_config.padding.bottom();
    return topOf(n - 1) + heightOf(n - 1) + m_config.padding.bottom();
}

QRect VirtualList::rowRect(int index) const
{
    const int width = viewport()->width() - m_config.padding.left() - m_config.padding.right();
    return QRect(m_config.padding.left(), topOf(index), width, heightOf(index));
}

int VirtualList::indexAt(int y) const
{
    const_cast<VirtualList *>(this)->rebuildOffsets();
    const auto it = std::upper_bound(m_tops.begin(), m_tops.end(), y);
    return std::max(0, int(it - m_tops.begin()) - 1);
}

int VirtualList::rowWidth() const
{
    return std::max(1, viewport()->width() - m_config.padding.left() - m_config.padding.right());
}

int VirtualList::scrollOffset() const { return verticalScrollBar()->value(); }

int VirtualList::heightAt(const QWidget &row, int width)
{
    const int height = row.hasHeightForWidth() ? row.heightForWidth(width) : row.sizeHint().height();
    return std::max(0, height < 0 ? row.minimumHeight() : height);
}

void VirtualList::remeasure(int index)
{
    if (!isMeasured(index))
        return; // measured when it comes into view
    const QWidget *row = rowWidget(index);
    if (!row || m_measuredWidth != rowWidth() || heightAt(*row, rowWidth()) != m_heights[std::size_t(index)])
        forgetHeight(index);
}

void VirtualList::measure(int index, bool keep)
{
    if (isMeasured(index) || !m_config.buildRow)
        return;
    QWidget *row = rowWidget(index);
    std::unique_ptr<QWidget> temporary;
    if (!row) {
        temporary.reset(m_config.buildRow(index));
        row = temporary.get();
        if (row && keep) {
            // Built once: measured in place, then shown by layoutRows.
            row->hide();
            row->setParent(viewport());
            m_rows[index] = temporary.release();
        }
    }
    if (!row)
        return;
    const int width = rowWidth();
    m_measuredWidth = width;
    m_heights[std::size_t(index)] = heightAt(*row, width);
    m_measuredSum += m_heights[std::size_t(index)];
    ++m_measuredRows;
    m_dirty = true;
}

void VirtualList::updateScrollRange()
{
    QScrollBar *bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setSingleStep(20);
    bar->setRange(0, std::max(0, contentHeight() - viewport()->height()));
}

void VirtualList::layoutRows()
{
    if (m_inLayout)
        return;
    m_inLayout = true;
    const int n = int(m_heights.size());
    // Taken before the range below may move the bar.
    const int offsetBefore = verticalScrollBar()->value();
    // The scroll bar comes (or goes) first, from the estimated heights, so
    // that the rows are measured at the width they keep: a bar appearing
    // after them would narrow the rows and have them all measured again.
    // The area shows or hides its bar for a new range only in a later turn;
    // a layout request has it done now.
    if (n > 0) {
        const bool barShown = verticalScrollBar()->isVisibleTo(this);
        updateScrollRange();
        if (isVisible() && verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded
            && barShown != (verticalScrollBar()->maximum() > 0)) {
            QEvent request(QEvent::LayoutRequest);
            QCoreApplication::sendEvent(this, &request);
        }
    }
    const int viewHeight = viewport()->height();
    const int extent = std::max(0, m_config.cacheExtent);
    const bool defer = m_config.buildAfterFrame;
    // Measure what comes into range first, so the rows placed are the real
    // ones. The first row in view stays where it is on screen while rows
    // above it get their real heights (no jump). Deferring, only the rows in
    // view are measured now; the others wait for the frame to end.
    int offset = verticalScrollBar()->value();
    std::vector<int> wanted;
    bool pending = false;
    int first = -1;
    std::function<std::optional<int>(QWidget &)> refine;
    if (n > 0 && viewHeight > 0) {
        const bool noted = m_anchor.row >= 0 && m_anchor.row < n && m_anchor.offset == offsetBefore;
        // A row renumbered past the rows there are now waits for the count
        // to grow (rows came before it): the layout then places it.
        pending = m_anchor.row >= n && m_anchor.offset == offsetBefore;
        first = noted ? m_anchor.row : indexAt(offset);
        int firstShift = noted ? m_anchor.shift : offset - topOf(first);
        if (noted)
            refine = std::move(m_anchor.refine);
        if (!pending)
            m_anchor = {};
        if (noted)
            offset = topOf(first) + firstShift; // where the view is once the row is back in its place
        int index = indexAt(std::max(0, offset - extent));
        for (; index < n; ++index) {
            const bool inView = index >= first && topOf(index) < offset + viewHeight;
            if (!defer || inView || rowWidget(index))
                measure(index, true);
            if (index >= first && topOf(index) > offset + viewHeight + extent)
                break;
            wanted.push_back(index);
        }
        // A row at the top that lost lines keeps showing its end.
        if (noted)
            firstShift = std::min(firstShift, std::max(0, heightOf(first) + m_config.spacing - 1));
        const int anchored = topOf(first) + firstShift;
        if (anchored != verticalScrollBar()->value()) {
            updateScrollRange();
            verticalScrollBar()->setValue(anchored);
        }
        // Rows may have moved in or out of the extent after the anchoring.
        const int top = std::max(0, verticalScrollBar()->value() - extent);
        const int bottom = verticalScrollBar()->value() + viewHeight + extent;
        std::erase_if(wanted, [&](int i) { return topOf(i) + heightOf(i) < top || topOf(i) > bottom; });
    }
    for (int keep : m_keepAlive)
        if (keep < n && std::find(wanted.begin(), wanted.end(), keep) == wanted.end())
            wanted.push_back(keep);
    updateScrollRange();
    offset = verticalScrollBar()->value();
    if (pending)
        m_anchor.offset = offset; // the list moved itself, not the user
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (std::find(wanted.begin(), wanted.end(), it->first) == wanted.end()) {
            delete it->second.data();
            it = m_rows.erase(it);
        } else {
            ++it;
        }
    }
    m_deferred.clear();
    for (int index : wanted) {
        QWidget *row = rowWidget(index);
        const QRect box = rowRect(index).translated(0, -offset);
        if (!row) {
            if (defer && (box.bottom() < 0 || box.top() >= viewHeight)) {
                m_deferred.push_back(index);
                continue;
            }
            row = buildLiveRow(index);
            if (!row)
                continue;
        }
        row->setGeometry(box);
        row->show();
    }
    if (!m_deferred.empty() && !m_deferredQueued) {
        m_deferredQueued = true;
        FrameScheduler::instance().addPostFrameCallback([this] { buildDeferredRows(); }, this);
    }
    m_inLayout = false;
    // The row placed under its new index tells where in it the view begins
    // now that its content is laid out; the list scrolls there (and lays out
    // again) before anything is drawn.
    if (QWidget *row = refine ? rowWidget(first) : nullptr; row && row->isVisible()) {
        if (const std::optional<int> shift = refine(*row); shift && topOf(first) + *shift != offset)
            verticalScrollBar()->setValue(topOf(first) + *shift);
    }
}

QWidget *VirtualList::buildLiveRow(int index)
{
    QWidget *row = m_config.buildRow ? m_config.buildRow(index) : nullptr;
    if (!row)
        return nullptr;
    row->setParent(viewport());
    m_rows[index] = row;
    return row;
}

// After the frame: the rows of the extent still missing, nearest to the
// viewport first, until the budget is spent; the rest wait for the next
// frame. The first row in view keeps its place on screen while the rows built
// get their measured heights.
void VirtualList::buildDeferredRows()
{
    m_deferredQueued = false;
    if (m_deferred.empty() || m_inLayout || m_heights.empty())
        return;
    QElapsedTimer spent;
    spent.start();
    const int offset = verticalScrollBar()->value();
    const int viewHeight = viewport()->height();
    const auto [first, firstShift] = anchorAt(offset);
    const int middle = offset + viewHeight / 2;
    std::vector<int> order = m_deferred;
    std::stable_sort(order.begin(), order.end(), [this, middle](int a, int b) {
        return std::abs(topOf(a) - middle) < std::abs(topOf(b) - middle);
    });
    bool built = false;
    for (int index : order) {
        if (built && spent.nsecsElapsed() > kDeferredBuildBudgetNs)
            break;
        if (index >= int(m_heights.size()) || rowWidget(index))
            continue;
        if (!isMeasured(index)) {
            measure(index, true); // builds it, hidden, as the live row
        }
        if (!rowWidget(index) && !buildLiveRow(index))
            continue;
        rowWidget(index)->hide();
        built = true;
    }
    const int anchored = topOf(first) + firstShift;
    updateScrollRange();
    if (anchored != verticalScrollBar()->value())
        verticalScrollBar()->setValue(anchored); // lays the rows out
    layoutRows(); // places the rows built, queues what is left
}

void VirtualList::ensureVisible(int index, ScrollAlign align, bool animate)
{
    if (index < 0 || index >= int(m_heights.size()))
        return;
    measure(index);
    updateScrollRange();
    const QRect row = rowRect(index);
    const int viewHeight = viewport()->height();
    const int current = int(std::lround(m_scroll->isAnimating() ? m_scroll->target() : scrollOffset()));
    int target = current;
    if (row.top() < current || row.bottom() >= current + viewHeight)
        target = align == ScrollAlign::start ? row.top() : row.bottom() + 1 - viewHeight;
    target = std::clamp(target, 0, verticalScrollBar()->maximum());
    if (target == current)
        return;
    if (!animate || MotionPreference::reduceMotion()) {
        m_scroll->jumpTo(target);
        verticalScrollBar()->setValue(target);
        return;
    }
    m_scroll->jumpTo(scrollOffset());
    m_scroll->animateTo(target, kScrollToRow, Curve::easeOut);
}

bool VirtualList::isFullyVisible(int index) const
{
    const QRect row = rowRect(index);
    return row.top() >= scrollOffset() && row.bottom() < scrollOffset() + viewport()->height();
}

QSize VirtualList::sizeHint() const { return QSize(320, std::min(contentHeight(), 400)); }

void VirtualList::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    followWidth();
    layoutRows();
}

void VirtualList::scrollContentsBy(int, int) { layoutRows(); }

bool VirtualList::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Wheel)
        m_scroll->jumpTo(scrollOffset());
    if (event->type() == QEvent::Resize) {
        // A scroll bar came or went; during a layout, right after it.
        if (m_inLayout)
            QMetaObject::invokeMethod(this, [this] { followWidth(); }, Qt::QueuedConnection);
        else
            followWidth();
    }
    return QAbstractScrollArea::viewportEvent(event);
}

} // namespace corvane::ui
