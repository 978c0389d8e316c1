/*
 * Checks how podcast cards look, how tall they are and when the list builds them again. The first
 * test calls the pure functions that turn a local copy record and download counts into a look and
 * a progress value. The tests on the home fixture then feed server podcasts, storage state and a
 * download tracker into an open home window and read the resulting cards by object name. The last
 * group puts a bare PodcastList on a plain host widget and drives it through setConfig alone.
 * Cards are replaced rather than updated in many of these steps, so a card pointer taken before a
 * change may be dead after it.
 */
#include "home_fixture.h"

#include "app/attachments/download_tracker.h"
#include "app/state/library/folder_cubit.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/picker_popover.h"
#include "editor_ui/views/status_views.h"
#include "editor_ui/views/vesk_icon.h"

#include <QCursor>
#include <QDir>
#include <QEnterEvent>
#include <QPointer>
#include <QTest>

#include <algorithm>
#include <functional>
#include <map>

using namespace corvane;
using namespace corvane::testing;
using namespace std::chrono_literals;

namespace {

PodcastLocalCopy copy(const QString &id, bool enabled, int required, int present, bool failed = false)
{
    PodcastLocalCopy c;
    c.recordingId = id;
    c.enabled = enabled;
    c.requiredCount = required;
    c.presentCount = present;
    c.downloadFailed = failed;
    return c;
}

} // namespace

TEST(PodcastCardLook, LocalCopyStates)
{
    using T = PodcastCardTrailing;
    using S = PodcastCardSubtitle;
    // The look holds a flag, the trailing icon and the subtitle row. In these cases the flag
    // follows `enabled`, and it is false when there is no record.
    struct Case {
        const char *name;
        std::optional<PodcastLocalCopy> record;
        PodcastCardLook look;
    };
    // The order of the rules shows in the numbers. 3 of 3 files present is complete and 1 of 3 is
    // restoring, but 0 of 0 is also restoring although the counts are equal, because nothing is
    // known yet. A failed download wins over the counts, and a copy that is not enabled offers the
    // download whatever its counts say.
    const Case cases[] = {
        {"no record", std::nullopt, {false, T::cloudDownload, S::metadata}},
        {"complete", copy("p", true, 3, 3), {true, T::none, S::metadata}},
        {"restoring", copy("p", true, 3, 1), {true, T::none, S::restoring}},
        {"restoring, nothing known yet", copy("p", true, 0, 0), {true, T::none, S::restoring}},
        {"download failed", copy("p", true, 3, 1, true), {true, T::cloudOff, S::restoreFailed}},
        {"not kept here", copy("p", false, 3, 0), {false, T::cloudDownload, S::metadata}},
        {"not kept, failed", copy("p", false, 3, 0, true), {false, T::cloudOff, S::restoreFailed}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(resolvePodcastCardLook(c.record), c.look) << c.name;
    // A fresh import keeps its file here while it uploads and processes: not a restore.
    EXPECT_EQ(resolvePodcastCardLook(copy("p", true, 0, 0), false), (PodcastCardLook{true, T::none, S::metadata}));
    // The second argument only suppresses the restoring row. A failed download still shows its
    // icon and its failure text when that argument is false.
    EXPECT_EQ(resolvePodcastCardLook(copy("p", true, 3, 1, true), false),
              (PodcastCardLook{true, T::cloudOff, S::restoreFailed}));

    // With the totals known, the value comes from the bytes: 25 of 100 gives 0.25, and the file
    // count plays no part.
    DownloadGroupProgress bytes;
    bytes.totalsKnown = true;
    bytes.files = 2;
    bytes.bytes = 25;
    bytes.totalBytes = 100;
    EXPECT_DOUBLE_EQ(*restoreProgressValue(bytes), 0.25);
    // Without known totals the file fraction is used as it stands: 0.5 stays 0.5 and is not
    // divided by the two files. A group with nothing in it has no value at all, which is different
    // from a value of zero.
    DownloadGroupProgress files;
    files.files = 2;
    files.fileFraction = 0.5;
    EXPECT_DOUBLE_EQ(*restoreProgressValue(files), 0.5);
    EXPECT_FALSE(restoreProgressValue(DownloadGroupProgress{}));
}

using PodcastListTest = HomeFixture;

// The four card states on the synced list: no record, complete, restoring
// with its progress, and a failed restore; a fresh import is not restoring.
TEST_F(PodcastListTest, CardsShowTheFourLocalCopyStates)
{
    // The tracker runs on the fixture's clock and timers, so progress moves only when the test
    // advances time. It and the copies are set before openHome, so the window starts from them.
    auto tracker = std::make_shared<DownloadTracker>(clock, timers);
    storage.tracker = tracker;
    storage.current.copies = {{"complete", copy("complete", true, 2, 2)},
                              {"restoring", copy("restoring", true, 2, 0)},
                              {"failed", copy("failed", true, 2, 0, true)},
                              {"fresh", copy("fresh", true, 0, 0)}};
    serverPodcast("none", "Never downloaded", "2026-02-03T10:00:00Z");
    serverPodcast("complete", "On this computer", "2026-02-04T10:00:00Z");
    serverPodcast("restoring", "Coming back", "2026-02-05T10:00:00Z");
    serverPodcast("failed", "Broken restore", "2026-02-06T10:00:00Z");
    serverPodcast("fresh", "Just imported", "2026-02-07T10:00:00Z", 300); // uploading from this computer
    // Announces both files before either one starts. The group is therefore already known when the
    // card is built, and its progress can be read as zero instead of missing.
    tracker->expect({"f1", "f2"}, "restoring");
    openHome();
    ASSERT_TRUE(watchedCount(5));
    settle();

    // Looks the card up on each call instead of keeping a pointer, since a storage or progress
    // change may replace the card.
    const auto card = [&](const char *id) { return podcastList()->cardFor(id); };
    const auto titleColour = [&](const char *id) {
        return card(id)->findChild<ui::KitText *>("card-title")->currentStyle().color;
    };
    const ui::AppColorsExt set = ui::AppColorsExt::light();
    // The lambdas above use the card without a null check, so a missing card has to stop the test
    // here.
    for (const char *id : {"none", "complete", "restoring", "failed", "fresh"})
        ASSERT_TRUE(card(id)) << id;
    // This record has the same 0 of 0 counts that would otherwise mean restoring. The podcast's
    // own state, still uploading, is what keeps it on the metadata row.
    EXPECT_FALSE(card("fresh")->findChild<QWidget *>("card-restoring"));
    EXPECT_TRUE(card("fresh")->findChild<QWidget *>("card-metadata"));

    EXPECT_TRUE(card("none")->findChild<QWidget *>("card-icon_cloud_download"));
    EXPECT_EQ(card("none")->findChild<ui::KitText *>("card-date")->text(), "Feb 3, 2026");
    EXPECT_EQ(titleColour("none"), set.textSecondary);

    const auto hasCloudIcon = [&](const char *id) {
        return card(id)->findChild<QWidget *>("card-icon_cloud_download")
               || card(id)->findChild<QWidget *>("card-icon_cloud_off");
    };
    EXPECT_FALSE(hasCloudIcon("complete"));
    EXPECT_TRUE(card("complete")->findChild<QWidget *>("card-metadata"));
    EXPECT_EQ(titleColour("complete"), set.textPrimary);

    EXPECT_TRUE(card("failed")->findChild<QWidget *>("card-icon_cloud_off"));
    EXPECT_TRUE(card("failed")->findChild<ui::KitText *>("card-restore-failed"));

    // Restoring: "Restoring" from the tracker's current snapshot (nothing received yet), then the percentage.
    QWidget *row = card("restoring")->findChild<QWidget *>("card-restoring");
    ASSERT_TRUE(row);
    // The fallback of -1 keeps a missing progress value from passing as a real 0.0.
    EXPECT_EQ(row->findChild<ui::VeskTransferProgress *>()->progress().value_or(-1), 0.0);
    // Both files count towards the total as soon as they start: 50 of 100 bytes for f1 and 0 of
    // 100 for f2 make 50 / 200 = 0.25.
    auto first = tracker->start("f1", "restoring", 100);
    tracker->start("f2", "restoring", 100);
    first->report(50, 100);
    timers.advance(200ms);
    QCoreApplication::processEvents();
    // Searched for from the card again, because the row found earlier may have been replaced by
    // the progress update.
    auto *bar = card("restoring")->findChild<ui::VeskTransferProgress *>();
    ASSERT_TRUE(bar);
    EXPECT_DOUBLE_EQ(*bar->progress(), 0.25);

    // The storage holder moves on: the restore completed.
    HomeStorageState next = storage.current;
    // Only this entry changes, in a copy of the current state, so the other cards keep their
    // records. With 2 of 2 present the look falls back to plain metadata.
    next.copies["restoring"] = copy("restoring", true, 2, 2);
    storage.set(next);
    QCoreApplication::processEvents();
    EXPECT_FALSE(card("restoring")->findChild<QWidget *>("card-restoring"));
    EXPECT_FALSE(hasCloudIcon("restoring"));
    // The storage holder shares ownership of the tracker, so leaving this scope would not end it;
    // it is disposed explicitly.
    tracker->dispose();
}

// A card whose copy starts or stops restoring is measured again: the
// "Restoring" row is taller than the date line, and neither is clipped.
TEST_F(PodcastListTest, CardsAreMeasuredAgainWhenTheirSubtitleRowChanges)
{
    storage.current.copies = {{"a", copy("a", true, 2, 2)}, {"b", copy("b", true, 2, 2)}};
    serverPodcast("a", "Morning show: the first ninety days of a new studio", "2026-02-04T10:00:00Z");
    serverPodcast("b", "Interview with Dana Reyes", "2026-02-03T10:00:00Z");
    openHome();
    ASSERT_TRUE(watchedCount(2));
    settle();

    const auto checkCard = [&](const char *id, const char *rowName) {
        SCOPED_TRACE(std::string(id) + " with " + rowName);
        ui::BaseCard *card = podcastList()->cardFor(id);
        ASSERT_TRUE(card);
        QWidget *row = card->findChild<QWidget *>(rowName);
        ASSERT_TRUE(row);
        // The title can wrap, so the right height depends on the card's width. The size hint is
        // used only for a card that does not report a height for its width.
        const int wanted = card->hasHeightForWidth() ? card->heightForWidth(card->width()) : card->sizeHint().height();
        EXPECT_EQ(card->height(), wanted);
        // The title and the row keep their own heights, and the card's 12 px padding below them.
        auto *title = card->findChild<ui::KitText *>("card-title");
        ASSERT_TRUE(title);
        EXPECT_EQ(title->height(), title->heightForWidth(title->width()));
        // Both positions are mapped into the card's coordinates, because the title and the row may
        // sit in different parents. The title's lower edge may touch the row's top but not pass
        // it.
        EXPECT_LE(title->mapTo(card, QPoint(0, title->height())).y(), row->mapTo(card, QPoint()).y());
        EXPECT_EQ(row->height(), row->sizeHint().height());
        EXPECT_LE(row->mapTo(card, QPoint(0, row->height())).y() + 12, card->height());
    };
    const auto setCopy = [&](const char *id, const PodcastLocalCopy &record) {
        HomeStorageState next = storage.current;
        next.copies[id] = record;
        storage.set(next);
        QCoreApplication::processEvents();
        settle();
    };
    checkCard("a", "card-date");
    setCopy("a", copy("a", true, 2, 0));
    checkCard("a", "card-restoring");
    // Where a person can look at it: build/gallery/podcast_list_restoring.png.
    QDir().mkpath(QStringLiteral(CORVANE_GALLERY_DIR));
    podcastList()->grab().save(QStringLiteral(CORVANE_GALLERY_DIR "/podcast_list_restoring.png"));
    checkCard("b", "card-date");
    // Podcast "a" is a day newer and stands above "b". QRect::bottom() is top + height - 1, so if
    // "a" starts at 0 and is 100 high, "b" must start at 107 or lower.
    EXPECT_GE(podcastList()->cardFor("b")->y(),
              podcastList()->cardFor("a")->geometry().bottom() + 8) << "the next card moves down";
    // Goes back to the shorter row and then on to the failure row, so that shrinking is measured
    // as well as growing.
    setCopy("a", copy("a", true, 2, 2));
    checkCard("a", "card-date");
    setCopy("a", copy("a", true, 2, 0, true));
    checkCard("a", "card-restore-failed");
}

// A filed podcast names its folder after the date; only listed folders count.
TEST_F(PodcastListTest, FolderTitleFollowsTheFolders)
{
    Folder news;
    news.id = QStringLiteral("f-news");
    news.title = QStringLiteral("News");
    Recording filed;
    filed.folderId = QStringLiteral("f-news");
    // The title is found by matching the folder id against the given list. An id that is not in
    // the list and a recording with no folder both give no title.
    EXPECT_EQ(folderTitleFor(filed, {news}), "News");
    filed.folderId = QStringLiteral("f-gone");
    EXPECT_FALSE(folderTitleFor(filed, {news}));
    EXPECT_FALSE(folderTitleFor(Recording{}, {news}));
}

namespace {

class PodcastMenuTest : public HomeFixture {
protected:
    void TearDown() override
    {
        // Open popovers are tracked statically, outside the fixture, so a test that stops early
        // could leave one in the next test's stack depth. They are closed before the base
        // teardown, while the window still exists.
        ui::PickerPopover::dismissAll();
        HomeFixture::TearDown();
    }
};

// "Move to..." leaves the menu open while the list rebuilds the card for the
// podcast's new folder: the new card keeps the dots and the hover look until
// that menu closes.
TEST_F(PodcastMenuTest, ACardRebuiltWhileItsMenuIsOpenKeepsItsDotsAndHoverLookUntilTheMenuCloses)
{
    makeTree();
    runTask(tree->folders().createFolder("#8B5CF6", "Talks"));
    // Creating the folder and seeing it in the cubit's state are separate steps, so the id can be
    // read only once the state lists it.
    ASSERT_TRUE(waitUntil([&] { return tree->folders().state().folders.size() == 1; }));
    const QString folderId = tree->folders().state().folders.front().id;
    serverPodcast("a", "Alpha", "2026-01-01T10:00:00Z");
    serverPodcast("b", "Bravo", "2026-01-02T10:00:00Z");
    openHome();
    ASSERT_TRUE(watchedCount(2));
    settle();
    // An unselected card, whose look follows its pointer and menu.
    const QString id = selectedId() == std::optional<QString>("a") ? QStringLiteral("b") : QStringLiteral("a");

    ui::BaseCard *card = podcastList()->cardFor(id);
    ASSERT_TRUE(card);
    // The menu button shows only while the card is hovered, so the enter event has to come before
    // the click.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), card->mapToGlobal(QPointF(5, 5)));
    QCoreApplication::sendEvent(card, &enter);
    ASSERT_TRUE(card->menuButton() && card->menuButton()->isVisible());
    QTest::mouseClick(card->menuButton(), Qt::LeftButton);
    ASSERT_EQ(ui::PickerPopover::stackDepth(), 1);
    ASSERT_TRUE(card->isMenuOpen());
    // The menu took the pointer.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(card, &leave);

    ASSERT_FALSE(runTask(recordings().moveRecordingsToFolder({id}, folderId)));
    const auto folderOf = [&] {
        for (const Recording &r : recordings().state().watchedPodcasts)
            if (r.id == id)
                return r.folderId;
        return std::optional<QString>();
    };
    // A new card alone could come from some other rebuild, so the wait also asks for the new
    // folder in the state. From here on `card` may be deleted; only its address is compared.
    ASSERT_TRUE(waitUntil([&] {
        ui::BaseCard *now = podcastList()->cardFor(id);
        return now && now != card && folderOf() == folderId;
    }));
    settle();
    ui::BaseCard *rebuilt = podcastList()->cardFor(id);
    ASSERT_FALSE(rebuilt->config().isSelected);
    ASSERT_TRUE(rebuilt);
    EXPECT_TRUE(rebuilt->isMenuOpen());
    ASSERT_TRUE(rebuilt->menuButton());
    EXPECT_TRUE(rebuilt->menuButton()->isVisible());
    const ui::AppColorsExt set = ui::AppColorsContext::colors(rebuilt);
    EXPECT_EQ(rebuilt->styling().background, set.hoverElevation(*rebuilt->config().backgroundColor));

    // The pointer left the old card earlier, so the open menu was the only thing holding the new
    // card's hover look. Closing it must reach a card that did not open the menu itself.
    ui::PickerPopover::dismissAll();
    QCoreApplication::processEvents();
    EXPECT_FALSE(rebuilt->isMenuOpen());
    EXPECT_FALSE(rebuilt->menuButton()->isVisible());
}

// Hovered sidebar rows take the active-row colour, in dark as in light.
TEST_F(PodcastMenuTest, HoveredSidebarRowsTakeTheActiveRowColourInBothBrightnesses)
{
    makeTree();
    for (const ui::Brightness brightness : {ui::Brightness::dark, ui::Brightness::light}) {
        openHome(QSize(1300, 768), brightness);
        auto *row = page->findChild<ui::BaseListItem *>("sidebar-people");
        ASSERT_TRUE(row);
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), row->mapToGlobal(QPointF(5, 5)));
        QCoreApplication::sendEvent(row, &enter);
        const ui::AppColorsExt set = ui::AppColorsContext::colors(row);
        EXPECT_EQ(row->background(), set.sidebarRailRowActive()) << (brightness == ui::Brightness::dark ? "dark" : "light");
        // Destroys this window and runs its pending deleteLater calls before the next one opens on
        // the same tree. A plain processEvents does not reliably deliver deferred deletes.
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Twenty ready episodes, p00 to p19.
PodcastListConfig twentyReadyEpisodes()
{
    PodcastListConfig config;
    for (int i = 0; i < 20; ++i) {
        Recording r;
        // Pads the number to two digits, so 7 becomes "p07"; the title stays unpadded, "Episode
        // 7".
        r.id = QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0'));
        r.title = QStringLiteral("Episode %1").arg(i);
        r.status = RecordingStatus::ready;
        config.podcasts << r;
    }
    return config;
}

} // namespace

// A change of the selection alone (a click, the first podcast chosen as the
// list arrives) builds only the cards whose selection changed; any other
// change builds the cards in view again.
TEST(PodcastListSelection, OnlyTheCardsWhoseSelectionChangedAreBuiltAgain)
{
    PodcastListConfig config = twentyReadyEpisodes();
    QWidget host;
    host.resize(260, 600);
    auto *list = new PodcastList(config, &host);
    list->setGeometry(host.rect());
    host.show();
    QCoreApplication::processEvents();

    using Cards = std::map<QString, QPointer<ui::BaseCard>>;
    // QPointer turns null when its card is deleted. Comparing raw addresses could miss a rebuild,
    // because a new card may be given the address of the old one.
    const auto liveCards = [&] {
        Cards cards;
        for (const Recording &r : list->config().podcasts)
            if (ui::BaseCard *card = list->cardFor(r.id))
                cards[r.id] = card;
        return cards;
    };
    // The steps below touch p00 to p03, so at least four cards must be in view for their results
    // to mean anything.
    ASSERT_GE(liveCards().size(), 4u);

    struct Step {
        const char *name;
        std::function<void(PodcastListConfig &)> change;
        QStringList rebuilt; // empty with `all`: every card in view
        bool all = false;
    };
    // The steps build on each other, since each starts from the list's current config. Moving the
    // selection from p00 to p02 rebuilds both, one to lose the look and one to gain it, while p02
    // stays untouched when p01 is added beside it.
    const std::vector<Step> steps = {
        {"the first selected", [](PodcastListConfig &c) { c.selectedId = QStringLiteral("p00"); }, {"p00"}},
        {"the selection moves", [](PodcastListConfig &c) { c.selectedId = QStringLiteral("p02"); }, {"p00", "p02"}},
        {"one more selected", [](PodcastListConfig &c) { c.additionalSelectedIds = {QStringLiteral("p01")}; }, {"p01"}},
        {"nothing changes", [](PodcastListConfig &) {}, {}},
        {"a title changes", [](PodcastListConfig &c) { c.podcasts[3].title = QStringLiteral("Renamed"); }, {}, true},
    };
    for (const Step &step : steps) {
        const Cards before = liveCards();
        PodcastListConfig next = list->config();
        step.change(next);
        // No events are processed before the check, so replaced cards must be gone by the time
        // setConfig returns. A card left to deleteLater would still count as live here.
        list->setConfig(next);
        const Cards after = liveCards();
        EXPECT_EQ(after.size(), before.size()) << step.name;
        for (const auto &[id, card] : before) {
            const bool rebuilt = step.all || step.rebuilt.contains(id);
            EXPECT_EQ(card.isNull(), rebuilt) << step.name << ": " << id.toStdString();
            ASSERT_TRUE(after.count(id)) << step.name << ": " << id.toStdString();
            const bool selected = next.selectedId == id || next.additionalSelectedIds.contains(id);
            EXPECT_EQ(after.at(id)->config().isSelected, selected) << step.name << ": " << id.toStdString();
        }
    }
}

// A list made ahead in a hidden window (the home window while its podcasts
// arrive) builds no cards until it shows, and then shows the last list and
// selection it was given.
TEST(PodcastListSelection, AListHeldForItsFirstShowShowsTheLastConfigItWasGiven)
{
    PodcastListConfig config = twentyReadyEpisodes();
    QWidget host;
    host.resize(260, 600);
    auto *list = new PodcastList({}, &host);
    list->setGeometry(host.rect());

    // Two configs arrive before the first show. The config getter reports the second at once,
    // while the cards wait for the show.
    list->setConfig(config);
    PodcastListConfig selected = config;
    selected.selectedId = QStringLiteral("p01");
    list->setConfig(selected);
    EXPECT_EQ(list->cardFor(QStringLiteral("p00")), nullptr) << "no cards while hidden";
    EXPECT_EQ(list->config().selectedId, QStringLiteral("p01"));

    host.show();
    QCoreApplication::processEvents();
    ui::BaseCard *first = list->cardFor(QStringLiteral("p00"));
    ui::BaseCard *chosen = list->cardFor(QStringLiteral("p01"));
    ASSERT_TRUE(first && chosen);
    EXPECT_FALSE(first->config().isSelected);
    EXPECT_TRUE(chosen->config().isSelected);
}

// A list first shown with the pointer already resting in the window (the home
// window replacing the loading screen under it) shows every card it made,
// and the card under the pointer takes its hover look without a move.
TEST(PodcastListSelection, AListFirstShownUnderThePointerHoversTheCardBeneathIt)
{
    QWidget host;
    host.resize(260, 600);
    auto *list = new PodcastList({}, &host);
    list->setGeometry(host.rect());
    // The host has to be on screen before the list, so the list is hidden by hand; otherwise it
    // would be shown along with its parent.
    list->hide();
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    const QPoint rest(120, 40);
    // The pointer is placed before the list has any cards, and nothing moves it after the show.
    // The hover therefore has to come from where the pointer rests, not from a later move.
    QCursor::setPos(host.mapToGlobal(rest));
    QTest::mouseMove(&host, rest);

    list->setConfig(twentyReadyEpisodes());
    list->show();
    QCoreApplication::processEvents();

    std::vector<ui::BaseCard *> cards;
    for (const Recording &r : list->config().podcasts)
        if (ui::BaseCard *card = list->cardFor(r.id))
            cards.push_back(card);
    ASSERT_GE(cards.size(), 4u);
    for (ui::BaseCard *card : cards) {
        EXPECT_TRUE(card->isVisible()) << card->objectName().toStdString();
        const bool beneath = card->rect().contains(card->mapFrom(&host, rest));
        EXPECT_EQ(card->isHovered(), beneath) << card->objectName().toStdString();
    }
    // Guards the loop above: if the point fell in a gap between cards, every card would rightly be
    // unhovered and the loop would pass without testing anything.
    const auto beneath = std::count_if(cards.begin(), cards.end(), [&](ui::BaseCard *card) {
        return card->rect().contains(card->mapFrom(&host, rest));
    });
    EXPECT_EQ(beneath, 1);
}
