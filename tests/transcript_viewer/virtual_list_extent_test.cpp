#include "ui_test_util.h"

#include "editor_ui/runtime/virtual_list.h"

#include "fake_clock.h"

#include <QScrollBar>

#include <cmath>
#include <functional>
#include <map>

using namespace corvane::ui;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;

namespace {

// Rows of two heights, neither of them the first estimate.
int rowHeight(int index) { return index % 3 == 0 ? 140 : 60; }

class ExtentListTest : public UiTest {
protected:
    std::unique_ptr<VirtualList> makeList(int count, bool buildAfterFrame = false)
    {
        VirtualListConfig config;
        config.count = count;
        config.cacheExtent = 2500;
        config.meanEstimate = true;
        config.buildAfterFrame = buildAfterFrame;
        config.buildRow = [this](int index) {
            auto *row = new QWidget;
            row->setFixedHeight(rowHeight(index));
            ++built;
            QObject::connect(row, &QObject::destroyed, [this] { ++destroyed; });
            return row;
        };
        auto list = std::make_unique<VirtualList>(config, nullptr, KitTime{clock, timers});
        list->resize(400, 300);
        list->show();
        return list;
    }
    // Screen y of every live row.
    static std::map<int, int> screenTops(const VirtualList &list)
    {
        std::map<int, int> out;
        for (int i = 0; i < list.config().count; ++i)
            if (QWidget *row = list.rowWidget(i))
                out[i] = row->y();
        return out;
    }

    // One frame of the window: a repaint, then what runs after it.
    static void frame(VirtualList &list)
    {
        list.viewport()->update();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    FakeClock clock;
    FakeTimerFactory timers{clock};
    int built = 0;
    int destroyed = 0;
};

} // namespace

TEST_F(ExtentListTest, BuildsOnlyNearTheViewportAndKeepsAKeptRow)
{
    auto list = makeList(2000);
    // From the top: the viewport and 2,500 px below it.
    const int last = list->liveRowCount() - 1;
    ASSERT_NE(list->rowWidget(last), nullptr);
    EXPECT_EQ(list->rowWidget(last + 1), nullptr);
    EXPECT_LE(list->rowRect(last).top(), 300 + 2500);
    EXPECT_GE(list->rowRect(last).bottom(), 300 + 2500 - 1) << "the last built row reaches the extent's end";
    EXPECT_NE(list->rowWidget(0), nullptr);
    list->setKeepAlive(0, true);

    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
    const int offset = list->scrollOffset();
    for (int i = 1; i < 2000; ++i) {
        if (!list->rowWidget(i))
            continue;
        const QRect r = list->rowRect(i);
        EXPECT_GE(r.bottom(), offset - 2500 - 1) << i;
        EXPECT_LE(r.top(), offset + 300 + 2500 + 1) << i;
    }
    EXPECT_NE(list->rowWidget(0), nullptr) << "kept alive far out of range";
    EXPECT_GT(destroyed, 0) << "rows that left the range are gone";
    list->setKeepAlive(0, false);
    EXPECT_EQ(list->rowWidget(0), nullptr);

    // The estimate of rows never built is the mean of those measured.
    EXPECT_NEAR(list->estimatedHeight(), (140 + 60 + 60) / 3.0, 2);
}

TEST_F(ExtentListTest, ScrollingEndToEndNeverMovesTheContentByMoreThanTheStep)
{
    for (const bool afterFrame : {false, true}) {
        auto list = makeList(600, afterFrame);
        QScrollBar *bar = list->verticalScrollBar();
        // A jump into the middle, then up to the top and down to the end again
        // in steps: every row that stays on screen moves by exactly the step,
        // also while rows above get their real heights in place of the
        // estimate, in the step itself or after its frame.
        bar->setValue(bar->maximum() / 2);
        frame(*list);
        for (int direction : {-1, 1}) {
            for (int guard = 0; guard < 5000; ++guard) {
                const int before = bar->value();
                const std::map<int, int> tops = screenTops(*list);
                bar->setValue(before + direction * 37);
                if (bar->value() == before)
                    break;
                const int moved = direction * 37;
                const bool clamped = bar->value() == 0 || bar->value() == bar->maximum();
                const std::map<int, int> stepped = screenTops(*list);
                if (afterFrame)
                    frame(*list);
                if (clamped)
                    continue;
                for (const auto &[index, y] : screenTops(*list)) {
                    if (tops.contains(index) && y < 300 && y + rowHeight(index) > 0) {
                        ASSERT_EQ(y, tops.at(index) - moved)
                            << "row " << index << " at offset " << before << (afterFrame ? ", built after" : "");
                    }
                    if (stepped.contains(index)) {
                        ASSERT_EQ(y, stepped.at(index)) << "row " << index << " moved after the frame";
                    }
                }
            }
        }
        EXPECT_EQ(bar->value(), bar->maximum()) << afterFrame;
    }
}

TEST_F(ExtentListTest, RowsOutsideTheViewAreBuiltAfterTheFrameNearestFirst)
{
    auto list = makeList(2000, true);
    list->setConfig(list->config()); // anew, at its shown size
    // In the frame itself: only the rows in view.
    int last = list->liveRowCount() - 1;
    ASSERT_NE(list->rowWidget(last), nullptr);
    EXPECT_LT(list->rowRect(last).top(), 300);
    EXPECT_GT(list->deferredRowCount(), 0);

    // After the frames that follow: the extent, as when built at once.
    for (int guard = 0; guard < 100 && list->deferredRowCount() > 0; ++guard)
        frame(*list);
    EXPECT_EQ(list->deferredRowCount(), 0);
    last = list->liveRowCount() - 1;
    ASSERT_NE(list->rowWidget(last), nullptr);
    EXPECT_LE(list->rowRect(last).top(), 300 + 2500);
    EXPECT_GE(list->rowRect(last).bottom(), 300 + 2500 - 1);

    // A step down builds nothing in its frame when the rows it shows were
    // built ahead; the rows entering the extent follow after it.
    const int builtBefore = built;
    list->verticalScrollBar()->setValue(120);
    EXPECT_EQ(built, builtBefore);
    EXPECT_GT(list->deferredRowCount(), 0);
    frame(*list);
    EXPECT_GT(built, builtBefore);
}

namespace {

// A row that wraps like text: 20 px a line at `scale`, 600 px of it.
class WrappingRow final : public QWidget {
public:
    explicit WrappingRow(const double &scale) : m_scale(scale) {}
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        return int(20 * m_scale) * int(std::ceil(600 * m_scale / std::max(1, width)));
    }
    QSize sizeHint() const override { return {300, heightForWidth(300)}; }

private:
    const double &m_scale;
};

} // namespace

// Heights measured at one width or text size are wrong at another: the rows
// are measured again, the built ones at once, and the row at the top of the
// view stays where it was on screen.
TEST_F(ExtentListTest, ANewWidthOrTextSizeMeasuresTheRowsAgain)
{
    double scale = 1;
    VirtualListConfig config;
    config.count = 200;
    config.cacheExtent = 400;
    config.meanEstimate = true;
    config.padding = QMargins(0, 16, 0, 0);
    config.buildRow = [&scale](int) { return new WrappingRow(scale); };
    VirtualList list(config, nullptr, KitTime{clock, timers});
    list.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list.resize(300, 300);
    list.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(list.rowRect(0).height(), 40);
    list.verticalScrollBar()->setValue(list.rowRect(30).top() + 10); // 10 px into row 30
    QCoreApplication::processEvents();

    struct Step {
        const char *what;
        std::function<void()> change;
        int rowHeight; // of every row afterwards
    };
    const Step steps[] = {
        {"narrower", [&] { list.resize(150, 300); }, 80},
        {"wider", [&] { list.resize(600, 300); }, 20},
        {"larger text", [&] {
             scale = 2;
             list.refresh();
             list.forgetHeights();
         }, 80},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        const int firstTop = list.rowWidget(30)->y();
        step.change();
        QCoreApplication::processEvents();
        for (int i = 28; i < 36; ++i) {
            ASSERT_NE(list.rowWidget(i), nullptr) << i;
            EXPECT_EQ(list.rowRect(i).height(), step.rowHeight) << "row " << i;
            EXPECT_EQ(list.rowWidget(i)->height(), step.rowHeight) << "row " << i;
            EXPECT_EQ(list.rowRect(i + 1).top(), list.rowRect(i).bottom() + 1) << "rows " << i << " and " << i + 1;
        }
        EXPECT_EQ(list.rowWidget(30)->y(), firstTop) << "the row at the top stays put";
    }
    list.verticalScrollBar()->setValue(0);
    list.resize(300, 300);
    EXPECT_EQ(list.scrollOffset(), 0) << "at the top the padding stays in view";
}

TEST_F(ExtentListTest, ARowThatTakesNewContentInPlaceIsMeasuredAgainAtOnce)
{
    struct Case {
        const char *what;
        int row;
        int height; // the row's new height; its old one keeps every place
    };
    const Case cases[] = {
        {"the same height", 4, rowHeight(4)},
        {"taller", 4, rowHeight(4) + 37},
        {"shorter", 3, rowHeight(3) - 50},
        {"the same height, the row at the top", 0, rowHeight(0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto list = makeList(2000);
        std::vector<QRect> before;
        for (int i = 0; i < 40; ++i)
            before.push_back(list->rowRect(i));
        const int builtBefore = built;
        QWidget *row = list->rowWidget(c.row);
        ASSERT_NE(row, nullptr);
        row->setFixedHeight(c.height);
        list->remeasure(c.row);
        list->rebuildRows({}); // the list lays its rows out again, building none
        EXPECT_EQ(built, builtBefore) << "no row is built anew";
        EXPECT_EQ(list->rowWidget(c.row), row);
        EXPECT_EQ(list->rowRect(c.row).height(), c.height);
        EXPECT_EQ(row->geometry(), list->rowRect(c.row).translated(0, -list->scrollOffset()));
        // The measured rows around it (the others take the mean height).
        const int moved = c.height - rowHeight(c.row);
        for (int i = 0; i < 40 && list->isMeasured(i); ++i) {
            if (i == c.row)
                continue;
            EXPECT_EQ(list->rowRect(i), before[size_t(i)].translated(0, i > c.row ? moved : 0)) << "row " << i;
        }
    }
}

// Rows before the one at the top come or go, and every row from there on
// holds another row's content: the rows are numbered anew, the changed ones
// are measured again and the count follows. The row at the top stays where it
// is on screen under its new index, also when that index lies past the rows
// the list holds until the count grows. A top row that went itself leaves the
// top to the row that takes its index.
TEST_F(ExtentListTest, TheRowAtTheTopKeepsItsPlaceWhenRowsBeforeItComeOrGo)
{
    struct Case {
        const char *what;
        bool atTheEnd;  // scrolled to the end, else to the middle
        int at;         // where rows come or go, from the row at the top
        int change;     // rows that come (or, below 0, go)
        bool topGoes;   // the row at the top is among the rows that go
    };
    const Case cases[] = {
        {"the row just above gone", false, -1, -1, false},
        {"rows near the start come", false, 0, 3, false},
        {"rows come just above the end's top row", true, -2, 12, false},
        {"the row at the top gone", false, 0, -1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> ids(2000);
        for (int i = 0; i < int(ids.size()); ++i)
            ids[size_t(i)] = i;
        VirtualListConfig config;
        config.count = int(ids.size());
        config.cacheExtent = 600;
        config.meanEstimate = true;
        config.buildRow = [&ids](int index) {
            auto *row = new QWidget;
            row->setFixedHeight(rowHeight(ids[size_t(index)]));
            row->setProperty("id", ids[size_t(index)]);
            return row;
        };
        VirtualList list(config, nullptr, KitTime{clock, timers});
        list.resize(400, 300);
        list.show();
        QCoreApplication::processEvents();
        QScrollBar *bar = list.verticalScrollBar();
        bar->setValue(c.atTheEnd ? bar->maximum() : bar->maximum() / 2 + 17);
        QCoreApplication::processEvents();
        int top = -1;
        for (int i : list.builtRows())
            if (list.rowWidget(i)->geometry().contains(0, 0))
                top = i;
        ASSERT_GT(top, 10);
        const int topId = ids[size_t(top)];
        const int topY = list.rowWidget(top)->y();

        const std::vector<int> before = ids;
        const int from = c.change > 0 && !c.atTheEnd ? 5 : top + c.at;
        if (c.change > 0)
            ids.insert(ids.begin() + from, size_t(c.change), -1);
        else
            ids.erase(ids.begin() + from, ids.begin() + from - c.change);
        for (int &id : ids)
            if (id < 0)
                id = 5000 + int(&id - ids.data()); // new rows of their own heights
        list.renumberRows([&](int index) {
            const auto it = std::find(ids.begin(), ids.end(), before[size_t(index)]);
            return it == ids.end() ? -1 : int(it - ids.begin());
        });
        std::vector<int> rebuilt;
        for (int i = from; i < int(std::min(before.size(), ids.size())); ++i) {
            list.forgetHeight(i);
            if (list.rowWidget(i))
                rebuilt.push_back(i);
        }
        list.rebuildRows(rebuilt); // laid out with the rows there were
        list.setRowCount(int(ids.size()));
        QCoreApplication::processEvents();

        const int shown = c.topGoes ? top : int(std::find(ids.begin(), ids.end(), topId) - ids.begin());
        ASSERT_NE(list.rowWidget(shown), nullptr);
        if (!c.topGoes) {
            EXPECT_EQ(list.rowWidget(shown)->property("id").toInt(), topId);
        }
        if (c.atTheEnd) {
            ASSERT_GE(shown, int(before.size())) << "the row's index lies past the rows there were";
        }
        EXPECT_EQ(list.rowWidget(shown)->y(), topY);
    }
}

TEST_F(ExtentListTest, MeasuredHeightsMoveWithTheirRowsWhenRowsBeforeThemGo)
{
    // Row 1 goes: the rows after it keep the heights they were measured at
    // under their new indices, also while the list has no height to show.
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "shown" : "of no height");
        auto list = makeList(60);
        ASSERT_TRUE(list->isMeasured(30));
        if (!shown)
            list->resize(400, 0);
        std::vector<int> from(59);
        for (int j = 0; j < 59; ++j)
            from[size_t(j)] = j < 1 ? j : j + 1;
        std::vector<bool> measured;
        for (int i = 0; i < 60; ++i)
            measured.push_back(list->isMeasured(i));
        list->renumberRows([](int index, int) { return VirtualList::RowAtTop{index}; }, from);
        for (int j = 0; j < 59; ++j) {
            ASSERT_EQ(list->isMeasured(j), measured[size_t(from[size_t(j)])]) << j;
            if (list->isMeasured(j)) {
                EXPECT_EQ(list->rowRect(j).height(), rowHeight(from[size_t(j)])) << j;
            }
        }
    }
}
