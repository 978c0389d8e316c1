// Completed edits under an assistant message, their full list, and the bar
// that steps through staged edits.

#include "panel_fixture.h"

#include "app/views/editor/assistant/completed_edits.h"
#include "editor_ui/views/text_inputs.h"

#include <QJsonArray>

namespace corvane::testing {
namespace {

// Builds a call that has finished. Result and error are separate arguments, so a case can have
// either, both or neither.
ToolExecution ended(QString name, QJsonObject args, std::optional<QJsonObject> result,
                    std::optional<QString> error = std::nullopt)
{
    ToolExecution e;
    // The id must be built before the next line moves name away. Calls to the same tool share it:
    // each removal gets "delete_phrases-call".
    e.callId = name + QStringLiteral("-call");
    e.toolName = std::move(name);
    e.arguments = std::move(args);
    e.result = std::move(result);
    e.error = std::move(error);
    e.startedAt = QDateTime::fromMSecsSinceEpoch(0);
    // A completion time is what marks the call as finished; the case of a running call below just
    // resets it.
    e.completedAt = QDateTime::fromMSecsSinceEpoch(1000);
    return e;
}

// A staged removal of `word`.
ToolExecution removal(const QString &word, int n = 1)
{
    // The number n serves as both group id and deleted count, so removal("w1", 1) reads: Removed
    // "w1" (1 occurrence).
    return ended("delete_phrases", {{"target_text", word}}, QJsonObject{{"group_id", n}, {"deleted_count", n}});
}

TEST(CompletedEditsExtractionTest, CategoriesDescriptionsAndWhatIsLeftOut)
{
    struct Case {
        const char *name;
        const char *category;
    };
    // The pairs show precedence as well as mapping: delete_speaker is a removal although it names
    // a speaker, while rename_speaker is a speaker change. Matching is case-sensitive, so
    // "Delete_Things" falls through to "Edits", as does a tool that fits no category.
    const Case categories[] = {
        {"delete_speaker", "Content Removal"},     {"remove_filler_words", "Filler Word Removal"},
        {"trim_edge_silence", "Top and Tail"},     {"top_and_tail", "Top and Tail"},
        {"replace_text", "Text Replacement"},      {"rename_speaker", "Speaker Changes"},
        {"change_speed", "Edits"},                 {"Delete_Things", "Edits"},
    };
    for (const Case &c : categories)
        EXPECT_EQ(CompletedEditsExtraction::categoryForTool(c.name), c.category) << c.name;

    // A group id alone is the least a result needs to count as a staged edit.
    const QJsonObject staged{{"group_id", 3}};
    struct Description {
        ToolExecution execution;
        const char *text;
    };
    // The count comes from deleted_count, or from occurrences_found as with the 4 below, or is
    // taken as 1 when neither is there. A description in the result replaces the "Removed" text. A
    // missing replacement shows as empty quotes, and an edit with nothing to tell reads
    // "Completed".
    const Description descriptions[] = {
        {ended("delete_phrases", {{"target_text", "um"}}, QJsonObject{{"group_id", 1}, {"deleted_count", 1}}),
         "Removed \"um\" (1 occurrence)"},
        {ended("delete_phrases", {{"target_text", "um"}}, QJsonObject{{"group_id", 1}, {"deleted_count", 2}}),
         "Removed \"um\" (2 occurrences)"},
        {ended("remove_section", {{"target_snippet", "the intro"}}, QJsonObject{{"group_id", 1}, {"occurrences_found", 4}}),
         "Removed \"the intro\" (4 occurrences)"},
        {ended("delete_phrases", {{"target_text", "so"}}, staged), "Removed \"so\" (1 occurrence)"},
        {ended("delete_phrases", {{"target_text", "so"}}, QJsonObject{{"group_id", 1}, {"description", "Cut the pause"}}),
         "Cut the pause"},
        {ended("replace_text", {{"target_text", "teh"}, {"replacement_text", "the"}}, staged),
         "Replaced \"teh\" with \"the\""},
        {ended("replace_text", {{"target_text", "teh"}}, staged), "Replaced \"teh\" with \"\""},
        {ended("trim_edge_silence", {}, QJsonObject{{"group_ids", QJsonArray{1}}, {"success", true}}), "Completed"},
    };
    for (const Description &d : descriptions) {
        EXPECT_EQ(CompletedEditsExtraction::description(d.execution), d.text) << d.text;
        // Each described call must also survive build() as exactly one edit, including the last
        // one, which has a group_ids list in place of a single group_id.
        EXPECT_EQ(CompletedEditsExtraction::build({d.execution}).size(), 1) << d.text;
    }

    // This removal is valid except for the completion time, so being unfinished is the only reason
    // to leave it out.
    ToolExecution running = removal("a");
    running.completedAt.reset();
    // Each entry is left out for its own reason. In order: still running, failed despite a group
    // id, no group id, a null group id, an empty list of group ids, and no result at all. Then
    // come change_speed, which is left out even with a group id and a description, and a deletion
    // with neither a target text nor a description to show.
    const QList<ToolExecution> none = {
        running,
        ended("delete_phrases", {{"target_text", "a"}}, QJsonObject{{"group_id", 1}}, QString("engine failed")),
        ended("delete_phrases", {{"target_text", "a"}}, QJsonObject{{"deleted_count", 1}}),
        ended("delete_phrases", {{"target_text", "a"}}, QJsonObject{{"group_id", QJsonValue()}}),
        ended("delete_phrases", {{"target_text", "a"}}, QJsonObject{{"group_ids", QJsonArray{}}}),
        ended("delete_phrases", {{"target_text", "a"}}, std::nullopt),
        ended("change_speed", {}, QJsonObject{{"group_id", 1}, {"description", "Faster"}}),
        ended("delete_phrases", {}, QJsonObject{{"group_id", 1}, {"description", ""}}),
    };
    EXPECT_TRUE(CompletedEditsExtraction::build(none).isEmpty());
}

TEST(CompletedEditsExtractionTest, GroupsKeepFirstAppearanceAndNumberOnAcrossGroups)
{
    const QList<CompletedEdit> edits{{"A", "a1"}, {"B", "b1"}, {"A", "a2"}, {"C", "c1"}, {"B", "b2"}};
    const QList<CompletedEditGroupRows> groups = CompletedEditsExtraction::group(edits);
    ASSERT_EQ(groups.size(), 3);
    // The last member is the number of the group's first row. A holds two edits and starts at 1,
    // so B starts at 1 + 2 = 3 and C at 3 + 2 = 5.
    EXPECT_EQ(groups[0], (CompletedEditGroupRows{"A", {{"A", "a1"}, {"A", "a2"}}, 1}));
    EXPECT_EQ(groups[1], (CompletedEditGroupRows{"B", {{"B", "b1"}, {"B", "b2"}}, 3}));
    EXPECT_EQ(groups[2], (CompletedEditGroupRows{"C", {{"C", "c1"}}, 5}));
}

TEST_F(AssistantPanelTest, SevenEditsShowFiveInlineInGroupedOrderAndAllSevenInTheFullList)
{
    QList<ToolExecution> executions;
    for (int i = 1; i <= 6; ++i)
        executions << removal(QStringLiteral("w%1").arg(i), 1);
    // Inserted at index 1, the replacement is second of the seven calls: w1, x, w2 and so on up to
    // w6.
    executions.insert(1, ended("replace_text", {{"target_text", "x"}, {"replacement_text", "y"}}, QJsonObject{{"group_id", 9}}));
    // With false as the second argument there is no staggered reveal, and the rows are there at
    // once.
    auto *section = place(new AssistantCompletedEdits(executions, false, nullptr, time()));
    EXPECT_TRUE(section->showsContent());
    EXPECT_EQ(section->headerText(), "Edits (7)");
    // Removal, replacement, removal...: the replacement's row comes after the removals shown.
    EXPECT_EQ(section->inlineRowTexts(),
              (QStringList{"1. Removed \"w1\" (1 occurrence)", "2. Removed \"w2\" (1 occurrence)",
                           "3. Removed \"w3\" (1 occurrence)", "4. Removed \"w4\" (1 occurrence)",
                           "5. Replaced \"x\" with \"y\""}));
    EXPECT_FALSE(section->isExpanded());
    click(section->trigger());
    advance(300);
    // The open section needs more height, so it gets what it asks for at a width of 360 before the
    // button's visibility is checked.
    section->resize(360, section->heightForWidth(360));
    settle();
    EXPECT_TRUE(section->isExpanded());
    EXPECT_TRUE(section->expandButton()->isVisible());
    saveShot("completed_edits_light", section);

    click(section->expandButton());
    auto *popup = find<CompletedEditsPopup>();
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->headerText(), "Edits (7)");
    EXPECT_EQ(popup->categories(), (QStringList{"Content Removal", "Text Replacement"}));
    EXPECT_EQ(popup->rows().size(), 7);
    // In the full list all six removals come first, so the replacement that was row 5 inline is
    // number 7 here.
    EXPECT_EQ(popup->rows().last()->number(), 7);
    EXPECT_EQ(popup->rows().last()->description(), "Replaced \"x\" with \"y\"");
    EXPECT_EQ(popup->size(), QSize(670, 540));
    saveShot("completed_edits_full_list_light");
    click(popup->closeButton());
    EXPECT_FALSE(find<CompletedEditsPopup>());
}

TEST_F(AssistantPanelTest, StaggeredRevealAt350500And650Milliseconds)
{
    // With true as the second argument the rows appear one by one, driven by the test's clock, so
    // the limits can be checked to the millisecond.
    auto *section = place(new AssistantCompletedEdits({removal("a"), removal("b"), removal("c")}, true, nullptr, time()));
    EXPECT_FALSE(section->showsContent());
    // One millisecond short of the first row. The others follow at steps of 150: 350 + 150 = 500
    // and 500 + 150 = 650.
    advance(349);
    EXPECT_EQ(section->revealedCount(), 0);
    EXPECT_FALSE(section->showsContent());
    advance(1);
    EXPECT_EQ(section->revealedCount(), 1);
    EXPECT_EQ(section->inlineRowTexts().size(), 1);
    advance(149);
    EXPECT_EQ(section->revealedCount(), 1);
    advance(1);
    EXPECT_EQ(section->revealedCount(), 2);
    advance(150);
    EXPECT_EQ(section->revealedCount(), 3);
    // The timer has to stop with the last row, or it would go on ticking for as long as the
    // section lives.
    EXPECT_FALSE(section->isRevealTimerRunning());
    // More edits later: the header counts them, the reveal never restarts.
    section->setToolExecutions({removal("a"), removal("b"), removal("c"), removal("d")});
    advance(1000);
    // The header counts all edits while the rows stay limited to the three already revealed.
    EXPECT_EQ(section->headerText(), "Edits (4)");
    EXPECT_EQ(section->inlineRowTexts().size(), 3);

    // Without edits at the first tick nothing is revealed and nothing keeps running.
    auto *empty = place(new AssistantCompletedEdits({}, true, nullptr, time()));
    // Well past the first tick at 350 ms and the time three rows would need.
    advance(1000);
    EXPECT_FALSE(empty->showsContent());
    EXPECT_FALSE(empty->isRevealTimerRunning());
}

TEST_F(AssistantPanelTest, EditBarCountsStepsAndDiscardsOnlyAfterConfirming)
{
    // The callbacks capture these by reference, so the copies of config passed to setConfig()
    // later still count here.
    int previous = 0, next = 0, discarded = 0, applied = 0;
    AssistantEditBarConfig config;
    config.currentIndex = 1;
    config.totalCount = 5;
    config.onPrevious = [&] { ++previous; };
    config.onNext = [&] { ++next; };
    config.onDiscardAll = [&] { ++discarded; };
    config.onApplyAll = [&] { ++applied; };
    auto *bar = place(new AssistantEditBar(config, nullptr, time()));
    // The index counts from zero and the label from one, so index 1 of 5 reads "2 / 5".
    EXPECT_EQ(bar->navigator()->label(), "2 / 5");
    advance(500);
    EXPECT_DOUBLE_EQ(bar->opacity(), 1.0);
    saveShot("edit_bar_light", bar);
    // Position 2 of 5 has neighbours on both sides, so both chevrons can be clicked.
    click(bar->navigator()->previousButton());
    click(bar->navigator()->nextButton());
    EXPECT_EQ(previous, 1);
    EXPECT_EQ(next, 1);

    // First and last positions disable their chevron; one group shows none; none reads "No Results".
    config.currentIndex = 0;
    bar->setConfig(config);
    EXPECT_TRUE(bar->navigator()->previousButton()->config().isDisabled());
    config.currentIndex = 4;
    bar->setConfig(config);
    EXPECT_TRUE(bar->navigator()->nextButton()->config().isDisabled());
    // A single group is both first and last. Its chevrons are hidden, not just disabled.
    config.currentIndex = 0;
    config.totalCount = 1;
    bar->setConfig(config);
    EXPECT_EQ(bar->navigator()->label(), "1 / 1");
    EXPECT_FALSE(bar->navigator()->previousButton()->isVisible());
    EXPECT_FALSE(bar->navigator()->nextButton()->isVisible());

    // Applying asks nothing: the callback has run as soon as the button is clicked, unlike
    // discarding below.
    click(bar->applyButton());
    EXPECT_EQ(applied, 1);

    // "Discard All" asks first: cancel keeps the edits, confirming discards them once.
    click(bar->discardButton());
    ASSERT_TRUE(find<ui::ConfirmationModal>());
    saveShot("edit_bar_discard_confirm_light");
    click(confirmationButton("Cancel"));
    EXPECT_EQ(discarded, 0);
    // Cancelling must leave the button usable, so the question is asked a second time and
    // confirmed.
    click(bar->discardButton());
    click(confirmationButton("Discard All"));
    EXPECT_EQ(discarded, 1);
}

TEST_F(AssistantPanelTest, ApplyAllPillBlendsHoverAndPressAndLeavingClearsBoth)
{
    auto *pill = place(new AssistantApplyAllButton("Apply all", [] {}, nullptr, time()), 120);
    // The colours are read from the pill's own context, so the test compares against whatever
    // theme is in force there.
    const ui::AppColorsExt set = ui::AppColorsContext::colors(pill);
    EXPECT_EQ(pill->fillColor(), set.success);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(pill, &enter);
    // Each blend is finished after 120 ms, so the fill equals the target colour and not a mix.
    advance(120);
    EXPECT_EQ(pill->fillColor(), set.successHover);
    // The button is pressed and never released: the pressed colour takes over from the hover
    // colour while the pointer is still inside.
    QTest::mousePress(pill, Qt::LeftButton, {}, QPoint(5, 5));
    advance(120);
    EXPECT_EQ(pill->fillColor(), set.successPressed);
    QEvent leave(QEvent::Leave);
    // Leaving with the button held must clear the press too. Were only the hover cleared, the fill
    // would stay at successPressed.
    QApplication::sendEvent(pill, &leave);
    advance(120);
    EXPECT_EQ(pill->fillColor(), set.success);
}

} // namespace
} // namespace corvane::testing
