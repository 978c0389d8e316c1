#include "ui_test_util.h"

#include "editor_ui/runtime/virtual_list.h"

#include "fake_clock.h"

#include <QScrollBar>

#include <map>

using namespace corvane::ui;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;

namespace {

// Rows of two heights, neither of them the first estimate.
int rowHeight(int index) { return index % 3 == 0 ? 140 : 60; }

class ExtentListTest : public UiTest {
protected:
    std::unique_ptr<VirtualList> makeList(int count)
    {
        VirtualListConfig config;
        config.count = count;
        config.cacheExtent = 2500;
        config.meanEstimate = true;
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
    auto list = makeList(600);
    QScrollBar *bar = list->verticalScrollBar();
    // A jump into the middle, then up to the top and down to the end again in
    // steps: every row that stays on screen moves by exactly the step, also
    // while rows above get their real heights in place of the estimate.
    bar->setValue(bar->maximum() / 2);
    for (int direction : {-1, 1}) {
        for (int guard = 0; guard < 5000; ++guard) {
            const int before = bar->value();
            const std::map<int, int> tops = screenTops(*list);
            bar->setValue(before + direction * 37);
            if (bar->value() == before)
                break;
            const int moved = direction * 37;
            const bool clamped = bar->value() == 0 || bar->value() == bar->maximum();
            if (clamped)
                continue;
            for (const auto &[index, y] : screenTops(*list)) {
                if (tops.contains(index) && y < 300 && y + rowHeight(index) > 0) {
                    ASSERT_EQ(y, tops.at(index) - moved) << "row " << index << " at offset " << before;
                }
            }
        }
    }
    EXPECT_EQ(bar->value(), bar->maximum());
}
