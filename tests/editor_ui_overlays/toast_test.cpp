/*
 * Follows toasts from show to removal and checks who is told that a toast has ended, and when.
 * VeskToast keeps a table of what it has shown, while the presenter in the window holds the
 * visible items; the tests act on either side and watch how the two come back in line. Some
 * endings are reported at once, others when the next toast is shown, which is why many tests show
 * an extra one before counting. Frames and timers are moved by hand, since replacement waits for a
 * frame and closing for a duration.
 */
#include "overlay_fixture.h"

#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/toast_presenter.h"
#include "editor_ui/views/pipeline_progress.h"
#include "editor_ui/views/progress_spinner.h"
#include "editor_ui/views/tap_target.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_toast.h"

#include <QTest>

using namespace corvane::ui;
using namespace std::chrono_literals;

namespace {

class ToastTest : public OverlayTest {
protected:
    // The toast table is shared by the whole process and is cleared before a presenter exists. The
    // scope is in no layout, so it is given the window's size by hand.
    void SetUp() override
    {
        OverlayTest::SetUp();
        VeskToast::resetForTesting();
        scope = new ToastPresenterScope(new QWidget, {}, window.get(), time());
        scope->resize(window->size());
        scope->show();
    }
    // The table is cleared while the window still stands, so that no entry refers to a presenter
    // that has gone with it.
    void TearDown() override
    {
        VeskToast::resetForTesting();
        OverlayTest::TearDown();
    }
    ToastPresenter &presenter() { return scope->presenter(); }
    std::vector<ToastItem> shown() { return presenter().items(); }
    // Finds a named part at any depth of a toast's view. The result is null when the item has no
    // view, or has no part of that name and type.
    template<typename T = QWidget>
    T *part(const ToastItem &item, const char *name)
    {
        QWidget *view = presenter().viewOf(item);
        return view ? view->findChild<T *>(QString::fromLatin1(name)) : nullptr;
    }
    // Lets entrance and removal animations finish.
    void settle() { timers.advance(1000ms); }

    ToastPresenterScope *scope = nullptr;
};

// Replaces any onDismissed in the options with one that counts. The counter is held by reference
// and a report may come as late as the next show, so it must outlive the toast.
VeskToastOptions counting(int &dismissals, VeskToastOptions options = {})
{
    options.onDismissed = [&dismissals] { ++dismissals; };
    return options;
}

// In rough times: the first toast shows at 0 s and the second at 2 s. At 4 s the second is still
// there, and it closes at 6 s, its own 4 s later. The replaced toast never reports.
TEST_F(ToastTest, SameContentReplacesAfterTheFrameAndOnlyTheSurvivorReportsItsEnd)
{
    int first = 0, second = 0;
    const ToastItem a = VeskToast::show("Saved", counting(first));
    nextFrame();
    timers.advance(2s);
    const ToastItem b = VeskToast::show("Saved", counting(second));
    // The old toast stays until the end of the frame in which its successor showed.
    EXPECT_TRUE(presenter().find(a.id));
    EXPECT_TRUE(presenter().find(b.id));
    nextFrame();
    EXPECT_FALSE(presenter().find(a.id));
    EXPECT_EQ(shown(), std::vector<ToastItem>{b});
    EXPECT_EQ(VeskToast::liveCount(), 1);

    // The survivor closes 4 s after it was shown, not after the first one.
    timers.advance(2s);
    EXPECT_TRUE(presenter().find(b.id));
    EXPECT_EQ(second, 0);
    timers.advance(2s);
    EXPECT_EQ(second, 1);
    // The end is reported when closing starts, but the item stays with the presenter until its
    // removal animation is over.
    settle();
    EXPECT_FALSE(presenter().find(b.id));
    // Showing another toast makes the table look for vanished ones. Neither the replaced toast nor
    // the closed one may be reported by that.
    VeskToast::show("Other");
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST_F(ToastTest, IdentityComesFromTheKeyOrTheWholeContent)
{
    VeskToastOptions keyed;
    // With a key the text no longer matters, so progress messages with changing numbers replace
    // one another.
    keyed.dedupeKey = "export";
    VeskToast::show("Exporting 10%", keyed);
    nextFrame();
    VeskToast::show("Exporting 20%", keyed);
    nextFrame();
    EXPECT_EQ(shown().size(), 1u);

    VeskToastOptions error;
    error.type = VeskToastType::error;
    // Same text but a different type gives two identities. With the export toast that makes three.
    VeskToast::show("Offline");
    VeskToast::show("Offline", error);
    nextFrame();
    EXPECT_EQ(shown().size(), 3u);

    EXPECT_EQ(VeskToast::keyFor("x", keyed), QStringLiteral("key") + QChar(0) + "export");
    VeskToastOptions withTitle;
    withTitle.title = "T";
    withTitle.onAction = [] {};
    // The parts are joined with a null character, which keeps their borders clear whatever the
    // text contains. A field that is not set is written as a character of its own, so it keeps its
    // place in the list.
    const QStringList parts = VeskToast::contentKey("m", withTitle).split(QChar(0));
    const QString absent(QChar(1));
    EXPECT_EQ(parts, (QStringList{"content", "info", "T", "m", absent, absent, absent, absent, absent, "true", "false",
                                  "false"}));
}

TEST_F(ToastTest, EveryEndingReportsOnceExceptReplacementAndDismiss)
{
    // Close glyph: once, and a later auto-close of the same item adds nothing.
    int byGlyph = 0;
    const ToastItem a = VeskToast::show("A", counting(byGlyph));
    nextFrame();
    auto *close = part<TapTarget>(a, "vesk-toast-close");
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(byGlyph, 1);
    // Well past the 4 s default, so an auto-close timer still running for this item would have
    // fired and shown up as a second report.
    timers.advance(10s);
    VeskToast::show("next");
    EXPECT_EQ(byGlyph, 1);

    // Dismiss through VeskToast: never reported.
    int dismissed = 0;
    const ToastItem b = VeskToast::show("B", counting(dismissed));
    nextFrame();
    VeskToast::dismiss(b);
    settle();
    VeskToast::show("after B");
    EXPECT_EQ(dismissed, 0);

    // Gone by other means: reported at the next show, once.
    int other = 0;
    const ToastItem c = VeskToast::show("C", counting(other));
    nextFrame();
    // Goes round VeskToast straight to the presenter, so the table learns of it only when the next
    // toast is shown.
    presenter().dismiss(c, false);
    EXPECT_EQ(other, 0);
    VeskToast::show("D");
    EXPECT_EQ(other, 1);
    VeskToast::show("E");
    EXPECT_EQ(other, 1);

    // Gone before its first frame: not counted as gone yet.
    int early = 0;
    const ToastItem f = VeskToast::show("F", counting(early));
    // Removed before a frame has passed. A toast not yet seen in the presenter could as well be on
    // its way in, so its absence counts only after the next frame.
    presenter().dismiss(f, false);
    VeskToast::show("G");
    EXPECT_EQ(early, 0);
    nextFrame();
    VeskToast::show("H");
    EXPECT_EQ(early, 1);
}

TEST_F(ToastTest, TheEleventhToastDropsTheOldestWhichReportsAtOnce)
{
    // Sized in full at the start because the callbacks hold references to its elements; growing
    // the vector would leave them dangling.
    std::vector<int> ends(11, 0);
    std::vector<ToastItem> items;
    for (int i = 0; i < 11; ++i) {
        VeskToastOptions options;
        options.autoCloseDuration = std::nullopt;
        items.push_back(VeskToast::show(QStringLiteral("Toast %1").arg(i), counting(ends[i], options)));
        // Toast 0 gets its frame, so it is known to have been on screen when the eleventh pushes
        // it out.
        if (i == 0)
            nextFrame();
    }
    EXPECT_EQ(shown().size(), 10u);
    EXPECT_FALSE(presenter().find(items[0].id));
    EXPECT_EQ(ends[0], 1);
    nextFrame();
    // Ten are still up, so this one pushes out toast 1. Toast 0 must not be reported a second
    // time.
    VeskToast::show("one more");
    EXPECT_EQ(ends[0], 1);
    EXPECT_EQ(ends[1], 1);
    for (int i = 2; i < 11; ++i)
        EXPECT_EQ(ends[i], 0) << i;
}

TEST_F(ToastTest, WithoutADurationAToastStaysUntilClosed)
{
    VeskToastOptions options;
    // An empty duration turns auto-close off; leaving the option alone would give the 4 s default.
    options.autoCloseDuration = std::nullopt;
    const ToastItem item = VeskToast::show("Stays", options);
    nextFrame();
    timers.advance(120s);
    EXPECT_TRUE(presenter().find(item.id));
}

TEST_F(ToastTest, ActionsShowAsLinkOrPill)
{
    struct Case {
        VeskToastType type;
        bool title;
        ToastActionForm form;
    };
    // Both type and title count: success turns from link to pill once it has a title, whereas info
    // stays a link even with one.
    const Case cases[] = {
        {VeskToastType::info, true, ToastActionForm::link},
        {VeskToastType::error, true, ToastActionForm::pill},
        {VeskToastType::warning, false, ToastActionForm::link},
        {VeskToastType::success, false, ToastActionForm::link},
        {VeskToastType::success, true, ToastActionForm::pill},
    };
    for (const Case &c : cases) {
        VeskToastConfig config;
        config.type = c.type;
        config.actionLabel = "Retry";
        config.onAction = [] {};
        if (c.title)
            config.title = "Title";
        EXPECT_EQ(toastActionForm(config), c.form) << int(c.type) << c.title;
    }

    // The link acts and closes; the pill acts and stays.
    int actions = 0, linkEnds = 0, pillEnds = 0;
    VeskToastOptions info = counting(linkEnds);
    info.title = "Update";
    info.actionLabel = "Install";
    info.onAction = [&] { ++actions; };
    const ToastItem linkToast = VeskToast::show("Ready", info);
    VeskToastOptions error = counting(pillEnds);
    error.type = VeskToastType::error;
    error.title = "Upload failed";
    error.actionLabel = "Retry";
    error.onAction = [&] { ++actions; };
    const ToastItem pillToast = VeskToast::show("No connection", error);
    nextFrame();
    QTest::mouseClick(part<TapTarget>(pillToast, "vesk-toast-action-pill"), Qt::LeftButton);
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(pillEnds, 0);
    QTest::mouseClick(part<TapTarget>(linkToast, "vesk-toast-action-link"), Qt::LeftButton);
    EXPECT_EQ(actions, 2);
    EXPECT_EQ(linkEnds, 1);
    // One second finishes the link toast's removal but is short of the 4 s after which the pill
    // toast would close by itself.
    settle();
    EXPECT_FALSE(presenter().find(linkToast.id));
    EXPECT_TRUE(presenter().find(pillToast.id));
}

TEST_F(ToastTest, ToastsStackAtTheTopCentreNewestFirst)
{
    const ToastItem older = VeskToast::show("Older");
    const ToastItem newer = VeskToast::show("Newer");
    // Positions are read only after the entrance animations, while which they could still be
    // moving.
    settle();
    const QRect top = presenter().geometryOf(newer);
    const QRect below = presenter().geometryOf(older);
    EXPECT_EQ(top.width(), 320);
    // For an 800 px window the toast starts at 240, and 240 + 160 gives the middle, 400.
    EXPECT_EQ(top.left() + top.width() / 2, window->width() / 2);
    EXPECT_EQ(top.top(), 16);
    EXPECT_GE(below.top(), top.bottom());
    // Above the window's own content, in the toast band.
    EXPECT_EQ(OverlayHost::of(window.get())->entries(OverlayLayer::toast).size(), 2u);
}

TEST_F(ToastTest, LoadingToastFormsAndItsProgress)
{
    struct Case {
        std::optional<double> progress;
        bool isError;
        bool showClose;
        bool bar, spinner, errorGlyph, close;
    };
    // Progress of exactly 0 still shows the spinner, and the bar comes with a value above it. An
    // error gets a close button even when none was asked for, so it can be cleared away.
    const Case cases[] = {
        {0.0, false, true, false, true, false, true},
        {0.4, false, true, true, false, false, true},
        {std::nullopt, true, false, false, false, true, true},
        {std::nullopt, false, false, false, true, false, false},
    };
    for (const Case &c : cases) {
        VeskLoadingToastView view({"Exporting", nullptr, c.showClose, c.progress, c.isError}, nullptr, time());
        EXPECT_EQ(view.findChild<MiniProgressBar *>() != nullptr, c.bar);
        EXPECT_EQ(view.findChild<ProgressSpinner *>() != nullptr, c.spinner);
        EXPECT_EQ(view.findChild<QWidget *>("loading-toast-error") != nullptr, c.errorGlyph);
        EXPECT_EQ(view.findChild<VeskButton *>("loading-toast-close") != nullptr, c.close);
    }

    // The options keep a pointer to this object, so it has to live as long as the toast does. The
    // toast is removed before the test ends.
    ToastProgress progress(0);
    VeskLoadingToastOptions options;
    options.progress = &progress;
    const ToastItem item = VeskLoadingToast::show("Importing", options);
    auto *view = qobject_cast<VeskLoadingToastView *>(presenter().viewOf(item));
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->showsBar());
    // The open toast follows the value by itself and swaps its spinner for the bar without being
    // shown again.
    progress.setValue(0.5);
    EXPECT_TRUE(view->showsBar());
    EXPECT_EQ(VeskToast::liveCount(), 0); // loading toasts are not in the table
    // Loading toasts have no auto-close: the work they stand for may take any length of time.
    timers.advance(60s);
    EXPECT_TRUE(presenter().find(item.id));
    // The default close dismisses it.
    view->findChild<VeskButton *>("loading-toast-close")->config().onPressed();
    settle();
    EXPECT_FALSE(presenter().find(item.id));
}

} // namespace
