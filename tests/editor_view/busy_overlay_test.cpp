// The busy layer: while blocking, a click reaches only the pass-through
// view; the toast stays clickable above it.

#include "editor_ui/editor/editor_busy_overlay.h"
#include "fake_clock.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace corvane::testing {
namespace {

class BusyOverlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(600, 400);
        inner = new QWidget(&window);
        inner->setGeometry(0, 100, 600, 300);
        passThrough = new QPushButton(QStringLiteral("Cancel"), inner);
        passThrough->setGeometry(20, 20, 120, 40);
        other = new QPushButton(QStringLiteral("Other"), inner);
        other->setGeometry(300, 20, 120, 40);
        connect(passThrough);
        connect(other);
        overlay = new ui::EditorBusyOverlay(&window, ui::KitTime{clock, timers});
        window.show();
        QApplication::setActiveWindow(&window);
        QCoreApplication::processEvents();
    }
    void connect(QPushButton *b)
    {
        QObject::connect(b, &QPushButton::clicked, b, [this, b] { clicks << b->text(); });
    }
    // A click delivered as the window system would: the widget under the
    // point is looked up, masks included.
    void clickAt(QWidget *target)
    {
        const QPoint at = target->mapTo(&window, target->rect().center());
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
    }

    FakeClock clock;
    FakeTimerFactory timers{clock};
    QWidget window;
    QWidget *inner = nullptr;
    QPushButton *passThrough = nullptr;
    QPushButton *other = nullptr;
    ui::EditorBusyOverlay *overlay = nullptr;
    QStringList clicks;
};

TEST_F(BusyOverlayTest, OnlyThePassThroughViewTakesClicksWhileBlocking)
{
    overlay->setState({true, passThrough, std::nullopt});
    clickAt(passThrough);
    clickAt(other);
    EXPECT_EQ(clicks, QStringList{QStringLiteral("Cancel")});

    // The hole follows the view when it moves, and closes when it hides.
    clicks.clear();
    passThrough->move(200, 200);
    clickAt(passThrough);
    EXPECT_EQ(clicks, QStringList{QStringLiteral("Cancel")});
    passThrough->hide();
    EXPECT_TRUE(overlay->passThroughRect().isEmpty());
    clickAt(other);
    EXPECT_EQ(clicks.size(), 1);

    // Without a pass-through view every click is held back; once the layer
    // stops blocking, clicks work everywhere.
    passThrough->show();
    overlay->setState({true, nullptr, std::nullopt});
    clickAt(passThrough);
    EXPECT_EQ(clicks.size(), 1);
    overlay->setState({false, passThrough, std::nullopt});
    EXPECT_FALSE(overlay->isVisible());
    clickAt(other);
    EXPECT_EQ(clicks.last(), QStringLiteral("Other"));
}

TEST_F(BusyOverlayTest, TheToastSitsAboveTheBlockerAndAloneDoesNotBlock)
{
    int closed = 0;
    ui::VeskLoadingToastConfig toast;
    toast.message = QStringLiteral("Could not apply that change");
    toast.isError = true;
    toast.onClose = [&closed] { ++closed; };
    overlay->setState({false, nullptr, toast});
    ASSERT_TRUE(overlay->isVisible());
    ASSERT_NE(overlay->toast(), nullptr);
    EXPECT_EQ(overlay->toast()->geometry().top(), ui::EditorBusyOverlay::toastTop);
    // Only the toast takes input: the rest of the screen is untouched.
    EXPECT_EQ(overlay->inputRegion(), QRegion(overlay->toast()->geometry()));
    clickAt(other);
    EXPECT_EQ(clicks, QStringList{QStringLiteral("Other")});

    overlay->setState({true, passThrough, toast});
    EXPECT_TRUE(overlay->inputRegion().contains(overlay->toast()->geometry().center()));
    EXPECT_FALSE(overlay->inputRegion().contains(passThrough->mapTo(&window, passThrough->rect().center())));
}

} // namespace
} // namespace corvane::testing
