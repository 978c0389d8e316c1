// A podcast card dragged in a real window at a scale of 2: the preview under
// the pointer is the card at half its width, as large as at a scale of 1, and
// made in device pixels.

#include "app_window_tree.h"
#include "ui_test_util.h"

#include "app/views/home/podcast_drag.h"
#include "editor_ui/runtime/theme_manager.h"

#include <QApplication>
#include <QDrag>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <QWindow>

using namespace corvane::ui;
using corvane::Recording;
using corvane::testing::AppWindowTree;

namespace {

// The scale is read when the application object is made, before any test runs.
const bool denseScreen = qputenv("QT_SCALE_FACTOR", "2");

class Card final : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), QColor(0x3C, 0x89, 0xE6)); }
};

TEST(DensePodcastDrag, ThePreviewIsHalfTheCardInLogicalPixels)
{
    ASSERT_TRUE(denseScreen);
    ASSERT_EQ(qApp->devicePixelRatio(), 2.0);
    ThemeManager theme(Brightness::light, BrandThemePalette::blue());
    QWidget *root = nullptr;
    auto window = AppWindowTree::build(theme, QSize(400, 300), &root);
    auto *card = new Card;
    card->setFixedSize(240, 80);
    root->layout()->addWidget(card);
    Recording podcast;
    podcast.id = QStringLiteral("r1");
    podcast.title = QStringLiteral("Morning show");
    corvane::PodcastDragSource::attach(card, podcast);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    // The drag runs its own loop: its preview is read there, and the drag
    // cancelled.
    QPixmap preview;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, card, [&] {
        if (auto *drag = card->findChild<QDrag *>(); drag && preview.isNull()) {
            preview = drag->pixmap();
            QDrag::cancel();
        }
    });
    watch.start(10);
    QWindow *handle = window->windowHandle();
    const QPoint at = card->mapTo(window.get(), QPoint(40, 40));
    QTest::mousePress(handle, Qt::LeftButton, {}, at);
    QTest::mouseMove(handle, at + QPoint(QApplication::startDragDistance() + 10, 0));
    QTest::mouseMove(handle, at + QPoint(QApplication::startDragDistance() + 20, 0));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, at + QPoint(QApplication::startDragDistance() + 20, 0));

    ASSERT_FALSE(preview.isNull());
    EXPECT_EQ(preview.devicePixelRatio(), 2.0);
    EXPECT_EQ(preview.deviceIndependentSize().width(), 120);
    EXPECT_EQ(preview.deviceIndependentSize().height(), 40);
}

} // namespace
