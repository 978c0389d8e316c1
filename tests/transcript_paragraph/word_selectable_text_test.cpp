/*
 * Drives a paragraph widget that shows transcript text with selection, pending edits, hover marks,
 * a word menu and a correction field, plus the wrapper that computes the widget's config from a
 * list of words. The tests fill a config, build the widget on the fixture's fake clock and timers,
 * then change it through setConfig or direct calls and read the result back. Selection comes in
 * from a registry keyed by segment index, or is set directly. Taps and deletes go out through
 * callbacks in the config, and a delete is a coroutine the test can hold open.
 */
#include "ui_test_util.h"

#include "paragraph_test_util.h"

#include "corvane/app_logger.h"
#include "editor_ui/runtime/completion.h"
#include "editor_ui/selection/paragraph_level_pill.h"
#include "editor_ui/selection/paragraph_text_view.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/selection/word_selectable_text.h"
#include "editor_ui/transcript/word_highlighted_text_view.h"
#include "editor_ui/views/popover_toolbar.h"

#include "fake_clock.h"

#include <QMap>
#include <QPainter>

#include <stdexcept>

using namespace corvane::ui;
using corvane::AppLogger;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;

namespace {

// Plays the selection controller with two plain maps. It holds raw pointers without owning them,
// so a registry must outlive the paragraphs registered with it: a paragraph still calls
// unregisterSegment from its destructor.
class RecordingRegistry : public SelectableSegmentRegistry {
public:
    QMap<int, WordSelectableText *> registered;
    QMap<int, std::vector<TextRange>> external;
    void registerSegment(int index, WordSelectableText *paragraph) override { registered[index] = paragraph; }
    void unregisterSegment(int index) override { registered.remove(index); }
    std::optional<std::vector<TextRange>> externalSelectionFor(int index) const override
    {
        // A missing index must answer nullopt, which means no selection is held for it. Without
        // this check the const lookup below would answer an empty list, which is a different
        // reply.
        if (!external.contains(index))
            return std::nullopt;
        return external[index];
    }
};

// Builds an edit whose range end follows from the text: start 4 with "this" gives {4, 8}. The text
// must therefore be what really stands at that offset in the segment. The insertion flag chooses
// which of the two text fields is filled, and the other stays empty.
TextEdit editAt(int segment, int start, const QString &text, bool insertion, GroupId group)
{
    TextEdit edit;
    edit.segmentIndex = segment;
    edit.range = {start, start + int(text.size())};
    (insertion ? edit.insertedText : edit.deletedText) = text;
    edit.groupIds = QList<GroupId>{group};
    return edit;
}

// Sets the font and the palette before the test body runs, so widgets built there find both in
// place.
class WordSelectableTextTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        ensureSystemUiFont();
        BrandThemePalette::activate(BrandThemePalette::blue());
    }
    // Declared before the timer factory, which takes the clock in its initializer; members are
    // initialized in declaration order.
    FakeClock clock;
    FakeTimerFactory timers{clock};
};

} // namespace

TEST_F(WordSelectableTextTest, RegistersTakesTheExternalSelectionAndMovesWithItsIndex)
{
    RecordingRegistry first;
    RecordingRegistry second;
    // Filled before the paragraph exists, so the selection seen right after construction can only
    // have been fetched from the registry.
    first.external[3] = {{0, 4}};
    WordSelectableTextConfig config;
    config.segmentIndex = 3;
    config.segmentText = QStringLiteral("some words here");
    config.wordBoundaries = wordsOf(config.segmentText);
    config.selectionController = &first;
    {
        // Lives only in this block, so its destructor runs while both registries still exist and
        // the check after the block can see what it did.
        WordSelectableText paragraph(config, nullptr, {clock, timers});
        EXPECT_EQ(first.registered.value(3), &paragraph);
        EXPECT_EQ(paragraph.selectedRanges(), (std::vector<TextRange>{{0, 4}}));

        // Another index on another controller: the old one forgets it and a
        // stale selection is dropped.
        config.segmentIndex = 4;
        config.selectionController = &second;
        paragraph.setConfig(config);
        EXPECT_FALSE(first.registered.contains(3));
        EXPECT_EQ(second.registered.value(4), &paragraph);
        // The second registry holds nothing for index 4 and answers nullopt, so {0, 4} from the
        // first one must not survive the move.
        EXPECT_TRUE(paragraph.selectedRanges().empty());

        // Its new index has a selection: it shows at once.
        second.external[5] = {{5, 10}};
        // Only the index changes now, not the controller, so that alone must make the paragraph
        // ask again. {5, 10} is "words" in "some words here".
        config.segmentIndex = 5;
        paragraph.setConfig(config);
        EXPECT_EQ(paragraph.selectedRanges(), (std::vector<TextRange>{{5, 10}}));
    }
    EXPECT_TRUE(second.registered.isEmpty()); // unregistered when disposed
}

TEST_F(WordSelectableTextTest, KeepsAliveWhileItHoldsTheActiveEdit)
{
    WordSelectableTextConfig config;
    config.segmentIndex = 2;
    config.segmentText = QStringLiteral("cut this word");
    const TextEdit cut = editAt(2, 4, "this", false, 9);
    config.edits = {cut};
    WordSelectableText paragraph(config, nullptr, {clock, timers});
    std::vector<bool> changes;
    // Connected after construction, so the list holds just the changes that the setConfig calls
    // below cause.
    QObject::connect(&paragraph, &WordSelectableText::keepAliveChanged, [&](bool keep) { changes.push_back(keep); });
    EXPECT_FALSE(paragraph.wantsKeepAlive());
    // The edit was already among the paragraph's edits and that did not keep it alive; being the
    // active edit does.
    config.activeEdit = cut;
    paragraph.setConfig(config);
    EXPECT_TRUE(paragraph.wantsKeepAlive());
    config.activeEdit = editAt(7, 0, "x", false, 1); // moved to another paragraph
    paragraph.setConfig(config);
    EXPECT_FALSE(paragraph.wantsKeepAlive());
    // One signal for each real change and none repeated.
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

TEST_F(WordSelectableTextTest, SilenceAdjustScopeFoundFromInsideAndLaterRegistrationWins)
{
    WordSelectableTextConfig config;
    config.segmentText = QStringLiteral("a [pause] b");
    QWidget *chip = nullptr;
    // The marker starts at offset 2 and covers the 7 characters of "[pause]". Its builder runs
    // while the paragraph is being constructed, which is why chip is already set right after it.
    config.inlineMarkers = {{2, 7, [&chip](QWidget *parent) { return chip = new QWidget(parent); }}};
    WordSelectableText paragraph(config, nullptr, {clock, timers});
    ASSERT_NE(chip, nullptr);
    SilenceAdjustScope *scope = SilenceAdjustScope::maybeOf(chip);
    ASSERT_EQ(scope, &paragraph.silenceAdjustScope());
    int opened = 0;
    scope->registerOpener(2, [&opened] { opened += 1; });
    scope->registerOpener(2, [&opened] { opened += 10; });
    scope->opener(2)();
    // 10 rather than 1 or 11: the second registration under the same index replaces the first
    // instead of adding to it.
    EXPECT_EQ(opened, 10);
    scope->unregisterOpener(2);
    // Unregistering leaves an empty function; the replaced first opener does not come back.
    EXPECT_FALSE(scope->opener(2));
    EXPECT_EQ(SilenceAdjustScope::maybeOf(&paragraph), nullptr);
}

TEST_F(WordSelectableTextTest, HoverMarksTheEditAndShowsItsLevelPillAboveIt)
{
    WordSelectableTextConfig config;
    config.segmentText = QStringLiteral("we added this and cut that");
    TextEdit added = editAt(0, 9, "this", true, 4);
    // This text is what the pill shows as its label. The other edit gets none, so the two hovers
    // below differ in their pill.
    added.tagTooltip = QStringLiteral("Level 2");
    config.edits = {added, editAt(0, 22, "that", false, 5)};
    WordSelectableText paragraph(config, nullptr, {clock, timers});
    paragraph.resize(400, 80);
    paragraph.show();
    const ParagraphTextView &text = paragraph.textView();
    const QRectF addedBox = text.renderedRangeRects(text.styled().additionRanges.front())->first;

    // The box is in the text view's coordinates but is mapped by the paragraph, so this relies on
    // the view standing at the paragraph's top left corner.
    paragraph.hoverAt(paragraph.mapToGlobal(addedBox.center()));
    ASSERT_TRUE(paragraph.hoveredEdit());
    EXPECT_EQ(*paragraph.hoveredEdit(), added);
    EXPECT_FALSE(text.styled().hoveredAdditionRanges.empty());
    ASSERT_NE(paragraph.levelPill(), nullptr);
    EXPECT_EQ(paragraph.levelPill()->label(), QStringLiteral("Level 2"));
    EXPECT_EQ(paragraph.levelPill()->y(), 0); // clamped to the paragraph's top

    // The struck edit has no tag: no pill. Leaving clears the hover.
    const QRectF cutBox = text.renderedRangeRects(text.styled().deletionRanges.front())->first;
    // The pointer goes straight from one edit to the other with no hoverLeft between, so the
    // change of hovered edit must itself remove the pill.
    paragraph.hoverAt(paragraph.mapToGlobal(cutBox.center()));
    EXPECT_EQ(paragraph.levelPill(), nullptr);
    EXPECT_FALSE(text.styled().hoveredDeletionRanges.empty());
    paragraph.hoverLeft();
    EXPECT_FALSE(paragraph.hoveredEdit());
    EXPECT_TRUE(text.styled().hoveredDeletionRanges.empty());
}

TEST_F(WordSelectableTextTest, WordHighlightedTextComputesItsFieldsAndReportsClicksCountedWithDeletions)
{
    WordHighlightedTextConfig config;
    config.passed.segmentIndex = 6;
    const QStringList texts{"cut", "gone", "kept", "here"};
    for (int i = 0; i < texts.size(); ++i) {
        TranscriptWord word;
        word.text = texts[i];
        word.stateIndex = 10 + i;
        word.isPendingDelete = i < 2;
        config.passed.words.push_back(word);
    }
    // The joined text keeps the words pending deletion, so offsets count them: "cut gone " takes 9
    // characters and "kept" starts at 9.
    config.passed.segmentText = texts.join(' ');
    config.activeStateIndex = 13;
    config.lineHeight = 1.5;
    std::vector<std::pair<int, int>> taps;
    config.onSegmentWordTap = [&taps](int segment, int word) { taps.emplace_back(segment, word); };
    WordHighlightedText view(config, nullptr, {clock, timers});
    const WordSelectableTextConfig &built = view.selectableText()->config();
    EXPECT_EQ(built.wordBoundaries, (std::vector<TextRange>{{9, 13}, {14, 18}}));
    // State 13 belongs to "here", the fourth word but the second shown one, hence index 1.
    EXPECT_EQ(built.activeWordIndex, 1);
    EXPECT_EQ(built.textStyle.height, 1.5);
    // Shown word 0 is "kept". Two deleted words stand before it, so the tap is reported as word 2
    // of segment 6.
    built.onWordTap(0);
    built.onWordTap(2); // no third shown word: nothing
    EXPECT_EQ(taps, (std::vector<std::pair<int, int>>{{6, 2}}));
}

namespace {

// Presses an item of the open word menu's bar by its label; false when there is none.
bool pressMenuItem(const WordSelectableText &paragraph, const QString &label)
{
    // The menu widget is null while no menu is open, and the bar is then null too, so the caller
    // gets false instead of a crash.
    QWidget *menu = paragraph.contextMenuWidget();
    auto *bar = menu ? menu->findChild<PopoverToolbar *>() : nullptr;
    if (!bar)
        return false;
    for (const PopoverToolbarItem &item : bar->config().items)
        if (item.label == label && item.onPressed) {
            // Copied before the call because the handler may close the menu, which could take the
            // bar and its items with it. The loop returns right after for the same reason.
            const auto press = item.onPressed;
            press();
            return true;
        }
    // Also reached when the label exists but its item has no handler.
    return false;
}

} // namespace

// The menu's Delete waits for the session: only a delete that went through,
// with nothing changed meanwhile, closes the menu and drops the selection; a
// second press while it waits sends nothing; a delete that throws is logged
// and leaves the menu open.
TEST_F(WordSelectableTextTest, TheMenusDeleteWaitsForItsResult)
{
    enum class Outcome { applied, refused, throws };
    struct Row {
        const char *what;
        Outcome outcome;
        bool pressedTwice = false;
        bool selectionMovedOn = false;
        bool menuOpenAfter;
        std::vector<TextRange> selectionAfter;
    };
    // "alpha beta gamma delta": beta 6..10, gamma 11..16.
    const TextRange beta{6, 10};
    const TextRange gamma{11, 16};
    const Row rows[] = {
        {"applied: the menu closes and the selection goes", Outcome::applied, false, false, false, {}},
        {"refused: menu and selection stay", Outcome::refused, false, false, true, {beta}},
        {"thrown: logged, menu and selection stay", Outcome::throws, false, false, true, {beta}},
        {"a second press while the first waits sends nothing", Outcome::applied, true, false, false, {}},
        {"the user moved on meanwhile: the new selection stays", Outcome::applied, false, true, true, {gamma}},
    };
    QStringList logged;
    AppLogger::setOutput([&logged](const QString &line) { logged << line; });
    for (const Row &row : rows) {
        // Emptied per row, so the count at the end of the row covers that row's delete alone.
        logged.clear();
        Completion gate;
        std::vector<TextRange> sent;
        WordSelectableTextConfig config;
        config.segmentText = QStringLiteral("alpha beta gamma delta");
        config.wordBoundaries = wordsOf(config.segmentText);
        // The captures live in the lambda object, not in the coroutine's frame, and outcome is
        // read after the wait. The lambda must therefore stay alive until the gate completes, as
        // it does inside the config for the whole row. The gate is captured by copy, yet
        // completing the local one releases the wait, so copies share one state.
        config.onDelete = [&sent, gate, outcome = row.outcome](TextRange range) -> QCoro::Task<bool> {
            // Recorded before the wait, so a second press that got through would show up here even
            // while the first is pending.
            sent.push_back(range);
            co_await gate.wait();
            if (outcome == Outcome::throws)
                throw std::runtime_error("engine refused");
            co_return outcome == Outcome::applied;
        };
        WordSelectableText paragraph(config, nullptr, {clock, timers});
        paragraph.resize(400, 80);
        paragraph.show();
        paragraph.setExternalSelection({beta});
        // The point only places the menu. What gets deleted is the selection set above, as the
        // check of sent confirms.
        ASSERT_TRUE(paragraph.showContextMenu(paragraph.mapToGlobal(QPointF(10, 10)))) << row.what;
        ASSERT_TRUE(pressMenuItem(paragraph, QStringLiteral("Delete"))) << row.what;
        EXPECT_TRUE(paragraph.isContextMenuOpen()) << row.what << ": open while the session answers";
        EXPECT_TRUE(paragraph.isDeletingFromMenu()) << row.what;
        if (row.pressedTwice)
            pressMenuItem(paragraph, QStringLiteral("Delete"));
        if (row.selectionMovedOn)
            paragraph.setExternalSelection({gamma});
        // No event loop turn follows, so the checks below need the waiting delete to run to its
        // end inside this call.
        gate.complete(QVariant());
        // Holds for the row that moved on to gamma as well: the range was fixed at the press, and
        // it was sent once.
        EXPECT_EQ(sent, std::vector<TextRange>{beta}) << row.what;
        EXPECT_FALSE(paragraph.isDeletingFromMenu()) << row.what;
        EXPECT_EQ(paragraph.isContextMenuOpen(), row.menuOpenAfter) << row.what;
        EXPECT_EQ(paragraph.selectedRanges(), row.selectionAfter) << row.what;
        EXPECT_EQ(logged.filter(QStringLiteral("Transcript deletion failed")).size(),
                  row.outcome == Outcome::throws ? 1 : 0)
            << row.what;
    }
    // The output function refers to the local list, so it is replaced before that list goes out of
    // scope.
    AppLogger::setOutput({});
}

// While the correction field is open the paused played word shows no
// underline: its pixels equal those of the same paragraph with no played word.
TEST_F(WordSelectableTextTest, TheOpenCorrectionFieldHidesThePlayedWordsUnderline)
{
    WordSelectableTextConfig config;
    config.segmentText = QStringLiteral("alpha beta gamma delta");
    config.wordBoundaries = wordsOf(config.segmentText);
    config.isPlaying = false;
    const TextRange alpha{0, 5};
    const TextRange delta{17, 22};
    // Builds a fresh paragraph per call and returns the pixels around "alpha", so two results can
    // differ only through the two arguments.
    const auto wordPixels = [&](std::optional<int> played, bool correcting) {
        config.activeWordIndex = played;
        WordSelectableText paragraph(config, nullptr, {clock, timers});
        paragraph.resize(400, 80);
        paragraph.show();
        // Selected in all the calls, so the selection's own paint is the same in every image. It
        // is also the word being corrected, well away from "alpha".
        paragraph.setExternalSelection({delta});
        if (correcting)
            paragraph.openCorrectionField(QStringLiteral("delta"));
        const ParagraphTextView &text = paragraph.textView();
        const AppColorsExt set = AppColorsExt::light();
        // Painted onto a canvas taller than the view: the underline of a
        // last line lies just below it.
        QImage image(text.size() + QSize(0, 16), QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined contents; without the fill, leftover memory could make equal
        // paintings compare as different.
        image.fill(set.surface0);
        QPainter p(&image);
        text.paintLayers(p, set);
        p.end();
        const QRect word = text.wordRenderedRect(alpha)->toAlignedRect();
        // The 16 pixels below match the canvas's extra height, so an underline beneath the last
        // line falls inside the crop.
        return image.copy(word.adjusted(-2, -2, 2, 16));
    };
    // The control for the next check: if the underline did not show in these pixels at all, the
    // equality below would hold for nothing.
    ASSERT_NE(wordPixels(0, false), wordPixels(std::nullopt, false)) << "the paused played word is underlined";
    EXPECT_EQ(wordPixels(0, true), wordPixels(std::nullopt, true));
}
