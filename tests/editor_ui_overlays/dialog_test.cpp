/*
 * Opens the kit's dialogs through UIHelpers, answers them by key, button, click outside or
 * retraction, and checks the value each awaited task ends with. Every dialog test follows one
 * path: await() stores the task's result in a Pending, card() finds the dialog in the window, and
 * the answer resumes the task at once, so results are read without running an event loop. Closed
 * dialogs linger until their deferred delete is delivered, which matters when one test opens
 * several. The last test follows an error message to the toast presenter instead.
 */
#include "overlay_fixture.h"

#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/overlay_manager.h"
#include "editor_ui/runtime/toast_presenter.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/picker_popover.h"
#include "editor_ui/views/text_inputs.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_toast.h"

#include <QTest>

using namespace corvane::ui;

namespace {

class DialogTest : public OverlayTest {
protected:
    // Tells a dialog that is still open from one closed without an answer: value is empty in both,
    // but done is set in the second alone.
    template<typename T>
    struct Pending {
        bool done = false;
        std::optional<T> value;
    };
    // Runs up to the co_await as soon as it is called and writes to `into` when the dialog closes,
    // so the Pending must outlive the dialog. The task is taken by value to live in the
    // coroutine's own frame.
    template<typename T>
    QCoro::Task<void> await(QCoro::Task<std::optional<T>> task, Pending<T> &into)
    {
        into.value = co_await std::move(task);
        into.done = true;
    }
    // A closed dialog is still a child of the window until its deferred delete is delivered, so
    // deliver those before looking up a second dialog of the same type.
    template<typename Card>
    Card *card()
    {
        return window->findChild<Card *>();
    }
};

TEST_F(DialogTest, ConfirmKeysAndButtons)
{
    enum class Way { escape, enter, keypadEnter, cancel, action, close, barrier };
    struct Case {
        Way way;
        std::optional<bool> expected;
    };
    // Escape and Cancel are an answer, false. The close button and a click on the barrier leave
    // the question unanswered, so the caller gets nullopt and can tell the two apart.
    const Case cases[] = {
        {Way::escape, false},         {Way::enter, true},    {Way::keypadEnter, true}, {Way::cancel, false},
        {Way::action, true},          {Way::close, std::nullopt}, {Way::barrier, std::nullopt},
    };
    for (const Case &c : cases) {
        Pending<bool> result;
        auto running = await(UIHelpers::showConfirmBottomSheet(window.get(), "Delete recording?", "It goes to the trash.",
                                                              "Delete", {.isDestructive = true}),
                             result);
        auto *modal = card<ConfirmationModal>();
        ASSERT_NE(modal, nullptr);
        EXPECT_EQ(OverlayManager::instance().liveCount(), 1);
        switch (c.way) {
        case Way::escape: QTest::keyClick(modal, Qt::Key_Escape); break;
        case Way::enter: QTest::keyClick(modal, Qt::Key_Return); break;
        case Way::keypadEnter: QTest::keyClick(modal, Qt::Key_Enter, Qt::KeypadModifier); break;
        case Way::cancel: modal->findChild<VeskButton *>("dialog-cancel")->config().onPressed(); break;
        case Way::action: modal->findChild<VeskButton *>("dialog-action")->config().onPressed(); break;
        case Way::close: modal->closeButton()->config().onPressed(); break;
        case Way::barrier: clickAt(QPoint(5, 5)); break;
        }
        ASSERT_TRUE(result.done) << int(c.way);
        EXPECT_EQ(result.value, c.expected) << int(c.way);
        EXPECT_EQ(OverlayManager::instance().liveCount(), 0);
        // Removes this round's dialog, or the next round's card() could return it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(card<ConfirmationModal>(), nullptr);
    }
}

TEST_F(DialogTest, CustomActionsBindEnterOnlyToAPrimaryAction)
{
    ConfirmationModalConfig none;
    // Neither action has the third field set, the one that makes an action primary, so Enter
    // resolves to no outcome. Cancel still resolves to a close, one that carries no value.
    none.actions = std::vector<ModalAction>{{"Keep", 1}, {"Discard", 2, false, true}};
    EXPECT_EQ(ConfirmationModal::resolveEnterAction(none), DialogOutcome::none());
    EXPECT_EQ(ConfirmationModal::resolveCancelAction(none), DialogOutcome::close());
    ConfirmationModalConfig primary = none;
    primary.actions->push_back({"Save", 3, true});
    primary.actions->push_back({"Save all", 4, true});
    // With two primary actions the first in the list wins: 3 from Save, not 4 from Save all.
    EXPECT_EQ(ConfirmationModal::resolveEnterAction(primary), DialogOutcome::close(3));

    Pending<int> result;
    auto running = await(UIHelpers::showConfirmActions<int>(window.get(), "Unsaved edits", "Save them?",
                                                           {{"Keep", 1}, {"Discard", 2, false, true}}),
                         result);
    auto *modal = card<ConfirmationModal>();
    EXPECT_FALSE(modal->actionsInColumn());
    QTest::keyClick(modal, Qt::Key_Return);
    EXPECT_FALSE(result.done);
    // Buttons keep the order of the actions, so index 1 is Discard and the result is 2.
    modal->actionButtons()[1]->config().onPressed();
    ASSERT_TRUE(result.done);
    EXPECT_EQ(result.value, 2);

    Pending<int> three;
    auto again = await(UIHelpers::showConfirmActions<int>(window.get(), "Apply changes?", "",
                                                         {{"A", 1}, {"B", 2, true}, {"C", 3}}),
                       three);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    modal = card<ConfirmationModal>();
    // Two actions sat side by side above; a third puts them in a column. Return then picks B, the
    // primary one, though it is not first.
    EXPECT_TRUE(modal->actionsInColumn());
    QTest::keyClick(modal, Qt::Key_Return);
    EXPECT_EQ(three.value, 2);
}

TEST_F(DialogTest, OpeningADialogClosesMenusAndRetractionHonoursWhatIsOnTop)
{
    int menuClosed = 0;
    PickerPopoverConfig config;
    config.onClosed = [&] { ++menuClosed; };
    auto *box = new QWidget;
    box->setFixedSize(50, 50);
    PickerPopover menu(window.get(), box, PopoverTarget::at(window->mapToGlobal(QPoint(50, 50))), config);
    menu.show();

    std::function<void()> retractLower;
    Pending<bool> lower;
    // onPresented is called before showConfirmBottomSheet hands back its task, so the retract
    // function can be used straight away.
    auto a = await(UIHelpers::showConfirmBottomSheet(window.get(), "Cancel export?", "", "Cancel export",
                                                    {.onPresented = [&](auto r) { retractLower = r; }}),
                   lower);
    EXPECT_EQ(menuClosed, 1);
    ASSERT_TRUE(retractLower);
    Pending<bool> upper;
    auto b = await(UIHelpers::showConfirmBottomSheet(window.get(), "Log out?", "", "Log out"), upper);
    // Retracting a dialog that has another above it ends its own task with nullopt and leaves the
    // upper one open, still waiting for its answer.
    retractLower();
    EXPECT_TRUE(lower.done);
    EXPECT_EQ(lower.value, std::nullopt);
    EXPECT_FALSE(upper.done);
    retractLower(); // already gone: nothing
    // The lower dialog may still be among the window's children, so the key goes to the last one,
    // the dialog opened later.
    QTest::keyClick(window->findChildren<ConfirmationModal *>().back(), Qt::Key_Escape);
    EXPECT_EQ(upper.value, false);

    // Retracted while on top: false.
    std::function<void()> retract;
    Pending<bool> top;
    auto c = await(UIHelpers::showConfirmBottomSheet(window.get(), "t", "d", "ok",
                                                    {.onPresented = [&](auto r) { retract = r; }}),
                   top);
    retract();
    EXPECT_EQ(top.value, false);
}

TEST_F(DialogTest, TextPromptNeverSubmitsABlankEntry)
{
    Pending<QString> result;
    auto running = await(UIHelpers::showTextInputModal(window.get(), "Name", "Draft", "Rename"), result);
    auto *modal = card<TextInputModal>();
    ASSERT_NE(modal, nullptr);
    QLineEdit *input = modal->field()->input();
    EXPECT_EQ(input->selectedText(), "Draft");
    input->setText("   ");
    EXPECT_TRUE(modal->isEmpty());
    // A blank entry is refused in two places: the action button has no handler to call, and Return
    // in the field does nothing. Three spaces count as blank because the text is trimmed, as "  a
    // " becoming "a" shows below.
    EXPECT_FALSE(modal->actionButton()->config().onPressed);
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_FALSE(result.done);
    input->setText("  a ");
    QTest::keyClick(input, Qt::Key_Return);
    ASSERT_TRUE(result.done);
    EXPECT_EQ(result.value, QString("a"));

    Pending<QString> cancelled;
    auto again = await(UIHelpers::showTextInputModal(window.get(), "Name", "", "Rename"), cancelled);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Cancelling a prompt gives nullopt, where cancelling a confirmation gives false: a prompt's
    // value is text, so no string is set aside to mean cancelled.
    card<TextInputModal>()->cancelButton()->config().onPressed();
    EXPECT_TRUE(cancelled.done);
    EXPECT_EQ(cancelled.value, std::nullopt);
}

TEST_F(DialogTest, ErrorSnackBarIsAnErrorToast)
{
    ToastPresenterScope scope(nullptr, {}, window.get(), time());
    VeskToast::resetForTesting();
    // The call names neither window nor presenter; the toast reaches the scope opened above, which
    // therefore has to exist first.
    UIHelpers::showErrorSnackBar("Upload failed");
    ASSERT_EQ(scope.presenter().items().size(), 1u);
    const ToastItem shown = scope.presenter().items().front();
    auto *view = qobject_cast<VeskToastView *>(scope.presenter().viewOf(shown));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->config().type, VeskToastType::error);
    EXPECT_EQ(view->config().message, "Upload failed");
    EXPECT_FALSE(view->config().title);
    EXPECT_FALSE(view->config().hasAction());
    VeskToast::resetForTesting();
}

} // namespace
