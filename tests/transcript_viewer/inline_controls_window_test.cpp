// The controls standing in the transcript's text (silence chips, breath
// markers) driven the way a user reaches them: input goes to the top-level
// window at window coordinates and Qt's own hit testing, mouse grab and
// cursor handling pick the widget. Runs on a real X server (xvfb, xcb).

#include "ui_test_util.h"

#include "viewer_window_test.h"

#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/selection/paragraph_text_view.h"
#include "editor_ui/selection/word_selectable_text.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/transcript/silence_chip.h"
#include "editor_ui/transcript/transcript_paragraph_item.h"
#include "editor_ui/transcript/transcript_viewer.h"
#include "editor_ui/transcript/transcript_viewer_scrolling.h"
#include "editor_ui/views/hover_tooltip.h"

#include "run_task.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTest>
#include <QToolTip>
#include <QWindow>

using namespace corvane::ui;
using corvane::testing::processEventsUntil;
using namespace std::chrono_literals;

namespace {

// The viewer over a session in memory, in a window of its own. Paragraph 0
// holds a 1.2 s silence (word 2) and a breath on word 4.
class InlineControlsWindowTest : public ViewerWindowTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first, then the session is filled before open() builds a
        // viewer over it. Word 2 becomes a silence of 1200 ms, which the chip labels "1.2s".
        ViewerWindowTest::SetUp();
        for (int i = 0; i < 3; ++i)
            delegate.segments.append(numberedParagraph(i, 6));
        TranscriptWord &silence = delegate.segments[0].words[2];
        silence.isSilence = true;
        silence.silenceDurationMs = 1200;
    }

    // Builds the host and the viewer, shows them and returns once the chip stands in the text. A
    // test may call it again for another brightness after dropping the viewer, the host and the
    // theme, as the loops below do.
    void open(Brightness brightness = Brightness::light)
    {
        makeHost(QSize(900, 500), brightness);
        // The host fills itself with the theme's surface colour, so grabbed images show the
        // controls on that colour and not on the default palette's.
        host->setAutoFillBackground(true);
        QPalette palette = host->palette();
        palette.setColor(QPalette::Window, AppColorsExt::forBrightness(brightness).surface0);
        host->setPalette(palette);
        TranscriptViewerConfig config;
        config.editingAllowed = true;
        // The viewer lives in the host's widget tree and goes with it, so `viewer` is a bare
        // pointer that must be cleared when the host is reset.
        viewer = new EditorTranscriptViewer(delegate, config, EditorStrings{}, nullptr, host.get());
        viewer->setGeometry(host->rect());
        viewer->scrolling().onAnnotationActivated = [this](const TranscriptAnnotationTarget &t) {
            activated.push_back(t);
        };
        // A fatal failure inside a helper returns from that helper alone. The macro passes it on,
        // so open() does not go on to drive a window that never appeared.
        ASSERT_NO_FATAL_FAILURE(showHost());
        // The chip is looked for again on each round, because the paragraph's controls may come up
        // only after some events have run.
        ASSERT_TRUE(processEventsUntil([&] { return chip() != nullptr && chip()->isVisible(); }, 5000ms));
        // Away from the text, so that the first move is an entry.
        QTest::mouseMove(window(), QPoint(host->width() - 5, host->height() - 5));
        settle();
    }

    // Hangs a breath marker on word 4 and waits until it is visible. It needs open() first, since
    // the annotation is handed to the viewer's scrolling part, and the word must have a unit id
    // because that is dereferenced.
    void addBreath()
    {
        TranscriptUnitAnnotation breath;
        const TranscriptWord &word = delegate.segments[0].words[4];
        breath.stateIndex = word.stateIndex;
        breath.unitId = *word.unitId;
        breath.key = QStringLiteral("breath-1");
        breath.markerBuilder = [](QWidget *parent) {
            auto *dot = new QWidget(parent);
            dot->setFixedSize(10, 10);
            return dot;
        };
        // An empty widget is enough here, as the test asks only whether a popover exists and not
        // what it holds.
        breath.popoverBuilder = [](QWidget *parent) { return new QWidget(parent); };
        viewer->scrolling().setAnnotations({breath}, std::nullopt);
        ASSERT_TRUE(processEventsUntil([&] { return marker() && marker()->isVisible(); }, 5000ms));
    }

    // Null until the host has a native window, so the helpers that send input can be used only
    // after open().
    QWindow *window() const { return host->windowHandle(); }
    WordSelectableText *paragraph0() const
    {
        TranscriptParagraphItem *item = viewer->item(0);
        return item ? item->selectableText() : nullptr;
    }
    // Looks the chip up afresh on each call, so a test holds no pointer to a chip that a rebuild
    // of the paragraph has replaced. Null before the viewer exists or while paragraph 0 has no
    // item.
    TranscriptSilenceMarker *chip() const
    {
        TranscriptParagraphItem *item = viewer ? viewer->item(0) : nullptr;
        return item ? item->findChild<TranscriptSilenceMarker *>() : nullptr;
    }
    // Finds the marker by its accessible name, because the builder returns a plain QWidget that no
    // type search could tell from the others.
    QWidget *marker() const
    {
        for (QWidget *w : host->findChildren<QWidget *>())
            if (w->accessibleName() == QStringLiteral("Right-click to review breath"))
                return w;
        return nullptr;
    }
    // The centre of `w` in window coordinates.
    QPoint centreOf(const QWidget *w) const { return w->mapTo(host.get(), w->rect().center()); }
    // Input sent to the window is handled by the event loop, so the loop must run for a moment
    // before a test looks at the result.
    static void settle() { QTest::qWait(20); }

    // Presses on the chip, drags it `dx` px sideways in steps and, unless
    // `release` is false, lets go.
    void dragChip(int dx, bool release = true)
    {
        // The start is taken once, before the press. Later moves are measured from this fixed
        // point, even if the chip's own centre shifts during the drag.
        const QPoint start = centreOf(chip());
        QTest::mouseMove(window(), start);
        settle();
        QTest::mousePress(window(), Qt::LeftButton, {}, start);
        settle();
        // The sign follows the direction and the size is 2 px, so a drag of 10 moves to 2, 4, 6, 8
        // and 10. An odd `dx` ends its moves one pixel short, and the release supplies the exact
        // end point.
        const int step = dx > 0 ? 2 : -2;
        for (int moved = step; std::abs(moved) <= std::abs(dx); moved += step) {
            QTest::mouseMove(window(), start + QPoint(moved, 0));
            QApplication::processEvents();
        }
        // Without the release the button stays down and the chip stays in its drag. The caller
        // then has to send the release itself.
        if (release) {
            QTest::mouseRelease(window(), Qt::LeftButton, {}, start + QPoint(dx, 0));
            settle();
        }
    }

    std::vector<TranscriptAnnotationTarget> activated;
};

TEST_F(InlineControlsWindowTest, AChipIsDraggedToANewLengthWithoutSelectingText)
{
    open();
    // The delegate is told about a silence by its state index and not by its place in the
    // paragraph, so that is the key to compare with.
    const qint64 silenceIndex = delegate.segments[0].words[2].stateIndex;
    dragChip(10, false); // 10 px right: 200 ms more
    EXPECT_TRUE(chip()->isDragging());
    EXPECT_EQ(chip()->label(), QStringLiteral("1.4s"));
    QTest::mouseRelease(window(), Qt::LeftButton, {}, centreOf(chip()) + QPoint(10, 0));
    settle();
    EXPECT_FALSE(chip()->isDragging());
    // Comparing the whole list also shows that the five moves led to a single request, with 1200 +
    // 200 = 1400 ms.
    EXPECT_EQ(delegate.silenceResizes, (std::vector<std::pair<qint64, int>>{{silenceIndex, 1400}}));
    EXPECT_EQ(chip()->label(), QStringLiteral("1.4s")) << "taken: the new length shows until the reload";
    // The press was the chip's: no text was selected on the way.
    EXPECT_TRUE(paragraph0()->selectedRanges().empty());
    EXPECT_FALSE(paragraph0()->isDragging());
}

TEST_F(InlineControlsWindowTest, ARefusedResizeShowsTheSessionsLengthAgain)
{
    open();
    // The delegate records the request but answers no, so the chip has to give up the length it
    // was showing.
    delegate.resizeAnswer = false;
    dragChip(10);
    ASSERT_EQ(delegate.silenceResizes.size(), 1u);
    // The chip may drop its pending length some time after the release, hence the wait. With
    // nothing pending, the label comes from the session's 1200 ms again.
    EXPECT_TRUE(processEventsUntil([&] { return !chip()->pendingDurationMs(); }, 2000ms));
    EXPECT_EQ(chip()->label(), QStringLiteral("1.2s"));
}

TEST_F(InlineControlsWindowTest, HoveringAChipShowsItsResizeCursorHighlightAndTooltip)
{
    open();
    QTest::mouseMove(window(), centreOf(chip()));
    settle();
    EXPECT_EQ(window()->cursor().shape(), Qt::SizeHorCursor);
    EXPECT_EQ(chip()->highlightColor(), AppColorsExt::forBrightness(Brightness::light).surface3);
    // The kit's bubble, not Qt's plain tooltip.
    const auto bubble = [&]() -> const KitTooltip * {
        // The bubble is found by its class name among the visible widgets of the host. That match
        // is what makes the static_cast below valid.
        for (QWidget *w : host->findChildren<QWidget *>())
            if (w->isVisible() && QByteArray(w->metaObject()->className()) == "corvane::ui::KitTooltip")
                return static_cast<const KitTooltip *>(w);
        return nullptr;
    };
    // The bubble need not come up at once, so the test gives the hover up to three seconds.
    ASSERT_TRUE(processEventsUntil([&] { return bubble() != nullptr; }, 3000ms));
    EXPECT_EQ(bubble()->content().text, QStringLiteral("1.2s silence"));
    EXPECT_FALSE(QToolTip::isVisible());

    // Over a word again: the text cursor, and the chip is plain.
    const QRect text = paragraph0()->textView().geometry();
    // A point 4 px inside the text's left edge lies on the first word, well before the chip at
    // word 2. The view's geometry is in paragraph coordinates, hence the mapping from the
    // paragraph.
    QTest::mouseMove(window(), paragraph0()->mapTo(host.get(), QPoint(text.left() + 4, text.center().y())));
    settle();
    EXPECT_EQ(window()->cursor().shape(), Qt::IBeamCursor);
    EXPECT_FALSE(chip()->highlightColor());
}

// The speaker's name sits over the words' left edge and its hover pill
// reaches 4 px past it: hovered, the pill is drawn whole, its outline as
// strong on the left as on the right, in light and dark.
TEST_F(InlineControlsWindowTest, HoveringASpeakersNameDrawsItsWholePill)
{
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        SCOPED_TRACE(brightness == Brightness::light ? "light" : "dark");
        // The window is built anew for each brightness, and a fatal failure in open() ends the
        // test here.
        ASSERT_NO_FATAL_FAILURE(open(brightness));
        TranscriptParagraphItem *item = viewer->item(0);
        SpeakerButton *button = item->speakerButton();
        // The name lines up with the words below it.
        EXPECT_EQ(button->mapTo(host.get(), QPoint(SpeakerButton::padding, 0)).x(),
                  item->selectableText()->mapTo(host.get(), QPoint(0, 0)).x());
        QTest::mouseMove(window(), button->mapTo(host.get(), QPoint(button->width() / 2, button->height() / 2)));
        ASSERT_TRUE(processEventsUntil([&] { return button->isHovered(); }, 2000ms));
        // The grab renders the host with its children, so whatever clips or covers the pill inside
        // the window shows in the image.
        const QImage shot = host->grab().toImage();
        // The two samples are the outermost pixels at half height, where the outline of a pill
        // runs straight up and down. The right one is matched with the border colour first, then
        // the left one with the right.
        const QPoint left = button->mapTo(host.get(), QPoint(0, button->height() / 2));
        const QPoint right = button->mapTo(host.get(), QPoint(button->width() - 1, button->height() / 2));
        const QColor border = AppColorsExt::forBrightness(brightness).border;
        EXPECT_EQ(shot.pixelColor(right).rgb(), border.rgb());
        EXPECT_EQ(shot.pixelColor(left).rgb(), shot.pixelColor(right).rgb());

        // The pointer is cleared before the host takes the viewer with it, and the theme goes
        // after the widgets. The wait of 0 ms lets queued events run before the next window is
        // made.
        viewer = nullptr;
        host.reset();
        theme.reset();
        QTest::qWait(0);
    }
}

TEST_F(InlineControlsWindowTest, ASecondaryClickOnAChipOpensTheParagraphsMenuOnTheSilence)
{
    open();
    QTest::mouseClick(window(), Qt::RightButton, {}, centreOf(chip()));
    ASSERT_TRUE(processEventsUntil([&] { return paragraph0()->isContextMenuOpen(); }, 3000ms));
    const WordSelectableTextConfig &config = paragraph0()->config();
    ASSERT_EQ(paragraph0()->selectedRanges().size(), 1u);
    // Word 2 is the silence, so its boundary range is the one the click must have selected before
    // the menu opened.
    EXPECT_EQ(paragraph0()->selectedRanges().front(), config.wordBoundaries.at(2)) << "the silence is selected";
}

TEST_F(InlineControlsWindowTest, ASecondaryClickOnABreathMarkerOpensItsReview)
{
    open();
    addBreath();
    QTest::mouseClick(window(), Qt::RightButton, {}, centreOf(marker()));
    // `activated` is filled by the callback that open() installs, so an entry here shows that the
    // click came through the viewer's own path.
    ASSERT_TRUE(processEventsUntil([&] { return !activated.empty(); }, 3000ms));
    EXPECT_EQ(activated.front().key, QStringLiteral("breath-1"));
    EXPECT_TRUE(processEventsUntil([&] { return viewer->scrolling().annotationPopover() != nullptr; }, 3000ms));
    EXPECT_FALSE(paragraph0()->isContextMenuOpen()) << "the marker's click is its own";
}

TEST_F(InlineControlsWindowTest, ScreenshotsOfAChipMidDrag)
{
    const QString dir = QStringLiteral(CORVANE_GRAB_DIR);
    // Creates missing parent directories too and does no harm when the directory is already there.
    QDir().mkpath(dir);
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        open(b);
        // The button is left down on purpose, since the picture is to show the chip during its
        // drag.
        dragChip(12, false);
        ASSERT_TRUE(chip()->isDragging());
        QTest::qWait(50);
        // A screen grab takes what is really displayed. Where the platform gives no image,
        // rendering the widget tree stands in for it.
        QImage shot = host->screen()->grabWindow(host->winId()).toImage();
        if (shot.isNull())
            shot = host->grab().toImage();
        const QString name = QStringLiteral("%1/chip_mid_drag_%2.png").arg(dir, b == Brightness::dark ? "dark" : "light");
        EXPECT_TRUE(shot.save(name)) << name.toStdString();
        // The chip and its neighbours, three times as large.
        const QRect around = QRect(centreOf(chip()), QSize()).adjusted(-90, -24, 90, 24);
        // The image counts device pixels and the widgets logical ones. A shot 1800 px wide of the
        // 900 px host gives a scale of 2, and the cut-out below is scaled by it before copying.
        const double scale = shot.width() / double(host->width());
        const QImage zoomed = shot.copy(QRect(around.topLeft() * scale, around.size() * scale))
                                  .scaled(around.size() * 3, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        const QString zoomName = QString(name).replace(QStringLiteral(".png"), QStringLiteral("_zoom.png"));
        EXPECT_TRUE(zoomed.save(zoomName)) << zoomName.toStdString();
        // Ends the drag while the chip still exists, so that neither a held button nor a mouse
        // grab is carried into the next pass.
        QTest::mouseRelease(window(), Qt::LeftButton, {}, centreOf(chip()));
        settle();
        viewer = nullptr;
        host.reset();
        theme.reset();
        QTest::qWait(0);
    }
}

} // namespace
