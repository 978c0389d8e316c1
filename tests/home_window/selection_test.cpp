#include "home_fixture.h"

#include "app/services/preferences/recently_opened_store.h"
#include "app/views/home/home_menu_controller.h"
#include "app/views/home/home_sidebar.h"
#include "editor_ui/runtime/overlay_manager.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QWindow>

#include <algorithm>
#include <map>

using namespace corvane;
using namespace corvane::testing;
using namespace std::chrono_literals;

namespace {

Contact person(const QString &id, const QString &first)
{
    Contact c;
    c.id = id;
    c.firstName = first;
    return c;
}

// Hands every event of the application to `see`, taking none.
class EventSpy final : public QObject {
public:
    explicit EventSpy(std::function<void(QObject *, QEvent *)> see) : m_see(std::move(see)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        m_see(watched, event);
        return false;
    }

private:
    std::function<void(QObject *, QEvent *)> m_see;
};

} // namespace

class HomeSelectionTest : public HomeFixture {
protected:
    // Four podcasts, newest first on screen: d, c, b, a.
    void fourPodcasts()
    {
        serverPodcast("a", "Alpha", "2026-01-01T10:00:00Z", 600, QStringLiteral("f1"));
        serverPodcast("b", "Bravo", "2026-01-02T10:00:00Z", 600, QStringLiteral("f1"));
        serverPodcast("c", "Charlie", "2026-01-03T10:00:00Z");
        serverPodcast("d", "Delta", "2026-01-04T10:00:00Z");
    }
    QStringList screenOrder()
    {
        QStringList out;
        for (const Recording &r : recordings().state().watchedPodcasts)
            out << r.id;
        return out;
    }
    QSet<QString> additional() { return recordings().state().additionalSelectedPodcastIds; }
};

// Plain click selects one; Ctrl-click adds or removes one; Shift-click adds
// the range from the selected podcast in screen order.
TEST_F(HomeSelectionTest, CtrlAndShiftClickSelection)
{
    fourPodcasts();
    openHome();
    ASSERT_TRUE(watchedCount(4));
    settle();
    const QStringList order = screenOrder();
    ASSERT_EQ(order.size(), 4);
    EXPECT_EQ(selectedId(), order[0]); // the first of the list arrived first

    click(order[1]);
    EXPECT_EQ(selectedId(), order[1]);
    EXPECT_TRUE(additional().isEmpty());

    click(order[3], Qt::ControlModifier);
    EXPECT_EQ(selectedId(), order[1]);
    EXPECT_EQ(additional(), QSet<QString>({order[3]}));
    settle();
    EXPECT_TRUE(podcastList()->cardFor(order[3])->config().isSelected);
    EXPECT_FALSE(podcastList()->cardFor(order[2])->config().isSelected);

    click(order[3], Qt::ControlModifier); // again: removed
    EXPECT_TRUE(additional().isEmpty());
    click(order[1], Qt::ControlModifier); // the selected one itself: unchanged
    EXPECT_EQ(selectedId(), order[1]);
    EXPECT_TRUE(additional().isEmpty());

    click(order[3], Qt::ShiftModifier);
    EXPECT_EQ(selectedId(), order[1]);
    EXPECT_EQ(additional(), QSet<QString>({order[2], order[3]}));

    // A plain click ends the multi-selection and any person's selection.
    contacts.selected = person("c1", "Ann");
    click(order[0]);
    EXPECT_EQ(selectedId(), order[0]);
    EXPECT_TRUE(additional().isEmpty());
    EXPECT_FALSE(contacts.selected);
}

// The sidebar's rows, built again for a new section or account while the
// window shows, show as they are made: the next frame never lacks them. The
// account makes only the user row again.
TEST_F(HomeSelectionTest, SidebarRowsBuiltAgainShowAtOnce)
{
    fourPodcasts();
    HomePage &home = openHome();
    ASSERT_TRUE(watchedCount(4));
    settle();
    navigation().navigateToContacts(); // the rows are built again
    for (const char *name : {"user", "podcasts", "people", "trash"}) {
        ui::BaseListItem *row = home.sidebar()->row(QString::fromLatin1(name));
        ASSERT_TRUE(row) << name;
        EXPECT_TRUE(row->isVisible()) << name;
    }
    EXPECT_TRUE(home.sidebar()->row("people")->config().isSelected);

    // The account coming in makes the user row again, in its place; the
    // other rows stay as they are.
    std::map<QString, QPointer<ui::BaseListItem>> before;
    for (const char *name : {"user", "podcasts", "people", "trash"})
        before[QString::fromLatin1(name)] = home.sidebar()->row(QString::fromLatin1(name));
    HomeSidebarState account = home.sidebar()->state();
    account.userName = QStringLiteral("Ada Lovelace");
    home.sidebar()->setState(account);
    ui::BaseListItem *user = home.sidebar()->row("user");
    ASSERT_TRUE(user);
    EXPECT_NE(user, before["user"].data());
    EXPECT_TRUE(user->isVisible());
    EXPECT_EQ(user->config().title, QStringLiteral("Ada Lovelace"));
    for (const char *name : {"podcasts", "people", "trash"})
        EXPECT_EQ(home.sidebar()->row(QString::fromLatin1(name)), before[QString::fromLatin1(name)].data()) << name;
    settle();
    EXPECT_LT(user->mapTo(home.sidebar(), QPoint()).y(),
              home.sidebar()->row("podcasts")->mapTo(home.sidebar(), QPoint()).y());
}

// Each section change resets the selection its own way; the same section
// again changes nothing; a recent podcast opened from elsewhere is kept.
TEST_F(HomeSelectionTest, SelectionFollowsNavigation)
{
    fourPodcasts();
    contacts.list = {person("c1", "Ann"), person("c2", "Bob")};
    HomePage &home = openHome();
    ASSERT_TRUE(watchedCount(4));
    settle();
    const QStringList order = screenOrder();
    click(order[2]);
    navigation().navigateToPodcasts(); // already there: nothing emitted, nothing changes
    EXPECT_EQ(selectedId(), order[2]);

    navigation().navigateToContacts();
    EXPECT_FALSE(selectedId());
    ASSERT_TRUE(contacts.selected);
    EXPECT_EQ(contacts.selected->id, "c1");
    EXPECT_EQ(home.detailChoice().kind, DetailPaneKind::contact);
    EXPECT_TRUE(home.sidebar()->row("people")->config().isSelected);

    navigation().navigateToFolder("f1");
    EXPECT_FALSE(contacts.selected);
    ASSERT_TRUE(selectedId());
    EXPECT_EQ(*selectedId(), order.indexOf("b") < order.indexOf("a") ? "b" : "a"); // the first filed one

    navigation().navigateToFolder("f-empty");
    EXPECT_FALSE(selectedId());
    EXPECT_EQ(home.detailChoice().kind, DetailPaneKind::importDropZone);

    navigation().navigateToProfile();
    EXPECT_FALSE(selectedId());
    EXPECT_EQ(home.detailChoice().kind, DetailPaneKind::settingsPage);
    EXPECT_EQ(home.detailPane()->key(), "profile-account");

    navigation().navigateToPodcasts();
    EXPECT_EQ(selectedId(), order[0]);

    // Opening a recent podcast from People selects it and goes to Podcasts, keeping it.
    navigation().navigateToContacts();
    const Recording recent = recordings().state().watchedPodcasts[3];
    home.menuController().openRecentlyOpened(recent);
    EXPECT_TRUE(navigation().isOnPodcasts());
    EXPECT_EQ(selectedId(), recent.id);
    EXPECT_FALSE(contacts.selected);
    EXPECT_FALSE(home.selection().keepSelection());
}

// In Recently Deleted the selection moves to the item now at its place when
// the trash changes; emptying clears everything.
TEST_F(HomeSelectionTest, TrashChangesMoveTheSelection)
{
    fourPodcasts();
    HomePage &home = openHome();
    ASSERT_TRUE(watchedCount(4));
    runTask(home.confirmEmptyTrash()); // an empty trash asks nothing
    EXPECT_EQ(ui::OverlayManager::instance().liveCount(), 0);
    for (const char *id : {"a", "b", "c"}) {
        const Recording r = *runTask(recordings().getFullRecording(id));
        runTask(recordings().deleteRecording(r));
    }
    ASSERT_TRUE(waitUntil([&] { return tree->trash().state().recordings.size() == 3; }));
    settle();
    EXPECT_FALSE(home.sidebar()->row("trash")->config().actions.empty()); // "Empty" is offered

    navigation().navigateToRecentlyDeleted();
    QStringList trashOrder;
    for (const Recording &r : tree->trash().state().recordings)
        trashOrder << r.id;
    EXPECT_EQ(selectedId(), trashOrder[0]);

    // Select the middle one, then recover it.
    const Recording middle = tree->trash().state().recordings[1];
    recordings().selectPodcastForDetails(middle, true);
    runTask(recordings().restoreRecording(middle));
    ASSERT_TRUE(waitUntil([&] { return tree->trash().state().recordings.size() == 2; }));
    settle();
    EXPECT_EQ(selectedId(), trashOrder[2]); // the item now at the former place

    // The selected last one goes: the place is past the end, so the new last one.
    runTask(recordings().restoreRecording(tree->trash().state().recordings[1]));
    ASSERT_TRUE(waitUntil([&] { return tree->trash().state().recordings.size() == 1; }));
    settle();
    EXPECT_EQ(selectedId(), trashOrder[0]);

    // Emptying (answered yes) clears the selections and the overrides.
    tree->detailPane().pushRecording({trashOrder[0]});
    contacts.selected = person("c9", "Zed");
    runTask(tree->trash().emptyTrash());
    home.selection().afterTrashEmptied();
    EXPECT_FALSE(selectedId());
    EXPECT_FALSE(contacts.selected);
    EXPECT_FALSE(tree->detailPane().state().isNotEmpty());
    ASSERT_TRUE(waitUntil([&] { return tree->trash().state().isEmpty(); }));
    settle();
    EXPECT_TRUE(home.sidebar()->row("trash")->config().actions.empty());
}

// Trash replacement by position, with people after podcasts, on plain states.
TEST_F(HomeSelectionTest, TrashReplacementAcrossPodcastsAndPeople)
{
    makeTree();
    bool shown = true;
    HomeSelection selection({navigation(), recordings(), tree->trash(), tree->detailPane(), &contacts,
                             [&] { return shown; }});
    Recording r1;
    r1.id = QStringLiteral("r1");
    Recording r2;
    r2.id = QStringLiteral("r2");
    TrashState before;
    before.recordings = {r1, r2};
    before.contacts = {person("c1", "Ann"), person("c2", "Bob")};
    // The selected person c1 (place 2) leaves: place 2 of the new list is c2.
    contacts.selected = person("c1", "Ann");
    TrashState after = before;
    after.contacts = {person("c2", "Bob")};
    selection.syncTrashSelection(after, false, before);
    ASSERT_TRUE(contacts.selected);
    EXPECT_EQ(contacts.selected->id, "c2");
    EXPECT_FALSE(selectedId());

    // Nothing selected: the first deleted podcast; no podcasts: the first person.
    contacts.selected.reset();
    selection.syncTrashSelection(after, false, before);
    EXPECT_EQ(selectedId(), "r1");
    TrashState peopleOnly;
    peopleOnly.contacts = {person("c3", "Cy")};
    selection.syncTrashSelection(peopleOnly, true, std::nullopt);
    EXPECT_FALSE(selectedId());
    EXPECT_EQ(contacts.selected->id, "c3");

    // A selection still in the trash stays; a window no longer shown does nothing.
    selection.syncTrashSelection(peopleOnly, false, before);
    EXPECT_EQ(contacts.selected->id, "c3");
    shown = false;
    selection.syncTrashSelection(TrashState{}, true, std::nullopt);
    EXPECT_EQ(contacts.selected->id, "c3");

    EXPECT_FALSE(HomeSelection::trashIdsChanged(before, before));
    TrashState renamed = before;
    renamed.recordings[0].title = QStringLiteral("new title");
    EXPECT_FALSE(HomeSelection::trashIdsChanged(before, renamed));
    EXPECT_TRUE(HomeSelection::trashIdsChanged(before, after));
}

TEST(StorageNotices, Texts)
{
    const QString kept = QStringLiteral(" Podcasts with unuploaded changes were kept.");
    struct Case {
        std::optional<HomeStorageNotice> notice;
        QString text;
    };
    const Case cases[] = {
        {HomeStorageNotice::diskFull,
         "Your device ran out of space. Downloads were cancelled and their local copies removed."},
        {HomeStorageNotice::cleanupFailed, "Your device ran out of space. Some local files could not be removed. Free "
                                           "up space and try removing them again."},
        {HomeStorageNotice::removalBlocked,
         "Local copies cannot be removed until all changes have uploaded. Keep the app open and try again."},
        {HomeStorageNotice::verificationBlocked, "Your older local copies could not be verified. Connect to the "
                                                 "internet and try again. Your local files have been kept."},
        {HomeStorageNotice::updateFailed, "The local copy could not be updated. Please try again."},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(storageNoticeMessage(c.notice, 0), c.text);
        EXPECT_EQ(storageNoticeMessage(c.notice, 2), c.text + kept);
    }
    EXPECT_EQ(storageNoticeMessage(std::nullopt, 3), "");
}

// A new notice serial shows one error toast; the same serial again does not.
TEST_F(HomeSelectionTest, StorageNoticesBecomeErrorToasts)
{
    openHome();
    EXPECT_TRUE(toasts().empty());
    HomeStorageState next;
    next.notice = HomeStorageNotice::updateFailed;
    next.protectedCount = 2;
    next.noticeSerial = 1;
    storage.set(next);
    QCoreApplication::processEvents();
    auto shown = toasts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, "The local copy could not be updated. Please try again. Podcasts with unuploaded "
                                "changes were kept.");
    EXPECT_EQ(shown[0].type, ui::VeskToastType::error);

    next.copies.insert("x", {}); // another change, the same notice
    storage.set(next);
    QCoreApplication::processEvents();
    EXPECT_EQ(toasts().size(), 1u);

    next.notice.reset(); // a serial without a notice shows nothing
    next.noticeSerial = 2;
    storage.set(next);
    QCoreApplication::processEvents();
    EXPECT_EQ(toasts().size(), 1u);
}

// Ctrl+P (also with Shift) reaches the palette hook wherever the focus is.
TEST_F(HomeSelectionTest, CtrlPOpensThePalette)
{
    HomePage &home = openHome();
    QTest::keyClick(home.sidebar(), Qt::Key_P, Qt::ControlModifier);
    QTest::keyClick(home.middlePane(), Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(home.middlePane(), Qt::Key_P);
    EXPECT_EQ(paletteOpens, 2);
    QTest::mouseClick(home.sidebar()->strip()->searchButton(), Qt::LeftButton);
    EXPECT_EQ(paletteOpens, 3);

    // After its first frame the window publishes its menu controller, and
    // takes it back when it goes.
    window->update();
    ASSERT_TRUE(waitUntil([&] { return HomeMenuRegistry::instance().controller() == &home.menuController(); }));
    window.reset();
    EXPECT_EQ(HomeMenuRegistry::instance().controller(), nullptr);
}

// The library from the keyboard, keys sent to the window: Tab reads the
// window in order (the sidebar, the list, then the detail pane) and comes
// round again; Return on a podcast's card selects it as a click does.
TEST_F(HomeSelectionTest, TabReadsTheWindowInOrderAndReturnSelectsACard)
{
    fourPodcasts();
    HomePage &home = openHome();
    ASSERT_TRUE(watchedCount(4));
    settle();
    const QStringList order = screenOrder();
    ASSERT_EQ(order.size(), 4);
    QWindow *handle = window->windowHandle();
    const auto press = [&](Qt::Key k) {
        QTest::keyClick(handle, k);
        settle();
    };
    const auto areaOf = [&](const QWidget *w) {
        if (!w)
            return -1;
        if (home.sidebar()->isAncestorOf(w))
            return 0;
        if (home.middlePane()->isAncestorOf(w))
            return 1;
        if (home.detailPane()->isAncestorOf(w))
            return 2;
        return 3;
    };
    const auto name = [](const QWidget *w) {
        return w ? (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName())
                 : QStringLiteral("(nothing)");
    };

    // From the first stop once round: the areas never go back.
    press(Qt::Key_Tab);
    QWidget *first = QApplication::focusWidget();
    ASSERT_TRUE(first);
    QStringList walked{name(first)};
    std::vector<int> areas{areaOf(first)};
    for (int i = 0; i < 80; ++i) {
        press(Qt::Key_Tab);
        if (QApplication::focusWidget() == first)
            break;
        walked << name(QApplication::focusWidget());
        areas.push_back(areaOf(QApplication::focusWidget()));
    }
    const std::string path = walked.join(QStringLiteral(" > ")).toStdString();
    EXPECT_EQ(QApplication::focusWidget(), first) << "Tab does not come round: " << path;
    // Round the cycle the pane goes back once only, from the last to the first.
    int wraps = 0;
    for (size_t i = 0; i < areas.size(); ++i)
        wraps += areas[(i + 1) % areas.size()] < areas[i];
    EXPECT_EQ(wraps, 1) << "Tab jumps between the panes: " << path;
    EXPECT_TRUE(std::count(areas.begin(), areas.end(), 1) >= 4) << "every card is a stop: " << path;

    // Tab to the third card; Return selects it.
    for (int i = 0; i < 80 && QApplication::focusWidget() != podcastList()->cardFor(order[2]); ++i)
        press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), podcastList()->cardFor(order[2])) << path;
    press(Qt::Key_Return);
    EXPECT_EQ(selectedId(), order[2]) << "Return on a card selects its podcast";
    // The card keeps the keys after the list rebuilt it, so Tab goes on from there.
    EXPECT_TRUE(QApplication::focusWidget() == podcastList()->cardFor(order[2]))
        << "the focus went to " << name(QApplication::focusWidget()).toStdString();
}

// The keys after the mouse alone: a click leaves the keys in a page that
// then goes away (the details page replaced by People from the menu, or by
// another podcast's), or in a card or sidebar row built again. Wherever the
// keys go, nothing shows the keyboard's focus ring for it, and the keys stay
// in the window; Tab then shows the ring where it lands.
TEST_F(HomeSelectionTest, ThePageWithTheKeysGoingAwayAfterAClickShowsNoRing)
{
    fourPodcasts();
    contacts.list = {person("c1", "Ann"), person("c2", "Bob")};
    HomePage &home = openHome();
    ASSERT_TRUE(watchedCount(4));
    settle();
    const QStringList order = screenOrder();
    QWindow *handle = window->windowHandle();
    const auto clickOn = [&](QWidget *w) {
        ASSERT_TRUE(w);
        QTest::mouseClick(handle, Qt::LeftButton, {}, w->mapTo(window.get(), QPoint(12, w->height() / 2)));
        settle();
    };
    const auto row = [&](const char *name) { return home.sidebar()->row(QString::fromLatin1(name)); };
    const auto card = [&](int i) { return podcastList() ? podcastList()->cardFor(order[i]) : nullptr; };
    const auto title = [&]() { return home.findChild<QWidget *>(QStringLiteral("podcast-details-title")); };

    // The reason each widget last had the keys for.
    QHash<const QObject *, Qt::FocusReason> reasons;
    EventSpy spy([&](QObject *watched, QEvent *event) {
        if (event->type() == QEvent::FocusIn)
            reasons[watched] = static_cast<QFocusEvent *>(event)->reason();
    });
    qApp->installEventFilter(&spy);
    const auto name = [](const QWidget *w) {
        return (w ? (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName())
                  : QStringLiteral("(nothing)"))
            .toStdString();
    };

    const struct {
        const char *path;
        std::function<void()> walk;
    } paths[] = {
        // The menu's commands take no focus.
        {"the title, then People from the menu",
         [&] {
             clickOn(card(1));
             clickOn(title());
             navigation().navigateToContacts();
             settle();
         }},
        {"the title, then another podcast", [&] { clickOn(card(2)); clickOn(title()); clickOn(card(3)); }},
        {"People, then Podcasts", [&] { clickOn(row("people")); clickOn(row("podcasts")); }},
    };
    for (const auto &p : paths) {
        SCOPED_TRACE(p.path);
        clickOn(row("podcasts"));
        p.walk();
        QWidget *keys = QApplication::focusWidget();
        ASSERT_TRUE(keys && home.isAncestorOf(keys)) << "the keys left the window: " << name(keys);
        // The reasons the controls show their ring for.
        const Qt::FocusReason reason = reasons.value(keys, Qt::MouseFocusReason);
        EXPECT_FALSE(reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                     reason == Qt::ShortcutFocusReason || reason == Qt::OtherFocusReason)
            << name(keys) << " has the keys as from the keyboard";
        QTest::keyClick(handle, Qt::Key_Tab);
        settle();
        keys = QApplication::focusWidget();
        ASSERT_TRUE(keys && home.isAncestorOf(keys)) << name(keys);
        EXPECT_EQ(reasons.value(keys, Qt::NoFocusReason), Qt::TabFocusReason) << name(keys);
    }
    qApp->removeEventFilter(&spy);
}
