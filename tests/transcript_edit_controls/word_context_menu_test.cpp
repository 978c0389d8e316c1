/*
 * Checks how a word selection and a set of callbacks become menu items, what tapping an item does,
 * and how the finished widget looks and opens. The table-driven tests pass paragraph() selections
 * to wordMenuToolbarItems and wordMenuMoreItems, which need no window, and compare the labels or a
 * log of the callbacks that ran. Only the last test builds real widgets, so it needs a theme and
 * an overlay host on the window first.
 */
#include "ui_test_util.h"

#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/selection/word_context_menu.h"
#include "editor_ui/tokens/app_colors_ext.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

using namespace corvane::ui;

namespace {

// "one two three four" with a silence chip word at index 2 ("three" stands
// in for it here).
WordMenuSelection paragraph(std::vector<TextRange> selected, QList<TextEdit> edits = {})
{
    // Ranges count characters with the end excluded: "one" is 0-3, the space sits at 3, and "two"
    // starts at 4.
    WordMenuSelection s;
    s.selectedRanges = std::move(selected);
    s.edits = std::move(edits);
    s.wordBoundaries = {{0, 3}, {4, 7}, {8, 13}, {14, 18}};
    // This is a position in wordBoundaries, not a character offset, so 2 marks {8, 13} as the
    // silence chip.
    s.silenceWordIndices = {2};
    return s;
}

TextEdit editAt(int start, int end, QString inserted = {})
{
    TextEdit e;
    e.range = {start, end};
    e.insertedText = std::move(inserted);
    return e;
}

// A toolbar item may have no label. It is listed as an empty string, so an unexpected icon-only
// item still takes a slot and makes the comparison fail.
QStringList labelsOf(const std::vector<PopoverToolbarItem> &items)
{
    QStringList out;
    for (const auto &item : items)
        out << item.label.value_or(QString());
    return out;
}

QStringList labelsOf(const std::vector<ActionItem> &items)
{
    QStringList out;
    for (const auto &item : items)
        out << item.label;
    return out;
}

TEST(WordMenu, MergedRanges)
{
    // The input is out of order and the ranges share only the edge 5, which is enough to join
    // them.
    EXPECT_EQ(mergeTextRanges({{5, 8}, {0, 5}}), (std::vector<TextRange>{{0, 8}}));
    // 5 and 6 leave a gap, so these two stay apart, and the empty {4, 4} yields no range of its
    // own.
    EXPECT_EQ(mergeTextRanges({{6, 8}, {0, 5}, {4, 4}}), (std::vector<TextRange>{{0, 5}, {6, 8}}));
    EXPECT_TRUE(mergeTextRanges({}).empty());
}

TEST(WordMenu, ItemsPerSelectionKind)
{
    const TranscriptMenuStrings strings;
    WordMenuActions full;
    // The callbacks do nothing because this test never taps. What counts is that they are set: the
    // same word gets Adjust and Insert silence with `full` but not with `bare`.
    full.adjustWord = [](TextRange) {};
    full.insertSilence = [](TextRange) {};
    full.reset = [](TextRange) {};
    full.paste = [](TextRange) {};
    full.pasteAsSpeech = [](TextRange) {};
    WordMenuActions bare; // the viewer gives only the callbacks it always gives

    // The kind of selection follows from the words a range covers: {0, 7} spans "one" and "two"
    // and loses Adjust, while {8, 13} is the chip alone and loses Correct. In the last row two
    // edits lie inside 0-7, which turns Discard into Discard All; the third, at 14-18, is outside
    // the selection.
    const struct {
        const char *name;
        WordMenuSelection selection;
        const WordMenuActions *actions;
        QStringList bar;
    } cases[] = {
        {"one word", paragraph({{0, 3}}), &full, {"Correct", "Delete", "Adjust", "Insert silence"}},
        {"one word, bare", paragraph({{0, 3}}), &bare, {"Correct", "Delete"}},
        {"two words: no Adjust", paragraph({{0, 7}}), &full, {"Correct", "Delete", "Insert silence"}},
        {"two touching ranges merge", paragraph({{4, 7}, {0, 4}}), &full, {"Correct", "Delete", "Insert silence"}},
        {"one silence", paragraph({{8, 13}}), &full, {"Delete", "Adjust"}},
        {"a word and a silence", paragraph({{4, 13}}), &full, {"Correct", "Delete", "Insert silence"}},
        {"one pending edit", paragraph({{0, 7}}, {editAt(4, 7)}), &full,
         {"Correct", "Delete", "Discard", "Insert silence"}},
        {"two pending edits", paragraph({{0, 7}}, {editAt(0, 3), editAt(5, 6), editAt(14, 18)}), &full,
         {"Correct", "Delete", "Discard All", "Insert silence"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(labelsOf(wordMenuToolbarItems(c.selection, *c.actions, strings)), c.bar) << c.name;
}

TEST(WordMenu, MoreOptionsShowOnePasteAtMost)
{
    // One "Paste" label stands for two callbacks. With both flags true the unit paste wins, and
    // text on the clipboard is pasted as speech only when units cannot be pasted.
    const TranscriptMenuStrings strings;
    const struct {
        bool canPasteUnits;
        bool clipboardHasText;
        QStringList more;
    } cases[] = {
        {true, true, {"Copy", "Paste", "Cut", "Change speaker", "Export Selection", "Reset"}},
        {false, true, {"Copy", "Paste", "Cut", "Change speaker", "Export Selection", "Reset"}},
        {false, false, {"Copy", "Cut", "Change speaker", "Export Selection", "Reset"}},
    };
    for (const auto &c : cases) {
        // Declared inside the loop so that each case counts from zero; the callbacks below hold
        // references to them.
        int pastes = 0, speech = 0;
        WordMenuActions a;
        a.canPasteUnits = c.canPasteUnits;
        a.clipboardHasText = c.clipboardHasText;
        a.paste = [&](TextRange) { ++pastes; };
        a.pasteAsSpeech = [&](TextRange) { ++speech; };
        a.reset = [](TextRange) {};
        // Copy, Cut and the speaker item are listed although their callbacks are unset here,
        // unlike the optional bar items, so the loop below taps nothing but Paste.
        const auto items = wordMenuMoreItems(paragraph({{0, 3}}), a, strings);
        EXPECT_EQ(labelsOf(items), c.more);
        for (const auto &item : items)
            if (item.label == "Paste")
                item.onTap();
        // In the third case no item matches, and both counters must still be zero.
        EXPECT_EQ(pastes, c.canPasteUnits ? 1 : 0);
        EXPECT_EQ(speech, !c.canPasteUnits && c.clipboardHasText ? 1 : 0);
    }
    // Without a selection only Copy and Export remain.
    EXPECT_EQ(labelsOf(wordMenuMoreItems(paragraph({}), {}, strings)), (QStringList{"Copy", "Export Selection"}));
}

TEST(WordMenu, ActionsGatesAndHowTheMenuCloses)
{
    const TranscriptMenuStrings strings;
    // Each callback appends its name, so comparing the whole list checks the order of the calls
    // and that no extra one ran.
    QStringList log;
    WordMenuActions a;
    a.correct = [&] { log << "correct"; };
    a.deleteSelection = [&] { log << "delete"; };
    // The start offset tells the discarded edits apart when Discard All calls this once for each.
    a.discardEdit = [&](const TextEdit &e) { log << QStringLiteral("discard %1").arg(e.range.start); };
    a.insertSilence = [&](TextRange r) { log << QStringLiteral("silence %1-%2").arg(r.start).arg(r.end); };
    a.adjustSilence = [&](int offset) { log << QStringLiteral("adjust %1").arg(offset); };
    a.copy = [&](TextRange) { log << "copy"; };
    a.changeSpeaker = [&](TextRange) { log << "speaker"; };
    a.exportSelection = [&] { log << "export"; };
    a.reset = [&](TextRange) { log << "reset"; };
    a.onEditingGated = [&] { log << "gated"; };
    // The two texts separate close(true) from close(false); among the cases below only Export
    // Selection expects false.
    a.close = [&](bool clear) { log << (clear ? "close" : "close, keep"); };
    // Takes either kind of item list. The two item types name their callback differently, so the
    // branch must be chosen at compile time. The first match ends the search, and a label that is
    // absent fails the test instead of passing silently.
    auto tap = [&](const auto &items, const QString &label) {
        for (const auto &item : items) {
            if constexpr (std::is_same_v<std::decay_t<decltype(item)>, ActionItem>) {
                if (item.label == label)
                    return item.onTap();
            } else if (item.label == label) {
                return item.onPressed();
            }
        }
        ADD_FAILURE() << label.toStdString();
    };
    // The later edit comes first in the list, and Discard All is expected to report 5 before 0,
    // followed by a single close.
    const auto sel = paragraph({{0, 7}}, {editAt(5, 6), editAt(0, 3)});
    // Correct, Delete and an unlocked Cut expect no close from the menu. A locked item logs
    // "gated" and "close" in place of its own callback; this holds for Cut even though Delete
    // alone goes through.
    const struct {
        bool locked;
        bool more;
        const char *item;
        QStringList expected;
    } cases[] = {
        {false, false, "Correct", {"correct"}},
        {true, false, "Correct", {"gated", "close"}},
        {true, false, "Delete", {"delete"}}, // not gated: the viewer's own rules apply
        {false, false, "Discard All", {"discard 5", "discard 0", "close"}},
        {false, false, "Insert silence", {"silence 0-7", "close"}},
        {false, true, "Cut", {"copy", "delete"}},
        {true, true, "Cut", {"gated", "close"}},
        {false, true, "Change speaker", {"speaker", "close"}},
        {true, true, "Change speaker", {"gated", "close"}},
        {true, true, "Export Selection", {"export", "close, keep"}},
        {true, true, "Reset", {"gated", "close"}},
        {false, true, "Reset", {"reset", "close"}},
    };
    for (const auto &c : cases) {
        log.clear();
        // Must be set before the items are built below, since they are made afresh from `a` for
        // each case.
        a.editLocked = c.locked;
        if (c.more)
            tap(wordMenuMoreItems(sel, a, strings), c.item);
        else
            tap(wordMenuToolbarItems(sel, a, strings), c.item);
        EXPECT_EQ(log, c.expected) << c.item << (c.locked ? " (locked)" : "");
    }
    // The silence form's Adjust closes the menu, then opens the chip's counter.
    log.clear();
    tap(wordMenuToolbarItems(paragraph({{8, 13}}), a, strings), "Adjust");
    // The counter receives 8, the character offset where the chip starts, not its word index 2.
    EXPECT_EQ(log, (QStringList{"close", "adjust 8"}));
}

// Activates the blue palette before each widget test, after the base class has done its own
// set-up.
class WordMenuViewTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        BrandThemePalette::activate(BrandThemePalette::blue());
    }
};

TEST_F(WordMenuViewTest, BarOpensMoreOptionsAndGrabs)
{
    // QImage::save does not create missing folders, so the target folder has to exist before the
    // first grab.
    QDir().mkpath(QStringLiteral(CORVANE_GRAB_DIR));
    const TranscriptMenuStrings strings;
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        QWidget window;
        window.resize(640, 360);
        // The host has to be there before OverlayHost::of(&window) is used further down to count
        // the open entries.
        OverlayHost::install(&window);
        ThemeManager theme(b, BrandThemePalette::blue());
        theme.attach(&window);
        window.setAutoFillBackground(true);
        // Paints the window in the surface color of this brightness, so that the saved picture
        // shows the bar on its matching background.
        QPalette pal = window.palette();
        pal.setColor(QPalette::Window, AppColorsExt::forBrightness(b).surface0);
        window.setPalette(pal);
        WordMenuActions a;
        a.insertSilence = [](TextRange) {};
        a.adjustWord = [](TextRange) {};
        a.reset = [](TextRange) {};
        PopoverToolbar *bar = buildWordContextMenu(paragraph({{0, 3}}, {editAt(0, 3)}), a, strings, &window);
        bar->move(16, 16);
        // No layout manages the two bars, so their place and size are set by hand.
        bar->resize(bar->sizeHint());
        PopoverToolbar *silence = buildWordContextMenu(paragraph({{8, 13}}), a, strings, &window);
        silence->move(16, 300);
        silence->resize(silence->sizeHint());
        window.show();
        // One word with a pending edit gives Correct, Delete, Discard, Adjust and Insert silence.
        // With the trigger that makes six parts and five dividers between them.
        EXPECT_EQ(bar->dividerCount(), 5); // five items and the More trigger
        EXPECT_EQ(silence->findChild<WordMenuMoreTrigger *>(), nullptr);

        auto *more = bar->findChild<WordMenuMoreTrigger *>();
        ASSERT_TRUE(more);
        EXPECT_EQ(more->toolTip(), "More options");
        // The test compares against this count and not a fixed number, so entries already in the
        // host do not matter.
        const auto before = OverlayHost::of(&window)->entries().size();
        more->setFocus();
        // Opens the options by keyboard, which also shows that the trigger works without a mouse.
        QTest::keyClick(more, Qt::Key_Return);
        EXPECT_TRUE(more->isOpen());
        EXPECT_GT(OverlayHost::of(&window)->entries().size(), before);

        // Taken after the options have opened, and saved under a name for each brightness so the
        // second pass does not overwrite the first.
        const QImage image = window.grab().toImage();
        const QString name =
            QStringLiteral("%1/word_menu_%2.png").arg(CORVANE_GRAB_DIR, b == Brightness::dark ? "dark" : "light");
        ASSERT_TRUE(image.save(name)) << name.toStdString();
    }
}

} // namespace
