/*
 * Exercises the silence chip of a transcript, from its text formatting to its painted pixels. Most
 * tests build a chip in a paragraph or a plain window, drive it with synthetic mouse, key and
 * wheel events, and check which lengths it sends and what it shows. A length that is sent stays
 * pending on the chip until a failure answer or a new config replaces it. The counter popover is
 * opened through the opener that a resizable chip registers with its paragraph under its text
 * offset. The last tests compare the chip's painting with a reference and save images of both
 * themes.
 */
#include "ui_test_util.h"

#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/selection/word_selectable_text.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/tokens/corner_radii.h"
#include "editor_ui/transcript/silence_chip.h"

#include <QDir>
#include <QPainter>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <stdexcept>

using namespace corvane::ui;

namespace {

class SilenceChipTest : public UiTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first. The blue palette is then activated again for each fixture
        // test, so brand colours don't depend on which test ran before.
        UiTest::SetUp();
        BrandThemePalette::activate(BrandThemePalette::blue());
    }
};

// The label and the field text round differently near zero. 50 ms reads "<0.1s" on the chip but
// "0.1" in the field, and 0 ms alone gives "0.0s". The switch to whole seconds depends on the
// milliseconds and not on the rounded text: 9999 gives "10.0s" and 10000 gives "10s". Halves round
// up, so 1250 gives 1.3 and 12500 gives 13.
TEST(SilenceText, SecondsFieldAndParsing)
{
    const struct {
        int ms;
        const char *label;
        const char *field;
    } cases[] = {
        {0, "0.0s", "0.0"}, {1, "<0.1s", "0.0"}, {50, "<0.1s", "0.1"}, {1250, "1.3s", "1.3"},    {40, "<0.1s", "0.0"},  {99, "<0.1s", "0.1"},
        {100, "0.1s", "0.1"}, {800, "0.8s", "0.8"}, {9999, "10.0s", "10.0"}, {10000, "10s", "10"},
        {12500, "13s", "13"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(formatSilenceSeconds(c.ms), c.label) << c.ms;
        EXPECT_EQ(formatSilenceField(c.ms), c.field) << c.ms;
    }
    // Parsing accepts surrounding spaces and a missing digit on one side of the point, but not on
    // both. Half a millisecond rounds up, so "0.0005" gives 1. "6" parses to 6000 although the
    // counter rejects it: the range is checked by the popover's isValid and not here.
    const std::pair<const char *, std::optional<int>> parsed[] = {
        {"1.25", 1250}, {" 2 ", 2000}, {".5", 500}, {"3.", 3000}, {"0.0005", 1}, {"6", 6000},
        {"", std::nullopt}, {"1.2.3", std::nullopt}, {".", std::nullopt}, {"-1", std::nullopt},
    };
    for (const auto &[text, ms] : parsed)
        EXPECT_EQ(parseSilenceField(text), ms) << text;
}

// A chip inside a paragraph, recording what it sends. Each resize is
// answered by the test through `answer`.
struct ChipOwner {
    // The overlay host is installed on the window before any counter is opened in it. The window
    // owns the paragraph and the paragraph owns the chip through their Qt parents, so the raw
    // pointers below own nothing.
    explicit ChipOwner(bool resizable = true, int durationMs = 1000)
    {
        window.resize(500, 200);
        OverlayHost::install(&window);
        WordSelectableTextConfig pc;
        pc.segmentText = QStringLiteral("word then more");
        paragraph = new WordSelectableText(pc, &window);
        paragraph->setGeometry(0, 100, 500, 60);
        chip = new TranscriptSilenceMarker(config(durationMs, resizable), paragraph);
        chip->move(100, 10);
        chip->resize(60, 28);
        window.show();
    }
    TranscriptSilenceMarkerConfig config(int durationMs, bool resizable = true)
    {
        TranscriptSilenceMarkerConfig c;
        c.durationMs = durationMs;
        // Offset 5 is where "then" starts in "word then more". It is also the key under which the
        // tests ask the paragraph for this chip's opener.
        c.textOffset = 5;
        // A config without onResize is what makes a chip not resizable; there is no separate flag
        // for it.
        if (resizable)
            c.onResize = [this](int ms, SilenceResizeDone done) {
                sent << ms;
                // Only the newest callback is kept. A test that wants to answer an earlier resize
                // late must copy it out before the next one is sent.
                answer = std::move(done);
            };
        return c;
    }
    // Presses at the chip's centre, moves dx pixels sideways and releases there. One pixel is
    // worth 20 ms, so drag(10) on a 1000 ms chip asks for 1200 ms.
    void drag(int dx)
    {
        const QPoint start = chip->rect().center();
        QTest::mousePress(chip, Qt::LeftButton, {}, start);
        // The move event is built by hand so that it reports the left button as held while naming
        // no button of its own, which is the form a move has during a drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(dx, 0)), chip->mapToGlobal(QPointF(start + QPoint(dx, 0))),
                         Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(chip, &move);
        QTest::mouseRelease(chip, Qt::LeftButton, {}, start + QPoint(dx, 0));
    }
    QWidget window;
    WordSelectableText *paragraph = nullptr;
    TranscriptSilenceMarker *chip = nullptr;
    QList<int> sent;
    SilenceResizeDone answer;
};

// The dragged length is first limited to 0 to 5000 ms and then compared with the starting length.
// From 1000 ms, 3 px gives 1060, a change of 60 ms, which is sent. From 20 ms, -5 px would give
// -80, which is limited to 0; that is a change of only 20 ms, so nothing is sent.
TEST_F(SilenceChipTest, DragSendsOnlyChangesOfFiftyMsWithinRange)
{
    const struct {
        int startMs;
        int dx;
        std::optional<int> sent; // none: nothing sent, the original shows again
    } cases[] = {
        {1000, 3, 1060}, {1000, -3, 940}, {1000, 2, std::nullopt}, // 40 ms
        {1000, -1000, 0}, {1000, 1000, 5000}, {5000, 10, std::nullopt}, // stays at the top
        {20, -5, std::nullopt},                                          // 20 -> 0 is only 20 ms
    };
    for (const auto &c : cases) {
        // A new owner for each case keeps a pending length or a sent value from leaking into the
        // next one.
        ChipOwner o(true, c.startMs);
        o.drag(c.dx);
        EXPECT_FALSE(o.chip->isDragging());
        if (c.sent) {
            EXPECT_EQ(o.sent, QList<int>{*c.sent}) << c.dx;
            // No answer has been given at this point, so the chip shows the length it sent while
            // it waits.
            EXPECT_EQ(o.chip->displayedDurationMs(), *c.sent);
        } else {
            EXPECT_TRUE(o.sent.isEmpty()) << c.dx;
            EXPECT_EQ(o.chip->pendingDurationMs(), std::nullopt);
            EXPECT_EQ(o.chip->label(), formatSilenceSeconds(c.startMs));
        }
    }
}

TEST_F(SilenceChipTest, PendingLengthAfterTheAnswerAndTheNextReload)
{
    ChipOwner o;
    o.drag(10); // 1200 ms
    ASSERT_EQ(o.sent, QList<int>{1200});
    EXPECT_EQ(o.chip->label(), "1.2s");
    // A failure shows the session's length again.
    o.answer(false);
    EXPECT_EQ(o.chip->label(), "1.0s");

    // Success keeps the new length until the next reload; a reload that
    // still reports the old length (the session did not apply it) clears it.
    o.drag(10);
    o.answer(true);
    EXPECT_EQ(o.chip->label(), "1.2s");
    // The reload carries the old 1000 ms. Any new config ends the pending state, even one that
    // doesn't match the length that was sent.
    o.chip->setConfig(o.config(1000));
    EXPECT_EQ(o.chip->pendingDurationMs(), std::nullopt);
    EXPECT_EQ(o.chip->label(), "1.0s");

    // A late failure of a resize the reload already replaced changes nothing.
    o.drag(-10); // 800 ms
    // The copy is needed because the drag below overwrites o.answer with its own callback.
    SilenceResizeDone late = o.answer;
    o.chip->setConfig(o.config(800));
    o.drag(5); // 900 ms
    // The 800 ms resize ended with the reload, and 900 ms is now pending (800 + 5 px * 20 ms). An
    // answer must therefore act only on the resize it belongs to, or this one would wipe out the
    // 900.
    late(false);
    EXPECT_EQ(o.chip->label(), "0.9s");
}

TEST_F(SilenceChipTest, NotResizableChipsStayStill)
{
    ChipOwner o(false);
    o.drag(10);
    EXPECT_TRUE(o.sent.isEmpty());
    EXPECT_EQ(o.chip->tooltipText(), QString());
    EXPECT_EQ(o.chip->cursor().shape(), Qt::ArrowCursor);
    // Without a resize callback no opener is registered, so the scope returns an empty function
    // for this offset.
    EXPECT_FALSE(o.paragraph->silenceAdjustScope().opener(5));
    EXPECT_FALSE(o.chip->highlightColor());

    // Played: the brand band.
    auto played = o.config(1000, false);
    // The highlight depends on isPlayed alone here: the chip still can't be resized, yet it gets
    // the band.
    played.isPlayed = true;
    o.chip->setConfig(played);
    EXPECT_EQ(o.chip->highlightColor(), AppColorsExt::dark().brandPrimary());

    // Becoming resizable registers the opener, and secondary clicks ask for
    // the menu.
    o.chip->setConfig(o.config(1000));
    EXPECT_TRUE(o.paragraph->silenceAdjustScope().opener(5));
    EXPECT_EQ(o.chip->tooltipText(), "1.0s silence");
    QList<QPointF> menus;
    QObject::connect(o.chip, &TranscriptSilenceMarker::contextMenuRequested,
                     [&](QPointF p) { menus << p; });
    QTest::mouseClick(o.chip, Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(menus.size(), 1);
    // Destroying the chip must also remove its opener, otherwise the paragraph would keep a
    // function that reaches into a deleted widget.
    delete o.chip;
    EXPECT_FALSE(o.paragraph->silenceAdjustScope().opener(5));
}

TEST_F(SilenceChipTest, CounterCommitsCancelsAndValidates)
{
    ChipOwner o;
    // Opens the counter the way the paragraph does, through the registered opener. The check
    // inside is an EXPECT because ASSERT macros return void and can't be used in a lambda that
    // returns a value.
    auto open = [&] {
        o.paragraph->silenceAdjustScope().opener(5)();
        EXPECT_TRUE(o.chip->isCounterOpen());
        return o.chip->counter();
    };
    SilenceCounterPopover *counter = open();
    ASSERT_TRUE(counter);
    EXPECT_EQ(counter->field()->text(), "1.0");
    // The whole text is selected on opening, so typing replaces the old length instead of adding
    // to it.
    EXPECT_EQ(counter->field()->selectedText(), "1.0");
    EXPECT_EQ(o.chip->tooltipText(), QString()); // no tooltip while open

    // The popover stands 8 px above the chip, centred.
    const QRect pill(counter->mapTo(&o.window, QPoint(0, 0)), counter->size());
    const QPoint chipTop = o.chip->mapTo(&o.window, QPoint(o.chip->width() / 2, 0));
    // QRect::bottom() is the last row inside the rectangle, so 1 is added to get the edge from
    // which the 8 px gap is measured. The centre check below allows 1 px for integer halves.
    EXPECT_EQ(pill.bottom() + 1, chipTop.y() - 8);
    EXPECT_LE(std::abs(pill.center().x() - chipTop.x()), 1);

    // Typing 1.25 and Enter sends 1250; a later tap outside commits nothing more.
    counter->field()->setFocus();
    counter->field()->selectAll();
    QTest::keyClicks(counter->field(), "1.25");
    QTest::keyClick(counter->field(), Qt::Key_Return);
    // The counter has already closed on Return. Committing again must not send a second time, and
    // the popover object must outlive its own closing for this call to be valid.
    counter->commit();
    EXPECT_EQ(o.sent, QList<int>{1250});
    EXPECT_FALSE(o.chip->isCounterOpen());
    EXPECT_EQ(o.chip->label(), "1.3s");
    o.answer(true);

    // 6 s is invalid: red frame, committing closes without a change.
    o.chip->setConfig(o.config(1250));
    counter = open();
    counter->field()->setText("6");
    EXPECT_FALSE(counter->isValid());
    EXPECT_EQ(counter->frameColor(), QColor(0xB7, 0x35, 0x3A));
    // The click lands in the corner of the topmost overlay entry's widget, which stands for a tap
    // outside the counter. Such a tap commits, but 6 s is out of range, so the counter only
    // closes.
    QTest::mouseClick(OverlayHost::of(&o.window)->entries().back()->widget(), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_FALSE(o.chip->isCounterOpen());
    EXPECT_EQ(o.sent.size(), 1);

    // Escape discards a typed value; a tap outside commits one.
    counter = open();
    counter->field()->setText("2");
    QTest::keyClick(counter->field(), Qt::Key_Escape);
    EXPECT_FALSE(o.chip->isCounterOpen());
    EXPECT_EQ(o.sent.size(), 1);
    counter = open();
    counter->field()->setText("2");
    QTest::mouseClick(OverlayHost::of(&o.window)->entries().back()->widget(), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(o.sent, (QList<int>{1250, 2000}));
    // Committing the length the chip already has sends nothing.
    o.chip->setConfig(o.config(2000));
    counter = open();
    // Key_Enter is the keypad key and must commit like Key_Return above. The field still holds
    // 2.0, which equals the configured 2000 ms, so the count stays at 2.
    QTest::keyClick(counter->field(), Qt::Key_Enter);
    EXPECT_EQ(o.sent.size(), 2);
}

// Visible and open are separate states: the counter may be hidden while its chip can't be seen,
// but it stays open and comes back in the right place. No events are processed between a scroll or
// move and the checks, so the counter has to follow at once.
TEST_F(SilenceChipTest, TheCounterFollowsItsChipAndHidesWhileTheChipIsScrolledAway)
{
    QWidget window;
    window.resize(400, 300);
    OverlayHost::install(&window);
    auto *scroll = new QScrollArea(&window);
    scroll->setGeometry(0, 100, 400, 150);
    auto *content = new QWidget;
    content->resize(380, 1000);
    WordSelectableTextConfig pc;
    pc.segmentText = QStringLiteral("word then more");
    auto *paragraph = new WordSelectableText(pc, content);
    paragraph->setGeometry(0, 40, 380, 60);
    TranscriptSilenceMarkerConfig c;
    c.durationMs = 1000;
    c.textOffset = 5;
    // The callback does nothing, but it must be set: it makes the chip resizable and so registers
    // the opener used below.
    c.onResize = [](int, SilenceResizeDone) {};
    auto *chip = new TranscriptSilenceMarker(c, paragraph);
    chip->setGeometry(100, 10, 40, 26);
    scroll->setWidget(content);
    window.show();
    paragraph->silenceAdjustScope().opener(5)();
    SilenceCounterPopover *counter = chip->counter();
    ASSERT_TRUE(counter);
    const auto gapAboveChip = [&] {
        const QRect pill(counter->mapTo(&window, QPoint(0, 0)), counter->size());
        const QPoint chipTop = chip->mapTo(&window, QPoint(chip->width() / 2, 0));
        EXPECT_LE(std::abs(pill.center().x() - chipTop.x()), 1);
        return chipTop.y() - (pill.bottom() + 1);
    };
    EXPECT_EQ(gapAboveChip(), 8);
    EXPECT_TRUE(counter->isVisible());

    // The chip's top lies at 40 + 10 = 50 in the content, so scrolling by 30 leaves it at 20 in
    // the viewport. Scrolling by 400 puts it far above the top.
    scroll->verticalScrollBar()->setValue(30); // the chip moves up 30 px, still shown
    EXPECT_EQ(gapAboveChip(), 8);
    EXPECT_TRUE(counter->isVisible());
    scroll->verticalScrollBar()->setValue(400); // out of the viewport
    EXPECT_FALSE(chip->isOnScreen());
    EXPECT_FALSE(counter->isVisible());
    scroll->verticalScrollBar()->setValue(0);
    EXPECT_TRUE(counter->isVisible());
    EXPECT_EQ(gapAboveChip(), 8);

    // The paragraph laying its text out again moves the chip: the counter goes with it.
    chip->move(160, 20);
    EXPECT_EQ(gapAboveChip(), 8);
    // Hiding the paragraph hides the chip only through its parent, and the counter must react to
    // that as well.
    paragraph->hide();
    EXPECT_FALSE(counter->isVisible());
    paragraph->show();
    EXPECT_TRUE(counter->isVisible());
    EXPECT_TRUE(chip->isCounterOpen());
}

TEST_F(SilenceChipTest, CounterSteps)
{
    // 4900 ms is one 100 ms step below the 5000 ms limit, so a single Up reaches the top and
    // disables the plus button.
    ChipOwner o(true, 4900);
    o.paragraph->silenceAdjustScope().opener(5)();
    SilenceCounterPopover *counter = o.chip->counter();
    ASSERT_TRUE(counter);
    EXPECT_TRUE(counter->plusEnabled());
    QTest::keyClick(counter->field(), Qt::Key_Up);
    EXPECT_EQ(counter->field()->text(), "5.0");
    EXPECT_FALSE(counter->plusEnabled());
    // Position 3 is the end of "5.0": a step rewrites the text and leaves the cursor behind it.
    EXPECT_EQ(counter->field()->cursorPosition(), 3);
    QTest::keyClick(counter->field(), Qt::Key_Down);
    QTest::keyClick(counter->field(), Qt::Key_Down);
    EXPECT_EQ(counter->field()->text(), "4.8");
    // An empty text leaves both buttons enabled and steps from the initial length.
    counter->field()->clear();
    EXPECT_TRUE(counter->minusEnabled());
    EXPECT_TRUE(counter->plusEnabled());
    QTest::mouseClick(counter->minusButton(), Qt::LeftButton);
    EXPECT_EQ(counter->field()->text(), "4.8"); // 4900 - 100
    // An angle delta of 120 is one wheel notch, which counts as one step up: 4800 + 100. The event
    // goes to the popover itself and not to its field.
    QWheelEvent up(QPointF(5, 5), counter->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton, {},
                   Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(counter, &up);
    EXPECT_EQ(counter->field()->text(), "4.9");
    counter->field()->setText("0");
    EXPECT_FALSE(counter->minusEnabled());
    // A click on the disabled button changes nothing, not even the spelling: "0" isn't rewritten
    // as "0.0".
    QTest::mouseClick(counter->minusButton(), Qt::LeftButton);
    EXPECT_EQ(counter->field()->text(), "0");
}

TEST_F(SilenceChipTest, BuiltFromTheParagraphsRequest)
{
    QWidget parent;
    QList<int> sent;
    std::optional<bool> sessionAnswer; // none: the resize throws
    SilenceChipRequest request;
    request.durationMs = 700;
    request.key = 12;
    request.played = true;
    // The co_return makes this lambda a coroutine, so the exception is stored in the task and
    // comes out when the chip awaits it, not when the callback is called.
    request.onResize = [&sent, &sessionAnswer](int ms) -> QCoro::Task<bool> {
        sent << ms;
        if (!sessionAnswer)
            throw std::runtime_error("engine gone");
        co_return *sessionAnswer;
    };
    auto *chip = qobject_cast<TranscriptSilenceMarker *>(makeTranscriptSilenceChip(request, &parent));
    ASSERT_TRUE(chip);
    EXPECT_EQ(chip->config().textOffset, 12);
    EXPECT_TRUE(chip->config().isPlayed);
    EXPECT_EQ(chip->label(), "0.7s");
    ASSERT_TRUE(chip->isResizable());
    // The chip hears what the session made of the resize: taken, refused, or failed.
    for (const std::optional<bool> answer : {std::optional<bool>(true), std::optional<bool>(false), std::optional<bool>()}) {
        sessionAnswer = answer;
        std::optional<bool> reported;
        // The request's coroutine never suspends and a QCoro::Task starts at once, so the answer
        // has arrived when this call returns.
        chip->config().onResize(900, [&reported](bool ok) { reported = ok; });
        // An empty optional doesn't equal false, so this also fails if the chip never reports
        // back. A resize that throws must be reported as false.
        EXPECT_EQ(reported, answer.value_or(false));
    }
    EXPECT_EQ(sent, (QList<int>{900, 900, 900}));

    // A reload's request shown on the chip built before: the new length, the
    // new resize; whatever else is no such chip.
    QList<int> sentAfter;
    SilenceChipRequest reloaded = request;
    reloaded.durationMs = 1100;
    reloaded.played = false;
    reloaded.onResize = [&sentAfter](int ms) -> QCoro::Task<bool> {
        sentAfter << ms;
        co_return true;
    };
    ASSERT_TRUE(updateTranscriptSilenceChip(reloaded, chip));
    EXPECT_EQ(chip->label(), "1.1s");
    EXPECT_FALSE(chip->config().isPlayed);
    chip->config().onResize(1300, [](bool) {});
    EXPECT_EQ(sentAfter, QList<int>{1300});
    // The count is still 3, which shows that the first request's callback was replaced and not
    // called alongside the new one.
    EXPECT_EQ(sent.size(), 3);
    // The same request again changes nothing shown and still hands on its resize.
    reloaded.onResize = [&sentAfter](int ms) -> QCoro::Task<bool> {
        // The negated value tells this callback from the previous one. An update that finds the
        // same length and played state must still take over the new callback.
        sentAfter << -ms;
        co_return true;
    };
    ASSERT_TRUE(updateTranscriptSilenceChip(reloaded, chip));
    chip->config().onResize(1300, [](bool) {});
    EXPECT_EQ(sentAfter, (QList<int>{1300, -1300}));
    QWidget other(&parent);
    EXPECT_FALSE(updateTranscriptSilenceChip(reloaded, &other));
    request.onResize = nullptr;
    auto *still = qobject_cast<TranscriptSilenceMarker *>(makeTranscriptSilenceChip(request, &parent));
    ASSERT_TRUE(still);
    EXPECT_FALSE(still->isResizable());
}

// The label painted as the text drawn in the chip's box, centred both ways,
// would be: pixel for pixel, in each look and for labels of each width.
TEST_F(SilenceChipTest, TheLabelPaintsAsTheTextCentredInItsBox)
{
    for (const bool played : {false, true})
        for (const int ms : {40, 800, 2400, 12500}) {
            QWidget page;
            TranscriptSilenceMarkerConfig c;
            c.durationMs = ms;
            c.isPlayed = played;
            auto *chip = new TranscriptSilenceMarker(c, &page);
            // The remainder adds 0 to 2 px, for example 2 for 800 ms and 0 for 2400 ms, so the
            // centring is also tested with space to spare around the label.
            chip->resize(chip->sizeHint().width() + ms % 3, 27);
            QImage painted(chip->size(), QImage::Format_ARGB32_Premultiplied);
            for (int paint = 0; paint < 2; ++paint) { // laid out, then as kept
                painted.fill(Qt::white);
                // DrawChildren leaves out the widget's window background, so the chip is painted
                // straight onto the white fill. The image is cleared before each pass, and only
                // the second pass is compared below.
                chip->render(&painted, QPoint(), QRegion(), QWidget::DrawChildren);
            }

            QImage expected(chip->size(), QImage::Format_ARGB32_Premultiplied);
            expected.fill(Qt::white);
            {
                const AppColorsExt set = AppColorsContext::colors(chip);
                QPainter p(&expected);
                p.setRenderHint(QPainter::Antialiasing);
                const std::optional<QColor> highlight = chip->highlightColor();
                if (highlight) {
                    const double h = 25.6; // the chip's hover band
                    p.setPen(Qt::NoPen);
                    p.setBrush(*highlight);
                    p.drawRoundedRect(QRectF(0, (chip->height() - h) / 2, chip->width(), h), corner::xs, corner::xs);
                }
                p.setOpacity(highlight ? 1.0 : 0.5);
                p.setFont(chip->font());
                const QFontMetricsF metrics(chip->font());
                // The centred block is the text line plus 2 px: a 1 px gap and the 1 px line under
                // the text. That is why the text sits slightly above the middle of the chip.
                const double top = (chip->height() - (metrics.height() + 2)) / 2;
                p.setPen(set.textStrong);
                p.drawText(QRectF(4, top, chip->width() - 8, metrics.height()), Qt::AlignHCenter | Qt::AlignVCenter,
                           chip->label());
                // The line's corner is rounded to whole pixels, so antialiasing can't smear it
                // over two rows. At a width of 41, (41 - 16) / 2 = 12.5 becomes 13.
                p.fillRect(QRectF(std::round((chip->width() - 16) / 2.0), std::round(top + metrics.height() + 1), 16, 1),
                           set.textStrong);
            }
            QImage blank(chip->size(), QImage::Format_ARGB32_Premultiplied);
            blank.fill(Qt::white);
            ASSERT_NE(painted, blank) << ms; // something was drawn
            EXPECT_EQ(painted, expected) << ms << (played ? " played" : "");
        }
}

// Saves one image for each brightness and compares no pixels; it fails only if an image can't be
// written.
TEST_F(SilenceChipTest, GrabsInLightAndDark)
{
    QDir().mkpath(QStringLiteral(CORVANE_GRAB_DIR));
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        QWidget page;
        OverlayHost::install(&page);
        ThemeManager theme(b, BrandThemePalette::blue());
        theme.attach(&page);
        page.resize(360, 110);
        page.setAutoFillBackground(true);
        QPalette pal = page.palette();
        pal.setColor(QPalette::Window, AppColorsExt::forBrightness(b).surface0);
        page.setPalette(pal);
        int x = 16;
        for (int ms : {40, 800, 2400}) {
            TranscriptSilenceMarkerConfig c;
            c.durationMs = ms;
            c.textOffset = ms;
            c.isPlayed = ms == 800;
            c.onResize = [](int, SilenceResizeDone) {};
            auto *chip = new TranscriptSilenceMarker(c, &page);
            chip->resize(chip->sizeHint().width(), 26);
            chip->move(x, 70);
            x += chip->width() + 24;
            // The counter opens on the last chip, once all three are placed and the page is shown.
            // The chips sit at y = 70 to leave room for it above them. It is opened directly
            // because the parent is a plain widget and not a paragraph with an opener scope.
            if (ms == 2400) {
                page.show();
                chip->openCounter();
            }
        }
        const QImage image = page.grab().toImage();
        const QString name =
            QStringLiteral("%1/silence_%2.png").arg(CORVANE_GRAB_DIR, b == Brightness::dark ? "dark" : "light");
        ASSERT_TRUE(image.save(name)) << name.toStdString();
    }
}

} // namespace
