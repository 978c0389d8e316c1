// The window's second frame after its first, on a display of its own (xcb):
// held while the X server puts the first in place, then painted whole.

#include "host/services/first_frame_pacing.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <functional>

namespace corvane::testing {
namespace {

// Paints its text and reports each paint.
class PaintingLabel : public QWidget {
public:
    QString text = QStringLiteral("first");
    std::function<void()> painted;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).drawText(rect(), Qt::AlignCenter, text);
        if (painted)
            painted();
    }
};

TEST(FirstFramePacingWindowTest, ARepaintAskedForWhileTheFirstFrameIsPutInPlaceIsPaintedOnceTheServerAnswers)
{
    QWidget window;
    auto *label = new PaintingLabel;
    (new QVBoxLayout(&window))->addWidget(label);
    window.resize(300, 200);
    const host::FirstFramePacing pacing(window, std::chrono::seconds(10));

    int paints = 0;
    int paintsWhileHeld = 0;
    bool askedWhileHeld = false;
    label->painted = [&] {
        paintsWhileHeld += pacing.holding();
        if (++paints == 1)
            // After the first frame and the start of the hold, queued before.
            QTimer::singleShot(0, label, [&] {
                askedWhileHeld = pacing.holding();
                label->text = QStringLiteral("second");
                label->update();
            });
    };
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return paints >= 2; }, 5000)) << "the repaint asked for was lost";
    EXPECT_TRUE(askedWhileHeld);
    EXPECT_EQ(paintsWhileHeld, 0);
    EXPECT_TRUE(pacing.answered()) << "ended by its bound, not by the server's answer";
    EXPECT_FALSE(pacing.holding());

    // Past the first frame nothing is held.
    const int before = paints;
    label->update();
    EXPECT_TRUE(QTest::qWaitFor([&] { return paints > before; }, 2000));
}

} // namespace
} // namespace corvane::testing
