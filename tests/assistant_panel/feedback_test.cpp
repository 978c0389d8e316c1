// The feedback dialog, its tag sets, the panel footer, the unread dot and the
// header's menu, against the assistant double.

#include "panel_fixture.h"

#include "app/views/editor/assistant/assistant_header.h"
#include "app/views/editor/assistant/feedback_dialog.h"
#include "app/views/editor/assistant/panel_feedback_footer.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/small_controls.h"

#include <QJsonArray>
#include <QPlainTextEdit>

namespace corvane::testing {
namespace {

// Gives the labels in the order in which the dialog lists its chips, so the comparisons also check
// the order.
QStringList chipLabels(const AskForFeedbackDialog &dialog)
{
    QStringList out;
    for (auto *chip : dialog.tagChips())
        out << chip->label();
    return out;
}

TEST(FeedbackChipSetsTest, EachContextHasItsTagsPerThumbAndNothingWithoutBoth)
{
    struct Case {
        const char *key;
        const char *signal;
        QStringList tags;
    };
    // The order of the tags matters beyond looks: the dialog returns and sends the chosen ones in
    // this order, whatever the order of the clicks.
    const Case cases[] = {
        {"assistant", "positive", {"Accurate edits", "Saved me time", "Easy to use", "Great quality"}},
        {"assistant", "negative", {"Wrong edits", "Missing context", "Too slow", "Confusing"}},
        {"mixer", "positive", {"Balanced levels", "Easy to use", "Saved me time", "Great quality"}},
        {"mixer", "negative", {"Levels off", "Hard to control", "Too slow", "Confusing"}},
        {"vantel", "positive", {"Clearer voice", "Great quality", "Easy to use", "Saved me time"}},
        {"vantel", "negative", {"Sounds unnatural", "Not enough effect", "Too slow", "Confusing"}},
        {"effects", "positive", {"Cleaner sound", "Great quality", "Easy to use", "Saved me time"}},
        {"effects", "negative", {"Didn't help", "Too aggressive", "Too slow", "Confusing"}},
    };
    for (const Case &c : cases) {
        // Goes from the key to the context and then to the tags, so one row checks both lookups.
        const auto set = FeedbackChipSets::resolve(feedbackContextForKey(c.key), QString(c.signal));
        ASSERT_TRUE(set) << c.key << " " << c.signal;
        EXPECT_EQ(set->tags, c.tags) << c.key << " " << c.signal;
        // The title depends on the thumb alone and is the same in all four contexts.
        EXPECT_EQ(set->title, QString(c.signal) == "positive" ? "What did you like most?" : "What didn't work for you?");
    }
    // An unknown key gives no context instead of a default one. The two checks below show that a
    // missing context or a missing thumb each leaves no tag set.
    EXPECT_FALSE(feedbackContextForKey("spatial"));
    EXPECT_FALSE(FeedbackChipSets::resolve(std::nullopt, QString("positive")));
    EXPECT_FALSE(FeedbackChipSets::resolve(FeedbackContext::mixer, std::nullopt));
}

TEST_F(AssistantPanelTest, DialogSwitchesTagSetsAndSendsTagsInTableOrderWithABlankCommentAsNone)
{
    // The task stays pending for as long as the dialog is open, so it is started here and its
    // result read after Send.
    auto pending = startTask(FeedbackComposer::show(m_root, FeedbackContext::assistant, "How was it?", std::nullopt,
                                                    std::nullopt, time()));
    settle();
    auto *dialog = find<AskForFeedbackDialog>();
    ASSERT_TRUE(dialog);
    // No thumb yet: Send is off, no tags, the comment is labelled and focused.
    EXPECT_FALSE(dialog->sendButton()->isEnabledForInput());
    EXPECT_TRUE(dialog->tagChips().empty());
    // The comment needs its own label while no tags are shown; once they are, their title takes
    // over and the label is hidden.
    EXPECT_TRUE(dialog->commentLabel()->isVisible());
    EXPECT_EQ(dialog->commentLabel()->text(), "Tell us more");
    EXPECT_EQ(QApplication::focusWidget(), dialog->commentField());
    EXPECT_EQ(dialog->commentField()->placeholderText(), "Share your thoughts (optional)");

    click(dialog->goodButton());
    EXPECT_EQ(chipLabels(*dialog), (QStringList{"Accurate edits", "Saved me time", "Easy to use", "Great quality"}));
    EXPECT_EQ(dialog->chipTitle()->text(), "What did you like most?");
    EXPECT_FALSE(dialog->commentLabel()->isVisible());
    EXPECT_TRUE(dialog->sendButton()->isEnabledForInput());

    // Chosen out of order; switching thumbs clears them, and back shows none selected.
    click(dialog->tagChips()[3]);
    // Chips 3 and 0 are clicked in that order, yet "Accurate edits" is listed first because the
    // table decides.
    click(dialog->tagChips()[0]);
    EXPECT_EQ(dialog->selectedTags(), (QStringList{"Accurate edits", "Great quality"}));
    click(dialog->notGoodButton());
    EXPECT_EQ(chipLabels(*dialog), (QStringList{"Wrong edits", "Missing context", "Too slow", "Confusing"}));
    EXPECT_TRUE(dialog->selectedTags().isEmpty());
    // Going back to the first thumb builds on nothing remembered: its earlier tags must not come
    // back selected.
    click(dialog->goodButton());
    for (auto *chip : dialog->tagChips())
        EXPECT_FALSE(chip->isSelected());
    click(dialog->tagChips()[2]);
    click(dialog->tagChips()[1]);
    click(dialog->goodButton()); // the same thumb again keeps the tags
    EXPECT_EQ(dialog->selectedTags(), (QStringList{"Saved me time", "Easy to use"}));
    saveShot("feedback_dialog_light");

    // Only spaces and a line break: trimming leaves nothing, so the result has no comment at all
    // instead of an empty one.
    dialog->commentField()->setPlainText("   \n  ");
    click(dialog->sendButton());
    ASSERT_TRUE(pending->done);
    // There are two layers here. The outer value is there once the task has ended, the inner one
    // only if the dialog was sent.
    ASSERT_TRUE(pending->value && pending->value->has_value());
    const AskForFeedbackResult result = **pending->value;
    EXPECT_EQ(result.signal, "positive");
    EXPECT_FALSE(result.comment);
    EXPECT_EQ(result.tags, (QStringList{"Saved me time", "Easy to use"}));
    EXPECT_FALSE(find<AskForFeedbackDialog>());
}

TEST_F(AssistantPanelTest, DialogClosedWithoutSendingGivesNothing)
{
    // The close icon, "Cancel", Escape and the barrier each close without a result.
    const std::function<void(AskForFeedbackDialog *)> closers[] = {
        [](AskForFeedbackDialog *d) { click(d->closeButton()); },
        [](AskForFeedbackDialog *d) { click(d->cancelButton()); },
        [this](AskForFeedbackDialog *d) { key(d, Qt::Key_Escape); },
        [this](AskForFeedbackDialog *d) {
            // The dialog's parent fills the space around it, so a press near its corner lands on
            // the barrier and not on the dialog.
            QWidget *frame = d->parentWidget();
            QTest::mouseClick(frame, Qt::LeftButton, {}, QPoint(5, 5));
            settle();
        },
    };
    for (const auto &close : closers) {
        // Each way of closing gets a new dialog, since the one before is gone. The negative thumb
        // is passed in, so Send could be used and closing is the only reason for an empty result.
        auto pending = startTask(FeedbackComposer::show(m_root, FeedbackContext::mixer, "Q", std::nullopt,
                                                        QString("negative"), time()));
        settle();
        auto *dialog = find<AskForFeedbackDialog>();
        ASSERT_TRUE(dialog);
        EXPECT_TRUE(dialog->sendButton()->isEnabledForInput()); // a thumb given at opening
        close(dialog);
        ASSERT_TRUE(pending->done);
        // The task has to end, so that whoever waits on it goes on, but with the inner value
        // unset.
        EXPECT_FALSE(pending->value->has_value());
        EXPECT_FALSE(find<AskForFeedbackDialog>());
    }
}

TEST_F(AssistantPanelTest, FooterSendsPanelThumbsThanksForFiveSecondsAndOtherKeysHaveNoTags)
{
    auto &cubit = connectAssistant();
    auto *footer = place(new PanelFeedbackFooter("How is the mixer working?", "mixer", &cubit, nullptr, time()));
    EXPECT_FALSE(footer->showsThanks());

    // The thumb that was clicked is carried into the dialog, which therefore opens with Send
    // enabled and the negative tags in place.
    click(footer->thumbsRow()->negativeButton());
    auto *dialog = find<AskForFeedbackDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->sendButton()->isEnabledForInput());
    EXPECT_EQ(chipLabels(*dialog), (QStringList{"Levels off", "Hard to control", "Too slow", "Confusing"}));
    // Chips 2 and 0 are "Too slow" and "Levels off". They go out the other way round, in table
    // order.
    click(dialog->tagChips()[2]);
    click(dialog->tagChips()[0]);
    dialog->commentField()->setPlainText("  too quiet  ");
    click(dialog->sendButton());
    // The signal travels over the connection to the double, so its arrival has to be waited for.
    ASSERT_TRUE(until([&] { return !received("user_signal").isEmpty(); }));
    const QJsonObject sent = received("user_signal").last();
    EXPECT_EQ(sent.value("source").toString(), "panel_thumbs");
    EXPECT_EQ(sent.value("signal").toString(), "negative");
    EXPECT_EQ(sent.value("comment").toString(), "too quiet");
    EXPECT_EQ(sent.value("tags").toArray(), (QJsonArray{"Levels off", "Too slow"}));
    // The footer's single key fills both fields.
    EXPECT_EQ(sent.value("panel_context").toObject(), (QJsonObject{{"panel", "mixer"}, {"feedback_key", "mixer"}}));
    settle();
    EXPECT_TRUE(toastTexts().contains("Thank you for the feedback!"));
    EXPECT_TRUE(footer->showsThanks());
    // The thanks last exactly 5000 ms: 4999 keeps them and 1 more takes them away.
    advance(4999);
    EXPECT_TRUE(footer->showsThanks());
    advance(1);
    EXPECT_FALSE(footer->showsThanks());

    // Closing without sending sends nothing.
    const auto before = received("user_signal").size();
    click(footer->thumbsRow()->positiveButton());
    click(find<AskForFeedbackDialog>()->cancelButton());
    settle();
    EXPECT_EQ(received("user_signal").size(), before);

    // A key outside the four contexts: no tags, the labelled comment.
    auto *other = place(new PanelFeedbackFooter("How is spatial?", "spatial", &cubit, nullptr, time()));
    // A key without a context still opens the dialog; it just has no tags, and the comment's label
    // then changes with the thumb.
    click(other->thumbsRow()->positiveButton());
    dialog = find<AskForFeedbackDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->tagChips().empty());
    EXPECT_EQ(dialog->commentLabel()->text(), "What was helpful?");
    click(dialog->notGoodButton());
    EXPECT_EQ(dialog->commentLabel()->text(), "What didn't work for you?");
    click(dialog->cancelButton());
}

TEST_F(AssistantPanelTest, FooterOfflineShowsNoToastAndKeepsTheThumbs)
{
    auto &cubit = connectAssistant();
    // The disconnect has run to its end before the footer is used, so the signal can't go out.
    runTask(cubit.disconnect());
    auto *footer = place(new PanelFeedbackFooter("How are the effects working?", "effects", &cubit, nullptr, time()));
    click(footer->thumbsRow()->positiveButton());
    click(find<AskForFeedbackDialog>()->sendButton());
    settle();
    // The toast and the thanks both depend on the signal having been sent. Clicking Send isn't
    // enough.
    EXPECT_FALSE(toastTexts().contains("Thank you for the feedback!"));
    EXPECT_FALSE(footer->showsThanks());
}

TEST_F(AssistantPanelTest, UnreadDotShowsOnlyWhileAnotherTabIsSelected)
{
    auto &cubit = connectAssistant();
    auto *tile = place(new QWidget, 48);
    // The tile gets a fixed size because the badge is expected to cover its whole rectangle.
    tile->resize(48, 40);
    auto *badge = new AssistantTabUnreadBadge(true, &cubit, tile);
    // The tab is marked hidden before the message goes out, so the reply arrives while nobody is
    // looking at it.
    cubit.markAssistantTabHidden();
    cubit.sendMessage("hello"); // the rule-based double answers
    ASSERT_TRUE(until([&] { return cubit.state().unreadAgentResponseCount >= 1; }));
    // There is an unread reply by now, yet no dot, because the badge itself was created as
    // selected. The dot needs both: something unread and another tab selected.
    EXPECT_FALSE(badge->showsDot()); // the assistant tab is the selected one
    badge->setSelected(false);
    EXPECT_TRUE(badge->showsDot());
    EXPECT_EQ(badge->geometry(), tile->rect());
    cubit.markAssistantTabViewed();
    settle();
    // The badge is still unselected, so it is the cleared unread count that removes the dot.
    EXPECT_FALSE(badge->showsDot());
}

TEST_F(AssistantPanelTest, HeaderMenuGivesFeedbackAndClearsTheConversationOnlyAfterConfirming)
{
    auto &cubit = connectAssistant();
    ASSERT_TRUE(cubit.sendMessage("hello"));
    // Waits for the reply and for processing to end. With fewer than two messages, the checks
    // below that the conversation stays would prove nothing.
    ASSERT_TRUE(until([&] { return cubit.state().messages.size() >= 2 && !cubit.state().isProcessing; }));
    auto *header = place(new AssistantHeaderTrailing(&cubit, nullptr, time()), 40);
    EXPECT_EQ(header->menuButton()->accessibleButtonLabel(), "Assistant options");

    // The rows can be looked up only once the menu is open, so each later use opens it again.
    click(header->menuButton());
    ASSERT_TRUE(menuRow("Give feedback"));
    ASSERT_TRUE(menuRow("Clear conversation"));
    EXPECT_TRUE(menuRow("Clear conversation")->item().destructive);
    saveShot("header_menu_light");
    menuRow("Give feedback")->activate();
    settle();
    auto *dialog = find<AskForFeedbackDialog>();
    ASSERT_TRUE(dialog);
    click(dialog->goodButton());
    click(dialog->sendButton());
    ASSERT_TRUE(until([&] { return !received("user_signal").isEmpty(); }));
    const QJsonObject sent = received("user_signal").last();
    // The same dialog reports another source here than from the footer, where it is
    // "panel_thumbs".
    EXPECT_EQ(sent.value("source").toString(), "panel_menu");
    // Without a comment the key is left out altogether; it isn't sent as an empty string.
    EXPECT_FALSE(sent.contains("comment"));
    EXPECT_EQ(sent.value("panel_context").toObject(),
              (QJsonObject{{"panel", "assistant"}, {"feedback_key", "assistant"}}));
    settle();
    EXPECT_TRUE(toastTexts().contains("Thank you for the feedback!"));

    // Cancelled, then dismissed on the barrier: the conversation stays.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The first round ends with "Cancel", the second with a press on the barrier.
        click(header->menuButton());
        menuRow("Clear conversation")->activate();
        settle();
        auto *modal = find<ui::ConfirmationModal>();
        ASSERT_TRUE(modal);
        EXPECT_EQ(modal->config().title, "Clear Conversation");
        EXPECT_EQ(modal->config().description,
                  "This will clear the current conversation history. Your edits will not be affected.");
        if (attempt == 0) {
            click(confirmationButton("Cancel"));
        } else {
            QTest::mouseClick(modal->parentWidget(), Qt::LeftButton, {}, QPoint(3, 3));
            settle();
        }
        EXPECT_TRUE(cubit.state().messages.size() >= 2);
        // The messages on screen alone don't settle it: the double must not have been asked to
        // clear a thread either.
        EXPECT_TRUE(assistant().clearedThreads().isEmpty());
    }

    // Taken before clearing because clearing opens a new connection, which the wait below
    // recognises by this count.
    const int connectionsBefore = assistant().connectionCount();
    click(header->menuButton());
    menuRow("Clear conversation")->activate();
    settle();
    // The button is found by its text, which has a capital C in "Conversation" where the menu row
    // has a small one.
    click(confirmationButton("Clear Conversation"));
    ASSERT_TRUE(until([&] { return !assistant().clearedThreads().isEmpty(); }));
    EXPECT_EQ(assistant().clearedThreads(), QStringList{"rec-1/base"});
    // Being connected isn't enough as a condition, since the old connection could still satisfy
    // it. The higher count shows that the new one is up.
    ASSERT_TRUE(until([&] { return cubit.state().isConnected && assistant().connectionCount() > connectionsBefore; }));
    EXPECT_TRUE(cubit.state().messages.isEmpty());
}

} // namespace
} // namespace corvane::testing

namespace corvane::testing {
namespace {

// Sends a key to whatever holds the focus.
void typeKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *focus = QApplication::focusWidget();
    // A failed ASSERT returns from this helper only, not from the test that called it, so the
    // tests check the focus again after their loops.
    ASSERT_TRUE(focus);
    QTest::keyClick(focus, key, modifiers);
    // Focus changes have to be processed before the caller asks which widget holds the focus.
    QCoreApplication::processEvents();
}

TEST_F(AssistantPanelTest, FeedbackDialogCanBeAnsweredWithTheKeyboardAlone)
{
    auto pending = startTask(FeedbackComposer::show(m_root, FeedbackContext::effects, "How are the effects working?",
                                                    std::nullopt, std::nullopt, time()));
    settle();
    auto *dialog = find<AskForFeedbackDialog>();
    ASSERT_TRUE(dialog);
    // The walk below starts from here, so the comment field must have the focus first.
    ASSERT_EQ(QApplication::focusWidget(), dialog->commentField());
    // Back from the comment to "Not good", then "Good".
    QWidget *reached = nullptr;
    // The limit of 12 steps makes a broken tab order fail at the assertion below instead of
    // looping forever.
    for (int i = 0; i < 12 && reached != dialog->goodButton(); ++i) {
        // Qt reports Shift+Tab as Key_Backtab with the Shift modifier, so both are sent.
        typeKey(Qt::Key_Backtab, Qt::ShiftModifier);
        reached = QApplication::focusWidget();
    }
    ASSERT_EQ(reached, dialog->goodButton());
    // Space presses the focused thumb, which also brings up the tags that the next loop looks for.
    typeKey(Qt::Key_Space);
    EXPECT_EQ(dialog->signal(), "positive");
    // On to the first tag, take it, and on to Send.
    for (int i = 0; i < 12 && !qobject_cast<FeedbackTagChip *>(QApplication::focusWidget()); ++i)
        typeKey(Qt::Key_Tab);
    // The loop may also have stopped at its limit, so this confirms that it reached a tag.
    ASSERT_TRUE(qobject_cast<FeedbackTagChip *>(QApplication::focusWidget()));
    typeKey(Qt::Key_Space);
    settle();
    // Taking a tag keeps the keyboard on it.
    auto *chip = qobject_cast<FeedbackTagChip *>(QApplication::focusWidget());
    // The chip is read from the focus again, not kept from before. That way the check covers both
    // that it is selected and that it still holds the focus.
    ASSERT_TRUE(chip);
    EXPECT_TRUE(chip->isSelected());
    for (int i = 0; i < 12 && QApplication::focusWidget() != dialog->sendButton(); ++i)
        typeKey(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), dialog->sendButton());
    typeKey(Qt::Key_Return);
    settle();
    ASSERT_TRUE(pending->done);
    ASSERT_TRUE(pending->value->has_value());
    // "Cleaner sound" is the first positive tag for effects, so tabbing forward reaches the tags
    // in table order.
    EXPECT_EQ((*pending->value)->tags, QStringList{"Cleaner sound"});
}

} // namespace
} // namespace corvane::testing
