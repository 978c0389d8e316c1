/*
 * Drives ParagraphTextView as its owner would: it sets an input, changes the input, played word,
 * theme or width, and then compares the layout count, the geometry answers or the painted pixels.
 * The shared sample paragraph supplies edits, a marker, search hits and a music gap at once. Most
 * tests inject a fake clock and timers, so the pulse moves only when a test advances them. A view
 * needs its width before its input is set, and the image tests then take the height from
 * heightForWidth.
 */
#include "ui_test_util.h"

#include "paragraph_test_util.h"

#include "editor_ui/selection/paragraph_text_view.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/tokens/app_colors_ext.h"

#include "fake_clock.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPointer>

using namespace corvane::ui;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;

namespace {

// A stand-in for a silence chip: a small filled pill.
class ChipStub : public QWidget {
public:
    // The resize and the size hint agree on 38 by 18, because the tests expect the text to reserve
    // exactly 38 px for this control.
    explicit ChipStub(QWidget *parent) : QWidget(parent) { resize(38, 18); }
    QSize sizeHint() const override { return {38, 18}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x8A, 0x8F, 0x98));
        p.drawRoundedRect(rect(), 9, 9);
    }
};

StyledEdit deletion(int start, const QString &text, quint64 group)
{
    StyledEdit edit;
    // Struck text is still part of the segment text, so the span covers its characters. The third
    // number is the length of the deleted text and the fourth that of the inserted text; "really"
    // at 6 gives {6, 12, 6, 0}.
    edit.span = {start, start + int(text.size()), int(text.size()), 0};
    edit.deletedText = text;
    edit.groupId = group;
    return edit;
}

StyledEdit insertion(int start, const QString &text, quint64 group, bool tagged = false)
{
    StyledEdit edit;
    edit.span = {start, start + int(text.size()), 0, int(text.size())};
    edit.insertedText = text;
    edit.groupId = group;
    edit.hasTagTooltip = tagged;
    return edit;
}

// A paragraph with every kind of piece: a struck deletion, a tagged padded
// insertion, a silence chip hiding its word, search hits, a played word and a
// music run behind a six-space gap.
ParagraphRenderInput sampleParagraph(double textSize)
{
    const QString text = QStringLiteral(
        "So we really started the show [silence] with a quick recap of the week and then music plays here for a while");
    ParagraphRenderInput input;
    input.styled.segmentText = text;
    const int really = int(text.indexOf("really"));
    const int quick = int(text.indexOf("quick"));
    const int music = int(text.indexOf("music"));
    const int silence = int(text.indexOf("[silence]"));
    input.styled.edits = {deletion(really, "really", 1), insertion(quick, "quick", 2, true)};
    input.styled.wordBoundaries = wordsOf(text);
    input.styled.searchRanges = {{int(text.indexOf("show")), int(text.indexOf("show")) + 4},
                                 {int(text.indexOf("recap")), int(text.indexOf("recap")) + 5}};
    input.currentSearchIndex = 1;
    // Counts the words from zero: "So", "we", "really", "started". The struck word counts as well,
    // so adding or removing words before this one moves the index.
    input.styled.activeWordIndex = 3; // "started"
    input.styled.isPlaying = true;
    input.styled.lockedBoundaries = {music};
    // The marker sits where "[silence]" starts and hides its 9 characters. Builders are matched to
    // markers by position in the list, so both lists must grow together.
    input.styled.markers = {{silence, 9}};
    input.markerBuilders = {[](QWidget *parent) -> QWidget * { return new ChipStub(parent); }};
    TextStyle style = AppTextStyles::transcriptM();
    style.size = textSize;
    input.textStyle = style;
    return input;
}

QImage grab(const ParagraphTextView &view, const AppColorsExt &set)
{
    // The image has one pixel per logical unit of the view, which lets the tests look up colours
    // at layout coordinates.
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(set.surface0);
    QPainter p(&image);
    // The layers are painted directly and not through QWidget::render, so the marker controls,
    // which are widgets of their own, are rendered on top at their positions afterwards.
    view.paintLayers(p, set);
    for (QWidget *marker : view.markerWidgets())
        marker->render(&p, marker->pos());
    return image;
}

class ParagraphViewTest : public UiTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first. The font and palette are then fixed for each test, since
        // line breaks depend on the one and the expected brand colour on the other.
        UiTest::SetUp();
        ensureSystemUiFont();
        BrandThemePalette::activate(BrandThemePalette::blue());
    }
};

} // namespace

// Writes build/grabs/transcript_paragraph/paragraph_{light,dark}_{16,22}.png
// for a person to look at, and checks the bands and the chip's place.
TEST_F(ParagraphViewTest, GrabsInBothBrightnessesAndTwoSizes)
{
    // At any other ratio, the sampled pixels would not match the layout coordinates.
    ASSERT_EQ(qApp->devicePixelRatio(), 1.0);
    QDir().mkpath(QStringLiteral(CORVANE_GRAB_DIR));
    for (double size : {16.0, 22.0}) {
        FakeClock clock;
        FakeTimerFactory timers(clock);
        ParagraphTextView view(nullptr, {clock, timers});
        view.resize(520, 10);
        view.setInput(sampleParagraph(size));
        // The height can only be asked for once the input is set at this width; until then the
        // view keeps a placeholder height of 10.
        view.resize(520, view.heightForWidth(520));
        const ParagraphOffsetMap &map = view.map();
        const QString text = view.input().styled.segmentText;

        // The chip stands on the character reserved for it.
        ASSERT_EQ(view.markerWidgets().size(), 1u);
        // Text positions in the layout are rendered offsets, not segment offsets, because padding,
        // gaps and markers change the length of the text. The map translates between them.
        const int chipAt = map.originalToRendered(int(text.indexOf("[silence]")));
        const QTextLine line = view.textLayout().lineForTextPosition(chipAt);
        EXPECT_NEAR(view.markerWidgets()[0]->x(), line.cursorToX(chipAt), 1.0);
        // The reserved character is as wide as the control, so the distance between the cursor
        // before it and the cursor after it is the chip's 38 px.
        EXPECT_NEAR(line.cursorToX(chipAt + 1) - line.cursorToX(chipAt), 38.0, 0.5);

        for (const AppColorsExt &set : {AppColorsExt::light(), AppColorsExt::dark()}) {
            const QImage image = grab(view, set);
            const QString name = QStringLiteral("%1/paragraph_%2_%3.png")
                                     .arg(CORVANE_GRAB_DIR, set.brightness == Brightness::dark ? "dark" : "light")
                                     .arg(int(size));
            ASSERT_TRUE(image.save(name)) << name.toStdString();

            // The edit band shows in the padding left of the struck word.
            const auto deletionBox = view.renderedRangeRects(view.styled().deletionRanges.front());
            ASSERT_TRUE(deletionBox);
            // One pixel left of the word's box is outside the glyphs but still inside the band, so
            // the colour there is the band's own.
            const QPointF inPadding(deletionBox->first.left() - 1, deletionBox->first.center().y());
            EXPECT_EQ(image.pixelColor(inPadding.toPoint()).rgb(), set.assistantSurface.rgb()) << size;
            // The played word's band is as tall as the text size asks.
            const std::vector<TextRange> played = view.playedWordRenderedRanges();
            ASSERT_EQ(played.size(), 1u);
            const QRectF box = view.renderedRangeRects(played.front())->first;
            // Sampling 2 px inside and 2 px outside the upper edge pins the band's height. At size
            // 16 the band is 25.6 high, so the edge is 12.8 above the middle and the samples lie
            // 10.8 and 14.8 above it.
            const double half = paragraphBandHeight(size) / 2;
            EXPECT_EQ(image.pixelColor(QPoint(int(box.left()), int(box.center().y() - half + 2))).rgb(),
                      set.brandPrimary().rgb());
            EXPECT_NE(image.pixelColor(QPoint(int(box.left()), int(box.center().y() - half - 2))).rgb(),
                      set.brandPrimary().rgb());
        }
    }
}

TEST_F(ParagraphViewTest, PaintOnlyChangesNeverLayOutAgain)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    ParagraphTextView view(nullptr, {clock, timers});
    view.resize(480, 200);
    // The view has to be visible, or no paint events would arrive for the counter below.
    view.show();
    ParagraphRenderInput input = sampleParagraph(16);
    view.setInput(input);
    // The baseline for the rest of the test: each later check compares with this count, so a step
    // that lays out by mistake shows up at the next check.
    const int laidOut = view.layoutCount();

    // Processing: the pulse runs on the injected clock and only repaints.
    input.styled.processingRange = TextRange{0, 10};
    view.setInput(input);
    const double before = view.processingValue();
    // Delivers the paints still pending from setInput, so that those counted below come from the
    // pulse alone.
    QApplication::processEvents();
    int paints = 0;
    struct PaintCounter : QObject {
        int *count;
        explicit PaintCounter(int *c) : count(c) {}
        bool eventFilter(QObject *, QEvent *e) override
        {
            *count += e->type() == QEvent::Paint;
            // Returning false lets the event go on to the view; the counter only watches.
            return false;
        }
    } counter(&paints);
    view.installEventFilter(&counter);
    timers.advance(std::chrono::milliseconds(400));
    QApplication::processEvents();
    EXPECT_GE(paints, 1);
    view.removeEventFilter(&counter);
    EXPECT_NE(view.processingValue(), before);
    EXPECT_GE(view.processingValue(), 0.4);
    EXPECT_LE(view.processingValue(), 1.0);

    // Search, selection, hover, the flash and the played word: no layout.
    input.styled.searchRanges = {{0, 2}};
    input.selectedRanges = {{3, 5}};
    input.styled.undoRedoRange = TextRange{0, 2};
    input.undoRedoOpacity = 0.5;
    input.styled.edits[0].hovered = true;
    view.setInput(input);
    // Goes through the separate setter, not setInput, which must avoid a layout just the same.
    view.setActiveWord(5, false);
    EXPECT_EQ(view.layoutCount(), laidOut);

    // Marker controls are kept across such changes and built again (without
    // a layout, at the same width) when their owner raises the generation.
    const QPointer<QWidget> chip = view.markerWidgets().at(0);
    const QPoint stood = chip->pos();
    view.setInput(input);
    EXPECT_EQ(view.markerWidgets().at(0), chip.data());
    input.markerGeneration += 1;
    view.setInput(input);
    EXPECT_TRUE(chip.isNull());
    EXPECT_EQ(view.layoutCount(), laidOut);
    EXPECT_EQ(view.markerWidgets().at(0)->pos(), stood) << "the new control stands where the old one stood";

    // A marker whose updater takes it keeps the control built for it; one
    // whose updater declines has it built anew.
    const QPointer<QWidget> kept = view.markerWidgets().at(0);
    // Records each control handed to the updater. The comparison below demands exactly one call,
    // with the control that already stands in the view.
    std::vector<QWidget *> offered;
    input.markerUpdaters = {[&offered](QWidget *built) {
        offered.push_back(built);
        return true;
    }};
    input.markerGeneration += 1;
    view.setInput(input);
    EXPECT_EQ(view.markerWidgets().at(0), kept.data());
    EXPECT_EQ(offered, std::vector<QWidget *>{kept.data()});
    input.markerUpdaters = {[](QWidget *) { return false; }};
    input.markerGeneration += 1;
    view.setInput(input);
    EXPECT_TRUE(kept.isNull());
    ASSERT_EQ(view.markerWidgets().size(), 1u);
    EXPECT_EQ(view.layoutCount(), laidOut);
    input.markerUpdaters.clear();

    // Removing the range stops the pulse at its start.
    input.styled.processingRange.reset();
    // Without a processing range the value goes back to 0.4, the low end of the pulse, instead of
    // staying where the clock left it.
    view.setInput(input);
    EXPECT_DOUBLE_EQ(view.processingValue(), 0.4);

    // Text and width do lay out.
    view.resize(300, 200);
    EXPECT_EQ(view.layoutCount(), laidOut + 1);
    // Takes away the insertion. Its word stays in the segment text, but the padding spaces around
    // it go, so the rendered text is shorter and needs a new layout.
    input.styled.edits.pop_back();
    view.setInput(input);
    EXPECT_EQ(view.layoutCount(), laidOut + 2);
}

TEST_F(ParagraphViewTest, MovingThePlayedWordRepaintsOnlyTheTwoParagraphsInvolved)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    QWidget host;
    host.resize(520, 600);
    // Declared after the host so that the views are destroyed before it. The other way round, the
    // host would delete its child views first and the unique_ptrs would delete them again.
    std::vector<std::unique_ptr<ParagraphTextView>> views;
    // Sized once and never grown, because each counter keeps a pointer to its element.
    std::vector<int> paints(3, 0);
    struct Counter : QObject {
        int *count;
        explicit Counter(int *c) : count(c) {}
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint)
                ++*count;
            return false;
        }
    };
    std::vector<std::unique_ptr<Counter>> counters;
    for (int i = 0; i < 3; ++i) {
        views.push_back(std::make_unique<ParagraphTextView>(&host, KitTime{clock, timers}));
        // A 170 px high view every 180 px leaves gaps between them, so a repaint of one paragraph
        // does not touch its neighbour.
        views[size_t(i)]->setGeometry(0, i * 180, 520, 170);
        ParagraphRenderInput input = sampleParagraph(16);
        input.styled.activeWordIndex = i == 0 ? std::optional<int>(2) : std::nullopt;
        views[size_t(i)]->setInput(input);
        counters.push_back(std::make_unique<Counter>(&paints[size_t(i)]));
        views[size_t(i)]->installEventFilter(counters.back().get());
    }
    host.show();
    QApplication::processEvents();
    // Forgets the paints caused by showing the host; only those that follow the change of the
    // played word count.
    std::fill(paints.begin(), paints.end(), 0);
    std::vector<int> layouts;
    for (const auto &view : views)
        layouts.push_back(view->layoutCount());

    // The viewer tells every paragraph where the played word is now.
    const std::vector<std::optional<int>> next{std::nullopt, 0, std::nullopt};
    for (size_t i = 0; i < 3; ++i)
        views[i]->setActiveWord(next[i], true);
    QApplication::processEvents();
    EXPECT_GE(paints[0], 1);
    EXPECT_GE(paints[1], 1);
    EXPECT_EQ(paints[2], 0);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(views[i]->layoutCount(), layouts[i]);
}

TEST_F(ParagraphViewTest, GeometryAnswersAgreeWithTheLayout)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    ParagraphTextView view(nullptr, {clock, timers});
    view.resize(200, 10);
    ParagraphRenderInput input;
    input.styled.segmentText = QStringLiteral("alpha beta gamma delta epsilon zeta eta theta");
    input.styled.wordBoundaries = wordsOf(input.styled.segmentText);
    input.textStyle = AppTextStyles::transcriptM();
    view.setInput(input);
    // The checks below need wrapped text; if the font let everything fit into 200 px, they would
    // prove nothing.
    ASSERT_GE(view.textLayout().lineCount(), 2);

    // A word's rectangle stays on one line; the character under its middle is
    // inside the word.
    const auto rect = view.wordRenderedRect({6, 10}); // "beta"
    ASSERT_TRUE(rect);
    // This text has no edits, gaps or markers, so rendered offsets equal segment offsets and the
    // hit can be compared with the word's range 6 to 10 directly.
    const int hit = view.renderedCharIndexAt(rect->center());
    EXPECT_GE(hit, 6);
    EXPECT_LT(hit, 10);
    // A range over two lines: the first and the last box lie on different lines.
    const auto both = view.renderedRangeRects({0, int(input.styled.segmentText.size())});
    ASSERT_TRUE(both);
    EXPECT_LT(both->first.top(), both->second.top());
    EXPECT_EQ(view.caretOffset(0)->x(), 0.0);
    // An empty range has no boxes, so the answer is empty rather than a rectangle of zero width.
    EXPECT_FALSE(view.renderedRangeRects({3, 3}));
}

TEST_F(ParagraphViewTest, ThemeChangeSplitsStruckTextAtSearchMatchesInTheDark)
{
    ParagraphTextView view;
    view.resize(400, 100);
    ParagraphRenderInput input;
    input.styled.segmentText = QStringLiteral("I really like");
    StyledEdit cut;
    cut.span = {2, 8, 6, 0};
    cut.deletedText = QStringLiteral("really");
    input.styled.edits = {cut};
    // Covers "al" inside the struck "really", which spans 2 to 8.
    input.styled.searchRanges = {{4, 6}};
    input.textStyle = AppTextStyles::transcriptM();
    view.setInput(input);
    const int laidOut = view.layoutCount();
    const auto struckPieces = [&view] {
        return std::count_if(view.styled().pieces.begin(), view.styled().pieces.end(),
                             [](const StyledPiece &p) { return p.look.role == PieceRole::deletion; });
    };
    // Sent straight to the view, so the new pieces are in place when sendEvent returns.
    ThemeChangeEvent light(Brightness::light);
    QCoreApplication::sendEvent(&view, &light);
    EXPECT_EQ(struckPieces(), 1);
    ThemeChangeEvent dark(Brightness::dark);
    QCoreApplication::sendEvent(&view, &dark);
    // The match cuts "really" into "re", "al" and "ly". Only the look of the pieces differs, so
    // the text keeps its layout.
    EXPECT_EQ(struckPieces(), 3);
    EXPECT_EQ(view.layoutCount(), laidOut);
}

// The played word and the brightness change the pieces without a new input;
// each paint after such a change equals the paint of a view given the same
// state from scratch.
TEST_F(ParagraphViewTest, PaintAfterThePlayedWordOrThemeMovesEqualsAFreshPaint)
{
    ASSERT_EQ(qApp->devicePixelRatio(), 1.0);
    FakeClock clock;
    FakeTimerFactory timers(clock);
    ParagraphRenderInput start = sampleParagraph(16);
    // A search hit inside the struck word: the dark theme splits it there.
    const int really = int(start.styled.segmentText.indexOf("really"));
    // Covers "all" within "really", leaving "re" before it and "y" after it.
    start.styled.searchRanges.push_back({really + 2, really + 5});
    ParagraphTextView view(nullptr, {clock, timers});
    view.resize(520, 10);
    view.setInput(start);
    view.resize(520, view.heightForWidth(520));

    const auto expectFreshPaint = [&](const char *step, const AppColorsExt &set) {
        ParagraphTextView fresh(nullptr, {clock, timers});
        fresh.resize(view.size());
        // The fresh view starts from the input the changed view reports, so setActiveWord and the
        // theme change have to be written back into that input for the two to agree.
        fresh.setInput(view.input());
        // A failed ASSERT leaves only this lambda, so the remaining steps still run.
        ASSERT_EQ(fresh.size(), view.size()) << step;
        EXPECT_EQ(view.styled().pieces.size(), fresh.styled().pieces.size()) << step;
        EXPECT_TRUE(grab(view, set) == grab(fresh, set)) << step;
    };
    struct Step {
        const char *name;
        std::optional<int> word;
        bool playing;
    };
    // The steps run in sequence on one view, each starting from the pieces the previous one left.
    // They move the word backwards, remove it and bring it back, so leftovers of an earlier step
    // would show in the image.
    for (const Step &s : {Step{"paused on a later word", 12, false}, Step{"playing a word after the struck one", 8, true},
                          Step{"playing the first word", 0, true}, Step{"no played word", std::nullopt, false},
                          Step{"paused on the first word", 0, false}}) {
        view.setActiveWord(s.word, s.playing);
        expectFreshPaint(s.name, AppColorsExt::light());
    }
    ThemeChangeEvent dark(Brightness::dark);
    QCoreApplication::sendEvent(&view, &dark);
    ASSERT_TRUE(view.input().styled.darkTheme);
    expectFreshPaint("dark theme", AppColorsExt::dark());
    view.setActiveWord(8, true);
    expectFreshPaint("dark theme, playing", AppColorsExt::dark());
    ThemeChangeEvent light(Brightness::light);
    QCoreApplication::sendEvent(&view, &light);
    expectFreshPaint("light again", AppColorsExt::light());
}

// Markers of several widths, some of them alike, each take their own width
// in the text: the text after a marker starts where its control ends.
TEST_F(ParagraphViewTest, EachMarkerTakesItsOwnWidthInTheText)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    ParagraphTextView view(nullptr, {clock, timers});
    view.resize(2000, 10); // one line
    ParagraphRenderInput input;
    input.styled.segmentText = QStringLiteral("one two three four five six");
    input.styled.wordBoundaries = wordsOf(input.styled.segmentText);
    input.textStyle = AppTextStyles::transcriptM();
    // Repeated widths check that equal markers are not mixed up, and the zero checks that a marker
    // without width still has its own character in the text.
    const int widths[] = {38, 24, 38, 0, 24, 38};
    int offset = 0;
    for (int width : widths) {
        // Each marker goes to the next space, at 3, 7, 13, 18 and 23. The sixth search finds none,
        // so that marker goes to the end of the text, at 27.
        offset = int(input.styled.segmentText.indexOf(QLatin1Char(' '), offset + 1));
        if (offset < 0)
            offset = int(input.styled.segmentText.size());
        input.styled.markers.push_back({offset, 0});
        // Captures the width by value, because the builder runs after the loop variable is gone.
        input.markerBuilders.push_back([width](QWidget *parent) {
            auto *w = new QWidget(parent);
            w->setFixedSize(width, 18);
            return w;
        });
    }
    view.setInput(input);
    ASSERT_EQ(view.textLayout().lineCount(), 1);
    const QTextLine line = view.textLayout().lineAt(0);
    const StyledText &styled = view.styled();
    int seen = 0;
    for (size_t i = 0; i < styled.pieces.size(); ++i) {
        // Pieces of plain text carry a negative index; for a marker it is the position in the list
        // of controls.
        const int marker = styled.pieces[i].markerIndex;
        if (marker < 0)
            continue;
        SCOPED_TRACE(marker);
        const QWidget *control = view.markerWidgets().at(size_t(marker));
        const int start = styled.pieceStarts[i];
        EXPECT_EQ(control->x(), qRound(line.cursorToX(start)));
        EXPECT_NEAR(line.cursorToX(start + 1) - line.cursorToX(start), control->width(), 0.01);
        ++seen;
    }
    // Without this count, a marker missing from the pieces would go unnoticed by the loop.
    EXPECT_EQ(seen, int(std::size(widths)));
}
