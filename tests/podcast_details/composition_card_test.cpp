// The composition card, its menu, the play pill and the composition list of
// the editor's top bar.

#include "editor_ui/editor/composition/composition_card.h"
#include "editor_ui/editor/composition/composition_dropdown.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/text_inputs.h"
#include "editor_ui/views/vesk_button.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace corvane::testing {
namespace {

using namespace corvane::ui;

// Flattens the groups in order, so comparisons cover the order of entries but not where one group
// ends.
QStringList menuLabels(const ActionGroups &groups)
{
    QStringList out;
    for (const auto &group : groups)
        for (const ActionItem &item : group)
            out << item.label;
    return out;
}

// Runs the handler of each entry with this label. An unknown label or an entry without a handler
// does nothing, so the caller notices it only by a missing record.
void tapMenu(const ActionGroups &groups, const QString &label)
{
    for (const auto &group : groups)
        for (const ActionItem &item : group)
            if (item.label == label && item.onTap)
                item.onTap();
}

// The menu offers what the composition allows, and while editing is not
// allowed only Export runs; the other entries report the block.
TEST(CompositionCardTest, TheMenuFollowsTheOriginalAndTheEditLock)
{
    QStringList called;
    CompositionCardConfig config;
    config.name = QStringLiteral("Intro cut");
    config.onDelete = [&] { called << "delete"; };
    config.onDuplicate = [&] { called << "duplicate"; };
    config.onExport = [&] { called << "export"; };
    config.onEditBlocked = [&] { called << "blocked"; };
    // The menu is read from the config that baseConfig returns, with no card built or menu opened.
    EXPECT_EQ(menuLabels(CompositionCard::baseConfig(config, nullptr, KitTime::system()).actions),
              (QStringList{"Rename", "Duplicate", "Export", "Delete"}));
    // The original can be neither renamed nor deleted, so no destructive entry may remain.
    config.isOriginal = true;
    const ActionGroups original = CompositionCard::baseConfig(config, nullptr, KitTime::system()).actions;
    EXPECT_EQ(menuLabels(original), (QStringList{"Duplicate", "Export"}));
    for (const auto &group : original)
        for (const ActionItem &item : group)
            EXPECT_FALSE(item.destructive);

    config.isOriginal = false;
    config.canEdit = false;
    const ActionGroups locked = CompositionCard::baseConfig(config, nullptr, KitTime::system()).actions;
    // Export is tapped last, so the expected record is three blocks followed by the one entry that
    // still runs.
    for (const QString label : {"Rename", "Duplicate", "Delete", "Export"})
        tapMenu(locked, label);
    EXPECT_EQ(called, (QStringList{"blocked", "blocked", "blocked", "export"}));
    called.clear();
    config.canEdit = true;
    // Built anew because the entries in locked came from a config with editing off. Rename is left
    // out here, as the test records nothing for it.
    const ActionGroups open = CompositionCard::baseConfig(config, nullptr, KitTime::system()).actions;
    tapMenu(open, "Duplicate");
    tapMenu(open, "Delete");
    EXPECT_EQ(called, (QStringList{"duplicate", "delete"}));
}

TEST(CompositionCardTest, ThePillShowsWholeSecondsAndThePositionWhilePlaying)
{
    // Seconds are cut, not rounded: 59.9 stays 00:59. A missing or negative duration reads 00:00,
    // and the hours part appears from 3600 s on.
    const struct {
        std::optional<double> seconds;
        const char *label;
    } cases[] = {{59.9, "00:59"}, {std::nullopt, "00:00"}, {3600.4, "01:00:00"}, {-3, "00:00"}};
    for (const auto &c : cases)
        EXPECT_EQ(PillPlayButton::labelFor(c.seconds), QString::fromLatin1(c.label)) << c.label;

    int toggles = 0;
    CompositionCardConfig config;
    config.name = QStringLiteral("Take two");
    config.durationSeconds = 59.9;
    config.showPlayButton = true;
    config.onPlayToggle = [&] { ++toggles; };
    CompositionCard idle(config);
    ASSERT_TRUE(idle.playButton());
    EXPECT_EQ(idle.playButton()->label(), QStringLiteral("00:59"));
    EXPECT_EQ(idle.playButton()->icon(), QStringLiteral("assets/icons/icon_play.svg"));
    // While playing, the position replaces the duration: 12.8 gives 00:12, although
    // durationSeconds is still 59.9.
    config.isPlaying = true;
    config.playbackPositionSeconds = 12.8;
    CompositionCard playing(config);
    EXPECT_EQ(playing.playButton()->label(), QStringLiteral("00:12"));
    EXPECT_EQ(playing.playButton()->icon(), QStringLiteral("assets/icons/icon_stop.svg"));
    // Calls the inner button's handler directly, which shows that the card passed its toggle
    // callback down to the pill.
    playing.playButton()->button()->config().onPressed();
    EXPECT_EQ(toggles, 1);
}

// A name is shown as the characters it is made of.
TEST(CompositionCardTest, NamesArePlainText)
{
    CompositionCardConfig config;
    config.name = QStringLiteral("<b>Bold</b> & <i>cut</i>");
    CompositionCard card(config);
    bool found = false;
    // The tags must still be in the text of some KitText, which proves that the name was neither
    // stripped nor escaped on its way there.
    for (KitText *text : card.findChildren<KitText *>())
        found = found || text->text() == config.name;
    EXPECT_TRUE(found);
    for (QLabel *label : card.findChildren<QLabel *>())
        EXPECT_NE(label->textFormat(), Qt::RichText);
}

// Builds the original with id 1, "Intro cut" with id 2 and "Take 3" onwards for the rest. Only one
// name contains "intro", which the search test depends on. The original is added whatever the
// count, so count should be at least 1.
CompositionDropdownConfig dropdownOf(int count)
{
    CompositionDropdownConfig config;
    config.compositions << EditorComposition{1, QStringLiteral("Original"), 10, true};
    for (int i = 2; i <= count; ++i)
        config.compositions << EditorComposition{i, i == 2 ? QStringLiteral("Intro cut") : QStringLiteral("Take %1").arg(i),
                                                 12, false};
    config.strings.searchCompositionsHint = QStringLiteral("Search compositions");
    config.strings.noCompositionsFound = QStringLiteral("No compositions found");
    config.strings.tryDifferentSearch = QStringLiteral("Try a different search term");
    config.activeCompositionId = 2;
    return config;
}

TEST(CompositionDropdownTest, SearchShowsFromNineCompositionsAndMatchesIgnoringCase)
{
    // 8 and 9 lie on either side of the limit at which the search field appears.
    for (const int count : {8, 9}) {
        CompositionDropdownContent list(dropdownOf(count));
        list.show();
        SearchField *field = list.picker()->body()->searchField();
        // The field may be null, so that is tested first. Visibility is asked relative to the
        // list, so a field that exists but is hidden counts as not shown.
        const bool shown = field && field->isVisibleTo(&list);
        EXPECT_EQ(shown, count >= 9) << count;
        EXPECT_EQ(list.picker()->rowCount(), count);
    }
    EXPECT_TRUE(CompositionDropdownContent::matches(QStringLiteral("Intro cut"), QStringLiteral("INTRO")));
    EXPECT_FALSE(CompositionDropdownContent::matches(QStringLiteral("Intro cut"), QStringLiteral("outro")));

    std::optional<qint64> selected;
    CompositionDropdownConfig config = dropdownOf(9);
    config.onSelect = [&](qint64 id) { selected = id; };
    CompositionDropdownContent list(config);
    list.show();
    // Typing in capitals goes through the real input and leaves just "Intro cut".
    QTest::keyClicks(list.picker()->body()->searchField()->input(), "INTRO");
    EXPECT_EQ(list.picker()->rowCount(), 1);
    // Down has to come before Return: it moves to the row that Return then chooses, while the keys
    // still go to the search input.
    QTest::keyClick(list.picker()->body()->searchField()->input(), Qt::Key_Down);
    QTest::keyClick(list.picker()->body()->searchField()->input(), Qt::Key_Return);
    // Composition 2 is already the active one, and choosing it still reports its id.
    EXPECT_EQ(selected, 2);
    // No name contains "zzz", whether it follows the earlier text or replaces it, so the picker
    // must switch to its empty state.
    QTest::keyClicks(list.picker()->body()->searchField()->input(), "zzz");
    EXPECT_EQ(list.picker()->state(), SearchPickerState::empty);
}

} // namespace
} // namespace corvane::testing
