/*
 * Drives small controls, pipeline views and wrapped text with synthetic input and hand-driven
 * time, then reads back their geometry, colours, opacities and callbacks. In the control tests a
 * click only reports through a callback; the test then plays the owner, passes the new value or
 * config back in, and advances the fake timers so that the change can animate. Since time moves
 * only when a test advances it, values part-way through an animation are checked as ranges and
 * settled ones exactly. The last two tests use no clock: they compare text heights with a separate
 * calculation and with newly built texts.
 */
#include "ui_test_util.h"

#include "fake_clock.h"

#include "editor_ui/views/hover_tooltip.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/pipeline_progress.h"
#include "editor_ui/views/small_controls.h"
#include "editor_ui/views/vesk_button.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QTest>

#include <cmath>

using namespace corvane::ui;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using namespace std::chrono_literals;

namespace {

class SmallControlsTest : public UiTest {
protected:
    // The base set-up runs first. The palette is activated again for each test, so brand colours
    // do not depend on what an earlier test left active.
    void SetUp() override
    {
        UiTest::SetUp();
        BrandThemePalette::activate(BrandThemePalette::blue());
    }
    // Delivers the enter event straight to the widget, so hover starts without a real pointer.
    // sendEvent() returns after the widget has handled the event and does not take ownership,
    // which is why the event can live on the stack.
    void enter(QWidget *w)
    {
        QEnterEvent e(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QCoreApplication::sendEvent(w, &e);
    }
    void leave(QWidget *w)
    {
        QEvent e(QEvent::Leave);
        QCoreApplication::sendEvent(w, &e);
    }
    // The order of these members matters: timers refers to clock, and time refers to both. C++
    // builds members in declaration order and destroys them in reverse, so nothing refers to an
    // object that is not yet built or already gone. Widgets local to a test are destroyed before
    // the fixture.
    FakeClock clock;
    FakeTimerFactory timers{clock};
    KitTime time{clock, timers};
    // The palette that expected colours are read from. It is built with the fixture, before
    // SetUp() activates the blue brand, while its brand colours are asked for later in the test
    // bodies.
    AppColorsExt dark = AppColorsExt::dark();
};

} // namespace

TEST_F(SmallControlsTest, StepperButtons)
{
    QWidget window;
    window.resize(300, 200);
    int zoomOut = 0, zoomIn = 0;
    // Only the decrement side is switched off, so one stepper shows both states: minus must
    // swallow its click, and plus must report it.
    ControlStepperConfig c;
    c.onDecrement = [&] { ++zoomOut; };
    c.onIncrement = [&] { ++zoomIn; };
    c.canDecrement = false;
    c.label = QStringLiteral("100%");
    auto *stepper = new ControlStepper(c, &window, time);
    // At y 100 in a window 200 high there is room above the stepper for the tooltip bubble checked
    // below.
    stepper->move(50, 100);
    window.show();
    EXPECT_EQ(stepper->height(), 28);
    EXPECT_GE(stepper->labelRect().width(), 32);

    StepperIconButton *minus = stepper->minusButton();
    EXPECT_EQ(minus->glyphColor(), dark.iconDisabled);
    enter(minus);
    // A hover fill would be finished by now, as the plus button below shows by being full after
    // 110 ms. An opacity of 0 here therefore means that no fade ran, not that it is still
    // starting.
    timers.advance(100ms);
    EXPECT_EQ(minus->hoverOpacity(), 0); // no hover fill while disabled
    // Hover has now lasted 250 ms in total, enough for the tooltip's delay.
    timers.advance(150ms);
    ASSERT_TRUE(minus->tooltip()->isShowing()); // the tooltip still appears
    EXPECT_LT(minus->tooltip()->bubble()->geometry().center().y(), stepper->y()); // above
    QTest::mouseClick(minus, Qt::LeftButton);
    EXPECT_EQ(zoomOut, 0);
    EXPECT_EQ(minus->accessibleName(), QStringLiteral("Timeline zoom out"));

    StepperIconButton *plus = stepper->plusButton();
    EXPECT_EQ(plus->glyphColor(), dark.transportGlyph);
    enter(plus);
    // Half-way through the fade the opacity is only bounded, so the test does not depend on the
    // exact curve. After 110 ms it must be exactly 1, with no remainder left over.
    timers.advance(50ms);
    EXPECT_GT(plus->hoverOpacity(), 0.3);
    EXPECT_LT(plus->hoverOpacity(), 0.7);
    timers.advance(60ms);
    EXPECT_EQ(plus->hoverOpacity(), 1);
    QTest::mouseClick(plus, Qt::LeftButton);
    EXPECT_EQ(zoomIn, 1);
}

TEST_F(SmallControlsTest, SwitchReportsTheNegationAndSlides)
{
    bool reported = false;
    int calls = 0;
    // The switch starts off and holds no state of its own choosing: the callback receives the
    // negation of the current value, and setValue() is what moves the thumb.
    VeskSwitch sw(false, [&](bool v) { reported = v; ++calls; }, VeskSwitchSize::medium, hex(0xFF3C89E6), nullptr, time);
    sw.show();
    EXPECT_EQ(sw.size(), QSize(48, 24));
    // The thumb rests 1.5 from the left edge. Switched on, it rests 1.5 from the right edge: 48 -
    // 1.5 = 46.5, the value checked after the slide.
    EXPECT_EQ(sw.thumbRect(), QRectF(1.5, 2, 20, 20));
    EXPECT_EQ(sw.trackColor(), dark.surface3);
    QTest::mouseClick(&sw, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(reported);
    EXPECT_EQ(sw.position(), 0); // nothing moves until the owner sets the value
    sw.setValue(true);
    timers.advance(75ms);
    EXPECT_GT(sw.position(), 0.2);
    EXPECT_LT(sw.position(), 0.8);
    timers.advance(80ms);
    EXPECT_EQ(sw.thumbRect().right(), 46.5);
    EXPECT_EQ(sw.trackColor(), hex(0xFF3C89E6));
    // The value is now true, so the same kind of click reports false. The calls counter shows that
    // each click reported once and that setValue() itself reported nothing.
    QTest::mouseClick(&sw, Qt::LeftButton, {}, QPoint(40, 5));
    EXPECT_FALSE(reported);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(switchMetrics(VeskSwitchSize::small).width, 30);
    EXPECT_EQ(switchMetrics(VeskSwitchSize::large).thumb, 26.67);
}

TEST_F(SmallControlsTest, SegmentedControlSelectionAndClicks)
{
    std::vector<QVariant> chosen;
    VeskSegmentedControlConfig c;
    c.value = QStringLiteral("wav");
    // The third field enables an option, and the first two entries rely on its default. FLAC is
    // disabled, so it takes the disabled label colour and ignores clicks.
    c.options = {{QStringLiteral("mp3"), QStringLiteral("MP3")},
                 {QStringLiteral("wav"), QStringLiteral("WAV")},
                 {QStringLiteral("flac"), QStringLiteral("FLAC"), false}};
    c.onChanged = [&](const QVariant &v) { chosen.push_back(v); };
    c.selectedColor = dark.segmentedSelectedBg();
    c.selectedTextColor = dark.textPrimary;
    c.textColor = dark.textSecondary;
    c.backgroundColor = dark.segmentedTrackBg();
    VeskSegmentedControl seg(c, nullptr, time);
    // The width is chosen for the sums below. Edges of 2 on both sides and two gaps of 2 leave 304
    // - 4 - 4 = 296, and 296 / 3 = 98.667 for each segment. The second segment then starts at 2 +
    // 98.667 + 2 = 102.667.
    seg.resize(304, seg.sizeHint().height());
    seg.show();
    EXPECT_EQ(seg.segmentRect(0), QRectF(2, 2, 98.66666666666667, seg.height() - 4));
    EXPECT_DOUBLE_EQ(seg.segmentRect(1).left(), 2 + 98.66666666666667 + 2);
    EXPECT_EQ(seg.selectedIndex(), 1);
    EXPECT_EQ(seg.labelColor(0), dark.textSecondary);
    EXPECT_EQ(seg.labelColor(1), dark.textPrimary);
    EXPECT_EQ(seg.labelColor(2), dark.textDisabled);

    // The segment clicked here is already selected. It still ripples and reports, so an owner must
    // expect onChanged with an unchanged value.
    QTest::mouseClick(&seg, Qt::LeftButton, {}, seg.segmentRect(1).center().toPoint());
    EXPECT_TRUE(seg.isRippling());
    QTest::mouseClick(&seg, Qt::LeftButton, {}, seg.segmentRect(2).center().toPoint());
    QTest::mouseClick(&seg, Qt::LeftButton, {}, seg.segmentRect(0).center().toPoint());
    // The two entries are the repeated "wav" and then "mp3"; the click on the disabled FLAC
    // between them left nothing. The config was not updated in between, so "wav" stayed selected
    // throughout.
    EXPECT_EQ(chosen, (std::vector<QVariant>{QStringLiteral("wav"), QStringLiteral("mp3")}));
    timers.advance(InkRipple::kDuration);
    EXPECT_FALSE(seg.isRippling());

    // A value that matches no option is accepted and leaves no segment selected, rather than
    // falling back to the first one.
    c.value = QStringLiteral("ogg");
    seg.setConfig(c);
    EXPECT_EQ(seg.selectedIndex(), -1);
}

TEST_F(SmallControlsTest, AutoToggleSlidesAndIgnoresTapsWhileLoading)
{
    int taps = 0;
    VeskAutoToggleConfig c;
    c.onTap = [&] { ++taps; };
    c.tooltip = QStringLiteral("Let the app choose a level");
    VeskAutoToggle toggle(c, nullptr, time);
    toggle.show();
    // Off, the handle touches the left end of the content and the label the right end. Once the
    // slide is over they have changed sides, which the same four edges check again further down.
    const QRectF content = toggle.contentRect();
    EXPECT_EQ(toggle.handleRect().left(), content.left());
    EXPECT_DOUBLE_EQ(toggle.labelRect().right(), content.right());
    EXPECT_EQ(toggle.fillColor(), dark.surface2);
    EXPECT_EQ(toggle.handleColor(), dark.surface4);
    QTest::mouseClick(&toggle, Qt::LeftButton);
    EXPECT_EQ(taps, 1);

    // The owner answers the tap with the new value and a loading state at once, so the slide must
    // run to its end while taps are ignored.
    c.value = true;
    c.loading = true;
    toggle.setConfig(c);
    timers.advance(VeskAutoToggle::kDuration);
    EXPECT_EQ(toggle.handleRect().right(), content.right());
    EXPECT_DOUBLE_EQ(toggle.labelRect().left(), content.left());
    EXPECT_EQ(toggle.handleColor(), hex(0xFF7380FF));
    EXPECT_EQ(toggle.fillColor().alpha(), 0);
    ASSERT_NE(toggle.spinner(), nullptr);
    EXPECT_EQ(toggle.spinner()->spinnerSize(), ProgressSpinnerSize::xxSmall);
    QTest::mouseClick(&toggle, Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    // Ending the load removes the spinner, so a pointer taken from spinner() must not be kept
    // across setConfig(). Taps count again from here, which takes the counter from 1 to 2.
    c.loading = false;
    toggle.setConfig(c);
    EXPECT_EQ(toggle.spinner(), nullptr);
    QTest::mouseClick(&toggle, Qt::LeftButton);
    EXPECT_EQ(taps, 2);
    EXPECT_EQ(toggle.tooltip()->content().maxWidth, 260);
}

TEST_F(SmallControlsTest, ThumbsVoteOnceAndFadeToTheAcknowledgement)
{
    std::vector<QString> votes;
    FeedbackThumbsRowConfig c;
    c.prompt = QStringLiteral("Was this helpful?");
    c.onVote = [&](const QString &v) { votes.push_back(v); };
    FeedbackThumbsRow row(c, nullptr, time);
    row.resize(row.sizeHint());
    row.show();
    // The click reports the vote but does not mark a thumb. The row shows a vote only after the
    // owner passes it back through selected.
    QTest::mouseClick(row.negativeButton(), Qt::LeftButton);
    EXPECT_EQ(votes, std::vector<QString>{QStringLiteral("negative")});

    // The owner may select a thumb other than the one clicked. With any selection set, the chosen
    // thumb is highlighted, the other is dimmed, and neither hover nor clicks have an effect, so
    // votes keeps its single entry.
    c.selected = QStringLiteral("positive");
    row.setConfig(c);
    EXPECT_EQ(row.positiveButton()->glyphColor(), dark.textPrimary);
    EXPECT_EQ(row.negativeButton()->glyphColor(), dark.textDisabled);
    enter(row.negativeButton());
    EXPECT_FALSE(row.negativeButton()->isHovered());
    QTest::mouseClick(row.positiveButton(), Qt::LeftButton);
    EXPECT_EQ(votes.size(), 1u);

    c.showAcknowledgement = true;
    row.setConfig(c);
    // The two steps of 120 ms catch the cross-fade near its middle and then at its end. Only once
    // it has finished is the thumbs face hidden, so it can still be seen fading.
    timers.advance(120ms);
    EXPECT_GT(row.acknowledgementOpacity(), 0.3);
    EXPECT_LT(row.acknowledgementOpacity(), 0.7);
    timers.advance(120ms);
    EXPECT_EQ(row.acknowledgementOpacity(), 1);
    EXPECT_FALSE(row.thumbsFace()->isVisible());
    EXPECT_EQ(row.acknowledgementFace()->objectName(), QStringLiteral("feedback_thumbs_row.ack"));
}

TEST_F(SmallControlsTest, SpinnerSizes)
{
    const std::tuple<ProgressSpinnerSize, double, double> sizes[] = {
        {ProgressSpinnerSize::xxSmall, 12, 1},  {ProgressSpinnerSize::xSmall, 16, 2.5},
        {ProgressSpinnerSize::small, 24, 3.5},  {ProgressSpinnerSize::medium, 32, 3.5},
        {ProgressSpinnerSize::large, 48, 4},
    };
    for (const auto &[size, side, stroke] : sizes) {
        EXPECT_EQ(spinnerSide(size), side);
        EXPECT_EQ(spinnerStroke(size), stroke);
    }
    ProgressSpinner spinner(ProgressSpinnerSize::small, std::nullopt, nullptr, time);
    EXPECT_EQ(spinner.resolvedColor(), dark.brandSecondary());
    EXPECT_FALSE(spinner.isTicking());
    // Ticking follows visibility: a spinner that is built but not shown, or hidden again, must not
    // keep a timer running.
    spinner.show();
    EXPECT_TRUE(spinner.isTicking());
    spinner.hide();
    EXPECT_FALSE(spinner.isTicking());
}

// --- Pipeline views -------------------------------------------------------------------

TEST_F(SmallControlsTest, StepperGeometry)
{
    // Circles are 36 wide, so neighbouring centres lie 36 + 98.6667 = 134.6667 apart: 18,
    // 152.6667, 287.3333 and 422. The last circle ends at 440, which leaves 40 of the 480 free on
    // the right.
    EXPECT_NEAR(PipelineStepper::gap(480, 4), 98.6667, 1e-4);
    const double centres[] = {18, 152.6667, 287.3333, 422};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(PipelineStepper::circleCenter(480, 4, i), centres[i], 1e-4);
    for (int i = 0; i < 3; ++i) {
        const auto [left, length] = PipelineStepper::connector(480, 4, i);
        // A connector starts 8 past the circle's edge and stops 8 short of the next circle:
        // 98.6667 - 16 = 82.6667.
        EXPECT_NEAR(left, centres[i] + 18 + 8, 1e-4);
        EXPECT_NEAR(length, 82.6667, 1e-4);
    }
    // With one step there are no gaps to share the width between, so the gap is 0 and the circle
    // stays at the left end.
    EXPECT_EQ(PipelineStepper::gap(480, 1), 0);
    EXPECT_EQ(PipelineStepper::circleCenter(480, 1, 0), 18);

    PipelineStepper stepper({{1, QStringLiteral("Upload"), PipelineStepState::completed},
                             {2, QStringLiteral("Transcribe"), PipelineStepState::active},
                             {3, QStringLiteral("Enhance"), PipelineStepState::error},
                             {4, QStringLiteral("Ready"), PipelineStepState::pending}},
                            nullptr, time);
    stepper.resize(480, 60);
    EXPECT_EQ(stepper.circleColor(PipelineStepState::completed), AppColors::brandPrimary());
    EXPECT_EQ(stepper.circleColor(PipelineStepState::error), hex(0xFFB7353A));
    EXPECT_EQ(stepper.circleColor(PipelineStepState::active), dark.surface1);
    EXPECT_EQ(stepper.labelColor(PipelineStepState::error), hex(0xFFB7353A));
    // Only the active step carries a spinner; the completed step at index 0 answers null.
    ASSERT_NE(stepper.spinnerAt(1), nullptr);
    EXPECT_EQ(stepper.spinnerAt(1)->spinnerSize(), ProgressSpinnerSize::medium);
    EXPECT_EQ(stepper.spinnerAt(0), nullptr);
}

TEST_F(SmallControlsTest, ProgressBarGlidesFromWhereItIs)
{
    MiniProgressBar bar(QStringLiteral("Processing"), 0.2, 800ms, nullptr, time);
    EXPECT_EQ(bar.percentText(), QStringLiteral("20%"));
    bar.setProgress(0.8);
    std::vector<double> steps;
    // Four equal steps cover the whole 800 ms, so the samples give the distance travelled in each
    // quarter.
    for (int i = 0; i < 4; ++i) {
        timers.advance(200ms);
        steps.push_back(bar.shownProgress());
    }
    // Ease-in-out: the middle quarters cover more than the outer ones.
    EXPECT_LT(steps[0] - 0.2, steps[1] - steps[0]);
    EXPECT_LT(steps[3] - steps[2], steps[2] - steps[1]);
    EXPECT_EQ(bar.percentText(), QStringLiteral("80%"));

    // Going back from 0.8 to 0.2, half the time on a symmetric curve gives (0.8 + 0.2) / 2 = 0.5.
    bar.setProgress(0.2);
    timers.advance(400ms);
    const double mid = bar.shownProgress();
    EXPECT_NEAR(mid, 0.5, 0.02);
    // Retargeting in mid-glide must start from the value on screen. Starting from the old target
    // 0.2 or the old origin 0.8 would show as a jump within this first frame of 16 ms.
    bar.setProgress(0.5);
    timers.advance(16ms);
    EXPECT_NEAR(bar.shownProgress(), mid, 0.01); // turns from where it was
    timers.advance(800ms);
    EXPECT_EQ(bar.shownProgress(), 0.5);

    // 45.6 percent is shown as 46, so the text rounds; cutting off the decimals would give 45.
    bar.setProgress(0.456);
    timers.advance(800ms);
    EXPECT_EQ(bar.percentText(), QStringLiteral("46%"));

    MiniProgressBar waiting(QStringLiteral("Waiting"), std::nullopt, 800ms, nullptr, time);
    EXPECT_TRUE(waiting.isIndeterminate());
    waiting.setProgress(0.5);
    EXPECT_FALSE(waiting.isIndeterminate());
    EXPECT_EQ(waiting.shownProgress(), 0); // the first value glides from 0
    timers.advance(800ms);
    EXPECT_EQ(waiting.shownProgress(), 0.5);
}

TEST_F(SmallControlsTest, StatusCardActions)
{
    std::vector<QString> pressed;
    PipelineStatusCardConfig none;
    none.title = QStringLiteral("Upload failed");
    none.body = QStringLiteral("Try again.");
    PipelineStatusCard empty(none, nullptr, time);
    EXPECT_TRUE(empty.actionButtons().empty());
    EXPECT_EQ(empty.actionRow()->size(), QSize(0, 0));

    PipelineStatusCardConfig c;
    c.title = QStringLiteral("Upload failed");
    c.body = QStringLiteral("The file could not be uploaded.");
    // The flag after the callback marks a destructive action. Buttons keep the order of this list,
    // so index 0 is Delete. The callbacks capture pressed by reference, and it is declared before
    // the card so that it outlives it.
    c.actions = {{QStringLiteral("Delete"), [&] { pressed.push_back(QStringLiteral("Delete")); }, true},
                 {QStringLiteral("Retry"), [&] { pressed.push_back(QStringLiteral("Retry")); }, false}};
    PipelineStatusCard card(c, nullptr, time);
    card.resize(700, 260);
    card.show();
    ASSERT_EQ(card.actionButtons().size(), 2u);
    VeskButton *del = card.actionButtons()[0];
    VeskButton *retry = card.actionButtons()[1];
    EXPECT_TRUE(del->config().isDestructive);
    EXPECT_EQ(del->config().variant, ButtonVariant::outlined);
    // The gap is measured from the right edge of Delete to the left edge of Retry, so it does not
    // depend on the label widths in the font used.
    EXPECT_EQ(retry->x() - (del->x() + del->width()), 12);
    QTest::mouseClick(retry, Qt::LeftButton);
    QTest::mouseClick(del, Qt::LeftButton);
    EXPECT_EQ(pressed, (std::vector<QString>{QStringLiteral("Retry"), QStringLiteral("Delete")}));
}

// A text keeps its measures between asks; each change of what it shows must
// give the answers a new text with the same settings gives.
// A wrapped text breaks its lines where measuring each candidate line whole
// would, at every width: words are measured once, the lines are not.
TEST_F(SmallControlsTest, KitTextWrapsWhereMeasuringEachLineWholeWould)
{
    const KitText::StyleFn style = [](const AppColorsExt &s) { return AppTextStyles::bodyMediumM(s.textPrimary); };
    // The samples cover plain wrapping, pairs of letters whose joint width may differ from the sum
    // of the two, a word wider than many of the widths, doubled spaces and an empty text.
    const QStringList texts = {
        QStringLiteral("Episode 12: a longer title that wraps over two lines of the card"),
        QStringLiteral("AVAVAV WAWAWA To Ty Yo fi fl ffl -- \u2014 wide words"),
        QStringLiteral("Supercalifragilisticexpialidocious stands alone"),
        QStringLiteral("two  spaces  between"),
        QString(),
    };
    for (const QString &text : texts) {
        KitText shown(text, style, KitText::Mode::wrapped);
        const TextStyle s = shown.currentStyle();
        const QFontMetricsF fm(s.font());
        // Steps of 3 from 10 to 520 give 171 widths for each text, so line breaks are tried close
        // to the points where they change.
        for (int width = 10; width <= 520; width += 3) {
            int expected = 0;
            QString line;
            // Doubled spaces yield empty words here, and an empty text yields one empty word. The
            // empty text therefore still counts as one line.
            for (const QString &word : text.split(QLatin1Char(' '))) {
                const QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
                // A word is taken whole when the line is empty, even if it is wider than the
                // width, so a long word overflows instead of being split. A candidate exactly as
                // wide as the limit still fits.
                if (!line.isEmpty() && fm.horizontalAdvance(candidate) > width) {
                    ++expected;
                    line = word;
                } else {
                    line = candidate;
                }
            }
            // The loop counts a line only when the next one begins, so the last line is added
            // here.
            ++expected;
            // The height is rounded up once for the whole block. Rounding each line first could
            // add up to a pixel per line when the line height is fractional.
            EXPECT_EQ(shown.heightForWidth(width), int(std::ceil(expected * s.lineHeightPx())))
                << text.toStdString() << " at " << width;
        }
    }
}

TEST_F(SmallControlsTest, KitTextAnswersAsAFreshTextAfterEveryChange)
{
    const KitText::StyleFn body = [](const AppColorsExt &s) { return AppTextStyles::bodyMediumM(s.textPrimary); };
    const KitText::StyleFn header = [](const AppColorsExt &s) { return AppTextStyles::headerM(s.textPrimary); };
    struct Shown {
        QString text;
        KitText::StyleFn style;
        int maxLines = 0;
    };
    const QString longer = QStringLiteral("Episode 12: a longer title that wraps over two lines of the card and more");
    // Each step changes just one setting from the step before it, so a failure names the change
    // whose old measures were still in use.
    const std::vector<std::pair<const char *, Shown>> steps = {
        {"first", {QStringLiteral("Episode 12"), body, 0}},
        {"longer text", {longer, body, 0}},
        {"larger font", {longer, header, 0}},
        {"two lines at most", {longer, header, 2}},
        {"back to the body style", {longer, body, 2}},
        {"shorter text", {QStringLiteral("Short"), body, 2}},
    };
    KitText reused(steps.front().second.text, body, KitText::Mode::wrapped);
    for (const auto &[name, shown] : steps) {
        reused.setText(shown.text);
        reused.setStyle(shown.style);
        reused.setMaxLines(shown.maxLines);
        KitText fresh(shown.text, shown.style, KitText::Mode::wrapped);
        fresh.setMaxLines(shown.maxLines);
        // Widths come back after others have been asked, so a stored height must belong to its own
        // width. Asking for sizeHint() in between also checks that the two answers do not disturb
        // each other.
        for (const int width : {60, 140, 400, 140, 400, 60}) {
            EXPECT_EQ(reused.heightForWidth(width), fresh.heightForWidth(width)) << name << " at " << width;
            EXPECT_EQ(reused.sizeHint(), fresh.sizeHint()) << name;
        }
    }
    // The wrap really changes with the width and the line limit.
    KitText wrapped(longer, header, KitText::Mode::wrapped);
    // At 4000 the text fits on one line, which gives the unit for the checks below.
    const int oneLine = wrapped.heightForWidth(4000);
    EXPECT_GT(wrapped.heightForWidth(120), 2 * oneLine);
    wrapped.setMaxLines(2);
    EXPECT_EQ(wrapped.heightForWidth(120), wrapped.heightForWidth(121));
    // Heights are rounded up to whole pixels, hence the allowance of 1 when comparing two lines
    // with twice one line.
    EXPECT_LE(wrapped.heightForWidth(120), 2 * oneLine + 1);
}
