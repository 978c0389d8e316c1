#include "home_fixture.h"

#include "app/state/library/folder_cubit.h"
#include "app/utils/format.h"
#include "app/views/home/folder_middle_pane.h"
#include "app/views/home/move_to_folder_sheet.h"
#include "app/views/home/podcast_actions.h"
#include "app/views/home/processing_view.h"
#include "app/views/home/upload_progress_card.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/picker_popover.h"
#include "editor_ui/views/pipeline_progress.h"
#include "editor_ui/views/text_inputs.h"
#include "editor_ui/views/vesk_button.h"

#include <QFile>
#include <QKeyEvent>

#include "action_groups.h"

using namespace corvane;
using namespace corvane::testing;
using namespace std::chrono_literals;

namespace {

// A short WAV of silence.
void writeWav(const QString &path)
{
    const quint32 rate = 16000;
    const quint32 samples = rate / 2;
    QByteArray data;
    const auto u32 = [&data](quint32 v) { data.append(reinterpret_cast<const char *>(&v), 4); };
    const auto u16 = [&data](quint16 v) { data.append(reinterpret_cast<const char *>(&v), 2); };
    data.append("RIFF");
    u32(36 + samples * 2);
    data.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    data.append("data");
    u32(samples * 2);
    data.append(QByteArray(int(samples * 2), '\0'));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

} // namespace

class PodcastActionsTest : public HomeFixture {
protected:
    // Four podcasts, newest first on screen: d, c, b, a; c is still converting.
    QStringList fourPodcasts()
    {
        serverPodcast("a", "Alpha", "2026-01-01T10:00:00Z");
        serverPodcast("b", "Bravo", "2026-01-02T10:00:00Z");
        serverPodcast("c", "Charlie", "2026-01-03T10:00:00Z", 300);
        serverPodcast("d", "Delta", "2026-01-04T10:00:00Z");
        openHome();
        EXPECT_TRUE(watchedCount(4));
        settle();
        return screenOrder();
    }
    QStringList screenOrder()
    {
        QStringList out;
        for (const Recording &r : recordings().state().watchedPodcasts)
            out << r.id;
        return out;
    }
    ui::ActionGroups menuOf(const QString &id)
    {
        ui::BaseCard *card = podcastList()->cardFor(id);
        EXPECT_TRUE(card) << id.toStdString();
        return card ? card->config().actions : ui::ActionGroups{};
    }
    void tap(const QString &id, const QString &label)
    {
        const ui::ActionGroups groups = menuOf(id);
        const ui::ActionItem *item = itemOf(groups, label);
        ASSERT_TRUE(item) << label.toStdString();
        const auto onTap = item->onTap;
        onTap();
        QCoreApplication::processEvents();
    }
    ui::ConfirmationModal *modal() { return window->findChild<ui::ConfirmationModal *>(); }
    void answer(bool yes)
    {
        auto *dialog = modal();
        ASSERT_TRUE(dialog);
        if (yes)
            dialog->findChild<ui::VeskButton *>("dialog-action")->config().onPressed();
        else
            QTest::keyClick(dialog, Qt::Key_Escape);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    Folder makeFolder(const QString &title)
    {
        runTask(tree->folders().createFolder("#112233", title));
        const auto made = tree->folders().state().newlyCreatedFolder;
        EXPECT_TRUE(made);
        EXPECT_TRUE(waitUntil([&] {
            for (const Folder &f : tree->folders().state().folders)
                if (f.title == title)
                    return true;
            return false;
        }));
        return *made;
    }
    std::optional<QString> folderOf(const QString &id)
    {
        for (const Recording &r : recordings().state().watchedPodcasts)
            if (r.id == id)
                return r.folderId;
        return std::nullopt;
    }
    MoveToFolderSheet *openSheet(QList<Recording> podcasts)
    {
        page->podcastActions().showMoveTo(page, std::move(podcasts)); // completes when closed
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        return window->findChild<MoveToFolderSheet *>();
    }
    Recording watched(const QString &id)
    {
        for (const Recording &r : recordings().state().watchedPodcasts)
            if (r.id == id)
                return r;
        return {};
    }
    QStringList toastTexts()
    {
        QStringList out;
        for (const auto &t : toasts())
            out << t.message;
        return out;
    }
};

// The card menu: Move and Delete always, Reset only for a ready podcast; the
// local-copy entry only for a podcast with a copy record worth removing.
TEST_F(PodcastActionsTest, MenusPerPodcast)
{
    const QStringList order = fourPodcasts();
    EXPECT_EQ(labelsOf(menuOf("a")), (QStringList{"Move to...", "Reset", "Delete"}));
    EXPECT_EQ(labelsOf(menuOf("c")), (QStringList{"Move to...", "Delete"}));
    EXPECT_FALSE(itemOf(menuOf("a"), "Move to...")->closeOnTap);
    const ui::ActionGroups readyMenu = menuOf("a");
    for (const auto &item : readyMenu[0])
        EXPECT_FALSE(item.destructive) << item.label.toStdString();

    struct Case {
        std::optional<PodcastLocalCopy> record;
        bool offered;
    };
    PodcastLocalCopy none;
    PodcastLocalCopy enabled;
    enabled.enabled = true;
    PodcastLocalCopy bytes;
    bytes.bytes = 10;
    PodcastLocalCopy cleanup;
    cleanup.cleanupPending = true;
    const Case cases[] = {{std::nullopt, false}, {none, false}, {enabled, true}, {bytes, true}, {cleanup, true}};
    for (const Case &c : cases)
        EXPECT_EQ(PodcastActions::offersRemoveCopy(c.record), c.offered);

    EXPECT_EQ(PodcastActions::removeCopyDescription(2 * 1024 * 1024, "Talk"),
              "This frees up " + formatBytes(2 * 1024 * 1024)
                  + " on your computer while retaining the transcript, summary, and edits of \u201CTalk\u201D for easy "
                    "audio restoration.");
    EXPECT_EQ(PodcastActions::removeAllDescription(100, 1),
              "This frees " + formatBytes(100)
                  + " on this computer. Your podcast stays in your library. Restore any of them whenever you want to play, "
                    "edit or export again.");
    EXPECT_TRUE(PodcastActions::removeAllDescription(100, 3).contains(". All 3 podcasts stay in your library."));

    // Reset asks, and "Cancel" leaves the podcast alone.
    tap("a", "Reset");
    ASSERT_TRUE(modal());
    EXPECT_EQ(modal()->config().title, "Reset Podcast?");
    EXPECT_EQ(modal()->config().actionText, "Reset");
    EXPECT_TRUE(modal()->config().isDestructive);
    answer(false);
    EXPECT_EQ(screenOrder(), order);
}

// Deleting the selected podcast selects the one that takes its place; an
// unselected one leaves the selection alone; the last one deleted clears it.
TEST_F(PodcastActionsTest, DeleteSelectsTheNeighbourInTheVisibleList)
{
    const QStringList order = fourPodcasts(); // d c b a
    click(order[1]);
    ASSERT_EQ(selectedId(), order[1]);

    tap(order[3], "Delete"); // an unselected podcast
    ASSERT_TRUE(modal());
    EXPECT_EQ(modal()->config().title, "Delete Podcast");
    EXPECT_EQ(modal()->config().description, "Are you sure you want to delete this podcast? It will be moved to "
                                             "Recently Deleted and can be restored later.");
    answer(true);
    ASSERT_TRUE(watchedCount(3));
    EXPECT_EQ(selectedId(), order[1]);

    tap(order[1], "Delete"); // the selected one: its neighbour below takes over
    answer(true);
    ASSERT_TRUE(watchedCount(2));
    settle();
    EXPECT_EQ(selectedId(), order[2]);
    EXPECT_TRUE(tree->detailPane().state().overrides().isEmpty());

    tap(order[2], "Delete"); // the last in the list: the new last one
    answer(true);
    ASSERT_TRUE(watchedCount(1));
    settle();
    EXPECT_EQ(selectedId(), order[0]);

    tap(order[0], "Delete"); // the only one: nothing is selected
    answer(true);
    ASSERT_TRUE(watchedCount(0));
    settle();
    EXPECT_EQ(selectedId(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return tree->trash().state().recordings.size() == 4; }));
}

// The multi-selection is deleted together only from a menu opened on one of
// its podcasts; a cancelled question deletes nothing.
TEST_F(PodcastActionsTest, BulkDeleteOnlyFromInsideTheMultiSelection)
{
    const QStringList order = fourPodcasts(); // d c b a
    click(order[0]);
    click(order[2], Qt::ControlModifier);
    ASSERT_EQ(recordings().state().additionalSelectedPodcastIds, QSet<QString>{order[2]});

    tap(order[1], "Delete"); // outside the selection: that podcast alone
    EXPECT_EQ(modal()->config().title, "Delete Podcast");
    answer(false);

    tap(order[2], "Delete");
    EXPECT_EQ(modal()->config().title, "Delete 2 Podcasts");
    EXPECT_EQ(modal()->config().description, "Are you sure you want to delete these 2 podcasts? They will be moved to "
                                             "Recently Deleted and can be restored later.");
    answer(false);
    EXPECT_EQ(screenOrder(), order);

    tap(order[2], "Delete");
    answer(true);
    ASSERT_TRUE(watchedCount(2));
    settle();
    EXPECT_EQ(screenOrder(), (QStringList{order[1], order[3]}));
    EXPECT_EQ(selectedId(), order[1]); // now at the first deleted podcast's place
    EXPECT_EQ(PodcastActions::bulkDeleteTitle(1), "Delete 1 Podcast");
    EXPECT_EQ(PodcastActions::bulkDeleteDescription(1), "Are you sure you want to delete this podcast? It will be moved "
                                                        "to Recently Deleted and can be restored later.");
}

// Recently Deleted: Recover acts at once; Delete Permanently asks about the
// whole selection when opened on one of its podcasts.
TEST_F(PodcastActionsTest, DeletedPodcastsRecoverAndDeletePermanently)
{
    const QStringList order = fourPodcasts();
    runTask(recordings().bulkDeleteRecordings({"a", "b", "c"}));
    ASSERT_TRUE(waitUntil([&] { return tree->trash().state().recordings.size() == 3; }));
    const QList<Recording> pool = tree->trash().state().recordings;
    const PodcastActions &actions = page->podcastActions();

    const ui::ActionGroups single = actions.deletedMenuActions(page, pool[0], pool);
    EXPECT_EQ(labelsOf(single), (QStringList{"Recover", "Delete Permanently"}));
    itemOf(single, "Recover")->onTap();
    EXPECT_FALSE(modal());
    ASSERT_TRUE(waitUntil([&] { return tree->trash().state().recordings.size() == 2; }));

    const QList<Recording> rest = tree->trash().state().recordings;
    recordings().selectPodcastForDetails(rest[0]);
    recordings().togglePodcastMultiSelection(rest[1], rest, true);
    ASSERT_EQ(recordings().state().additionalSelectedPodcastIds.size(), 1);
    const ui::ActionGroups bulk = actions.deletedMenuActions(page, rest[1], rest);
    itemOf(bulk, "Delete Permanently")->onTap();
    ASSERT_TRUE(modal());
    EXPECT_EQ(modal()->config().title, "Delete Permanently");
    EXPECT_EQ(modal()->config().description,
              "Are you sure you want to permanently delete these 2 items? This action cannot be undone.");
    answer(true);
    ASSERT_TRUE(waitUntil([&] { return tree->trash().state().recordings.isEmpty(); }));
    EXPECT_EQ(PodcastActions::permanentDeleteDescription("Talk"),
              "Are you sure you want to permanently delete \"Talk\"? This action cannot be undone.");
    EXPECT_EQ(PodcastActions::bulkPermanentDeleteDescription(1),
              "Are you sure you want to permanently delete this item? This action cannot be undone.");
}

// Choosing a folder files the podcasts and the check mark follows at once;
// choosing it again takes them out; a typed name creates a folder; a write
// that fails says so and keeps the check marks on the stored folders.
TEST_F(PodcastActionsTest, MoveToFolderSheet)
{
    fourPodcasts();
    const Folder work = makeFolder("Work");
    const Folder home = makeFolder("Home");

    MoveToFolderSheet *sheet = openSheet({watched("a")});
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(sheet->isCurrentFolder(work.id));
    runTask(sheet->selectFolder(work));
    EXPECT_TRUE(toastTexts().contains("\"Alpha\" moved to Work"));
    EXPECT_TRUE(sheet->isCurrentFolder(work.id));
    EXPECT_FALSE(sheet->isBusy());
    ASSERT_TRUE(waitUntil([&] { return folderOf("a") == work.id; }));
    EXPECT_FALSE(sheet->isOptimisticPending());

    runTask(sheet->selectFolder(work)); // already there: out of the folder
    EXPECT_TRUE(toastTexts().contains("\"Alpha\" removed from Work"));
    ASSERT_TRUE(waitUntil([&] { return folderOf("a") == std::nullopt; }));
    EXPECT_TRUE(sheet->isCurrentFolder(std::nullopt));

    // Two podcasts in different folders: no check mark; a choice moves both.
    runTask(recordings().updateRecordingFolder("b", home.id));
    ASSERT_TRUE(waitUntil([&] { return folderOf("b") == home.id; }));
    for (auto *open : window->findChildren<MoveToFolderSheet *>())
        open->deleteLater();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    sheet = openSheet({watched("a"), watched("b")});
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(sheet->isCurrentFolder(work.id));
    EXPECT_FALSE(sheet->isCurrentFolder(home.id));
    runTask(sheet->selectFolder(home));
    EXPECT_TRUE(toastTexts().contains("2 sessions moved to Home"));
    ASSERT_TRUE(waitUntil([&] { return folderOf("a") == home.id && folderOf("b") == home.id; }));

    // A typed name with no match offers the create row; Enter on it creates and files.
    QWidget *input = sheet->picker()->body()->searchField()->input();
    QTest::keyClicks(input, "  Travel ");
    EXPECT_TRUE(sheet->picker()->onlyCreate());
    QTest::keyClick(input, Qt::Key_Down);
    QTest::keyClick(input, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return toastTexts().contains("Created \"Travel\" and moved 2 sessions"); }));
    std::optional<Folder> travel;
    ASSERT_TRUE(waitUntil([&] {
        for (const Folder &f : tree->folders().state().folders)
            if (f.title == "Travel")
                travel = f;
        return travel.has_value();
    }));
    EXPECT_EQ(travel->color, "#6B7280");
    EXPECT_TRUE(sheet->isCurrentFolder(travel->id));
    ASSERT_TRUE(waitUntil([&] { return folderOf("a") == travel->id && folderOf("b") == travel->id; }));

    // The database refuses to file anything into Work.
    runTask(a().db().execute(
        QStringLiteral("CREATE TRIGGER refuse_work BEFORE UPDATE ON ps_data__recordings "
                       "WHEN json_extract(NEW.data, '$.folder_id') = '%1' BEGIN SELECT RAISE(ABORT, 'disk is full'); END")
            .arg(work.id),
        {}));
    const qsizetype before = toastTexts().size();
    runTask(sheet->selectFolder(work));
    const QStringList shown = toastTexts();
    ASSERT_EQ(shown.size(), before + 1) << shown.join(" | ").toStdString();
    EXPECT_TRUE(shown[0].startsWith("Failed to move: ")) << shown[0].toStdString();
    EXPECT_TRUE(shown[0].contains("disk is full")) << shown[0].toStdString();
    EXPECT_FALSE(shown.contains("2 sessions moved to Work"));
    EXPECT_EQ(toasts().front().type, ui::VeskToastType::error);
    EXPECT_FALSE(sheet->isCurrentFolder(work.id));
    EXPECT_TRUE(sheet->isCurrentFolder(travel->id));
    EXPECT_FALSE(sheet->isBusy());

    EXPECT_EQ(moveToFolderToast(false, {watched("a")}, "X"), "\"Alpha\" moved to X");
    EXPECT_EQ(createdFolderToast("X", 1), "Created \"X\" and moved session");
}

// An open folder: its title and description edited in place, above its podcasts.
// The check mark of the podcast's folder shows on the picker in either brightness.
TEST_F(PodcastActionsTest, TheFolderCheckMarkTakesTheTextColour)
{
    serverPodcast("a", "Alpha", "2026-01-01T10:00:00Z");
    for (const ui::Brightness brightness : {ui::Brightness::light, ui::Brightness::dark}) {
        openHome(QSize(1300, 768), brightness);
        ASSERT_TRUE(watchedCount(1));
        const Folder work = makeFolder(brightness == ui::Brightness::light ? "Work" : "Home");
        runTask(recordings().updateRecordingFolder("a", work.id));
        ASSERT_TRUE(waitUntil([&] { return folderOf("a") == work.id; }));
        MoveToFolderSheet *sheet = openSheet({watched("a")});
        ASSERT_TRUE(sheet);
        auto *check = sheet->findChild<QWidget *>("folder-row-check");
        ASSERT_TRUE(check && check->isVisible());
        // The picker's row as it is drawn: the mark's ink stands out from it.
        QWidget *row = check->parentWidget();
        const QImage shot = row->grab().toImage();
        const QRect mark(check->mapTo(row, QPoint(0, 0)), check->size());
        const int background = shot.pixelColor(mark.left() - 8, mark.center().y()).lightness();
        int contrast = 0;
        for (int y = mark.top(); y <= mark.bottom(); ++y)
            for (int x = mark.left(); x <= mark.right(); ++x)
                contrast = std::max(contrast, std::abs(shot.pixelColor(x, y).lightness() - background));
        EXPECT_GT(contrast, 120) << (brightness == ui::Brightness::light ? "light" : "dark");
        ui::PickerPopover::dismissAll();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window.reset();
    }
}

TEST_F(PodcastActionsTest, FolderPaneEditsTitleAndDescription)
{
    fourPodcasts();
    const Folder work = makeFolder("Work");
    runTask(recordings().updateRecordingFolder("b", work.id));
    ASSERT_TRUE(waitUntil([&] { return folderOf("b") == work.id; }));
    navigation().navigateToFolder(work.id);
    settle();
    auto *pane = page->findChild<FolderMiddlePane *>();
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->titleField()->config().text, "Work");
    EXPECT_EQ(pane->descriptionField()->config().hintText, "Click to add a description...");
    ASSERT_EQ(pane->list()->config().podcasts.size(), 1);
    EXPECT_EQ(pane->list()->config().podcasts[0].id, "b");
    EXPECT_TRUE(pane->list()->config().menuActions);

    const auto stored = [&] { return tree->folders().getFolderById(work.id); };
    pane->submitTitle("Work"); // unchanged: nothing sent
    pane->submitTitle("Clients");
    ASSERT_TRUE(waitUntil([&] { return stored() && stored()->title == "Clients"; }));
    pane->submitDescription("");
    pane->submitDescription("Paid work");
    ASSERT_TRUE(waitUntil([&] { return stored()->description == QString("Paid work"); }));
    EXPECT_EQ(stored()->title, "Clients");
    pane->submitDescription(""); // cleared: no description at all
    ASSERT_TRUE(waitUntil([&] { return !stored()->description; }));
    ASSERT_TRUE(waitUntil([&] { return pane->titleField()->config().text == "Clients"; }));

    runTask(tree->folders().deleteFolder(work.id));
    ASSERT_TRUE(waitUntil([&] { return pane->notFound()->isVisible(); }));
}

// A podcast on its way shows the processing view: the step and progress
// follow its row; a failure offers Delete (and Retry for a failed upload);
// Retry asks for the file first and deletes the failed podcast only then.
TEST_F(PodcastActionsTest, ProcessingViewFollowsThePodcastAndItsWaysOut)
{
    serverPodcast("p", "Fresh", "2026-02-01T10:00:00Z", 200);
    ASSERT_EQ(m_cloud->store().patch("alice", "recordings", "p", {{"upload_progress", 40}}), cloud::WriteStatus::Ok);
    openHome();
    ASSERT_TRUE(watchedCount(1));
    settle();
    ASSERT_TRUE(waitUntil([&] { return selectedId() == QString("p") && page->findChild<RecordingProcessingView *>(); }));
    auto *view = page->findChild<RecordingProcessingView *>();
    ASSERT_TRUE(waitUntil([&] { return view->current().uploadProgress == 40; }));
    ASSERT_TRUE(view->card()->progressCard());
    timers.advance(1s); // the bar has eased up to its target
    EXPECT_EQ(view->card()->progressCard()->displayedProgress(), 0.1);
    EXPECT_TRUE(view->cancelButton()->isVisible());

    const auto patch = [&](QJsonObject fields) {
        ASSERT_EQ(m_cloud->store().patch("alice", "recordings", "p", fields), cloud::WriteStatus::Ok);
    };
    patch({{"status", "402"}, {"processing_error", "model crashed"}});
    ASSERT_TRUE(waitUntil([&] { return view->card()->errorCard() != nullptr; }));
    EXPECT_FALSE(view->cancelButton()->isVisible());
    ASSERT_EQ(view->card()->errorCard()->actionButtons().size(), 1u);
    EXPECT_EQ(view->card()->stepper()->steps()[2].state, ui::PipelineStepState::error);

    patch({{"status", "201"}, {"processing_error", "connection reset"}});
    ASSERT_TRUE(waitUntil([&] { return view->card()->errorCard()->actionButtons().size() == 2; }));

    // Retry with the file dialog cancelled: the failed podcast stays where it is.
    QString startedIn = "unset";
    QString chosen;
    int asked = 0;
    RecordingProcessingViewDependencies deps{page->podcastActions()};
    deps.chooseFile = [&](QWidget *, QString start) -> QCoro::Task<QString> {
        ++asked;
        startedIn = start;
        co_return chosen;
    };
    auto *retrying = new RecordingProcessingView(view->current(), deps, window.get(), ui::KitTime{clock, timers});
    runTask(retrying->retryImport());
    EXPECT_EQ(asked, 1);
    settle();
    EXPECT_EQ(screenOrder(), QStringList{"p"});
    EXPECT_TRUE(tree->trash().state().recordings.isEmpty());

    // A chosen file: the failed podcast goes to Recently Deleted and the file
    // is imported (this device has no upload service: the import reports it).
    chosen = QString::fromUtf8(qgetenv("CORVANE_TEST_TMP").isEmpty() ? QByteArray("/tmp") : qgetenv("CORVANE_TEST_TMP"))
             + "/retry_take.wav";
    writeWav(chosen);
    runTask(retrying->retryImport());
    EXPECT_EQ(asked, 2);
    ASSERT_TRUE(waitUntil([&] { return tree->trash().state().recordings.size() == 1; }));
    EXPECT_EQ(tree->trash().state().recordings[0].id, "p");
    ASSERT_TRUE(waitUntil([&] { return modal() != nullptr; }));
    EXPECT_EQ(modal()->config().title, "Upload failed");
    QTest::keyClick(modal(), Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete retrying;

    // Another podcast on its way: "Cancel" asks and moves it to Recently Deleted.
    serverPodcast("q", "Second", "2026-02-02T10:00:00Z", 400);
    ASSERT_TRUE(watchedCount(1));
    settle();
    click("q");
    settle();
    view = page->findChild<RecordingProcessingView *>();
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->cancelButton()->isVisible());
    view->cancelButton()->config().onPressed();
    ASSERT_TRUE(modal());
    EXPECT_EQ(modal()->config().title, "Are you sure?");
    EXPECT_EQ(modal()->config().actionText, "Delete");
    EXPECT_TRUE(modal()->config().description.contains("Recently Deleted"));
    answer(true);
    ASSERT_TRUE(waitUntil([&] { return tree->trash().state().recordings.size() == 2; }));
    ASSERT_TRUE(watchedCount(0));
}

// Processing ends while "Cancel"'s question is open: the view that asked is
// replaced by the ready podcast's pane, yet the Delete the user then chooses
// is carried out; for a podcast gone meanwhile the user is told why not.
TEST_F(PodcastActionsTest, DeleteChosenAfterProcessingEndedIsNotDropped)
{
    serverPodcast("p", "Fresh", "2026-02-01T10:00:00Z", 400);
    openHome();
    ASSERT_TRUE(watchedCount(1));
    settle();
    const auto askToStop = [&](const QString &id) {
        QPointer<RecordingProcessingView> view;
        EXPECT_TRUE(waitUntil([&] {
            view = page->findChild<RecordingProcessingView *>();
            return selectedId() == id && view && view->current().id == id;
        }));
        if (view)
            view->cancelButton()->config().onPressed();
        QCoreApplication::processEvents();
        EXPECT_TRUE(modal());
        return view;
    };
    const auto viewGoes = [&](QPointer<RecordingProcessingView> &view) {
        return waitUntil([&] {
            settle();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return view.isNull();
        });
    };

    QPointer<RecordingProcessingView> view = askToStop("p");
    ASSERT_EQ(m_cloud->store().patch("alice", "recordings", "p", {{"status", "600"}}), cloud::WriteStatus::Ok);
    ASSERT_TRUE(viewGoes(view));
    ASSERT_TRUE(modal());
    answer(true);
    ASSERT_TRUE(waitUntil([&] { return tree->trash().state().recordings.size() == 1; }));
    EXPECT_TRUE(watchedCount(0));

    // Deleted on another device while the question was open: nothing to do, and the user hears why.
    serverPodcast("q", "Second", "2026-02-02T10:00:00Z", 400);
    ASSERT_TRUE(watchedCount(1));
    settle();
    click("q");
    view = askToStop("q");
    ASSERT_EQ(m_cloud->store().patch("alice", "recordings", "q", {{"deleted_at", "2026-02-03 10:00:00"}}),
              cloud::WriteStatus::Ok);
    ASSERT_TRUE(waitUntil([&] { return tree->trash().state().recordings.size() == 2; }));
    navigation().navigateToRecentlyDeleted(); // the pane that asked goes
    ASSERT_TRUE(viewGoes(view));
    ASSERT_TRUE(modal());
    answer(true);
    ASSERT_TRUE(waitUntil([&] {
        return toastTexts().contains("\u201CSecond\u201D is no longer in your library, so there was nothing to delete.");
    }));
}

// "Move to..." from a card's own menu: the picker stays usable while the card
// under it is rebuilt by the move.
TEST_F(PodcastActionsTest, MoveFromTheCardMenuWhileTheCardIsRebuilt)
{
    fourPodcasts();
    ui::BaseCard *card = podcastList()->cardFor("a");
    ASSERT_TRUE(card);
    card->openContextMenu(card->mapToGlobal(QPoint(20, 10)));
    QCoreApplication::processEvents();
    ui::ActionRow *move = nullptr;
    for (auto *row : window->findChildren<ui::ActionRow *>())
        if (row->item().label == "Move to...")
            move = row;
    ASSERT_TRUE(move);
    QTest::mouseClick(move, Qt::LeftButton, {}, QPoint(10, move->height() / 2));
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    auto *sheet = window->findChild<MoveToFolderSheet *>();
    ASSERT_TRUE(sheet);
    QWidget *input = sheet->picker()->body()->searchField()->input();
    // A new folder's name typed, then Return at once: created, and the podcast filed in it.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ASSERT_TRUE(waitUntil([&] { return input->hasFocus(); }));
    for (const QChar c : QStringLiteral("Interviews"))
        QTest::keyClick(window->windowHandle(), c.toLatin1());
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return toastTexts().contains("Created \"Interviews\" and moved session"); }));
    ASSERT_TRUE(waitUntil([&] { return folderOf("a").has_value(); }));
    settle();
    QTest::keyClick(input, Qt::Key_Escape);
    settle();
}

// "Move to..." opens the folder picker under what opened the menu: 4 px below
// the card (from a card's dots) or below the page's dots, right edges lined
// up, whichever menu it came from; the menu stays open beneath the picker.
TEST_F(PodcastActionsTest, MovePickerOpensUnderItsTrigger)
{
    fourPodcasts();
    click("a");
    settle();
    struct Case {
        const char *name;
        std::function<QWidget *()> dots;   // pressed to open the menu
        std::function<QWidget *()> anchor; // what the picker lines up with
    };
    const auto pageMenu = [this]() -> QWidget * {
        for (QWidget *menu : page->findChildren<QWidget *>("podcast-details-menu"))
            if (menu->isVisible())
                return menu;
        return nullptr;
    };
    const std::vector<Case> cases{
        {"card", [this] { return podcastList()->cardFor("b")->findChild<QWidget *>("card-dots"); },
         [this]() -> QWidget * { return podcastList()->cardFor("b"); }},
        {"page",
         [pageMenu]() -> QWidget * {
             QWidget *menu = pageMenu();
             return menu ? menu->childAt(menu->rect().center()) : nullptr;
         },
         [pageMenu]() -> QWidget * { return pageMenu(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(waitUntil([&] {
            settle();
            return c.anchor() != nullptr;
        }));
        QTest::mouseMove(c.anchor(), c.anchor()->rect().center()); // the card shows its dots on hover
        ASSERT_TRUE(waitUntil([&] {
            settle();
            return c.dots() && c.dots()->isVisible();
        }));
        QWidget *dots = c.dots();
        QTest::mouseMove(dots, dots->rect().center());
        QTest::mouseClick(dots, Qt::LeftButton, {}, dots->rect().center());
        settle();
        ui::ActionRow *move = nullptr;
        for (auto *row : window->findChildren<ui::ActionRow *>())
            if (row->isVisible() && row->item().label == "Move to...")
                move = row;
        ASSERT_TRUE(move);
        QTest::mouseClick(move, Qt::LeftButton, {}, QPoint(10, move->height() / 2));
        settle();
        ASSERT_TRUE(window->findChild<MoveToFolderSheet *>());
        const std::vector<ui::PickerPopover *> stack = ui::PickerPopover::stack();
        ASSERT_EQ(stack.size(), 2u); // the menu, and the picker above it
        ui::PickerPopover *picker = stack.back();
        ASSERT_TRUE(waitUntil([&] { return picker->isMeasured(); }));
        const QRect anchor(c.anchor()->mapToGlobal(QPoint(0, 0)), c.anchor()->size());
        const QRect placed(picker->panel()->mapToGlobal(QPoint(0, 0)), picker->panel()->size());
        EXPECT_EQ(placed.top(), anchor.bottom() + 1 + 4);
        EXPECT_EQ(placed.right(), anchor.right());
        ui::PickerPopover::dismissAll();
        settle();
    }
}

// A menu opened from the keyboard shows its focused row highlighted and no
// other: the row that lay under the resting pointer where the menu's panel
// first showed keeps no hover look once the panel is placed under the dots.
TEST_F(PodcastActionsTest, AMenuOpenedFromTheKeyboardHighlightsOnlyItsFocusedRow)
{
    fourPodcasts();
    click("a");
    settle();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    const QPoint resting = window->mapToGlobal(QPoint(86, 194)); // the sidebar, far from the menu
    QCursor::setPos(resting);
    ASSERT_TRUE(waitUntil([&] { return QCursor::pos() == resting; }));
    QWidget *menu = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        settle();
        for (QWidget *m : page->findChildren<QWidget *>("podcast-details-menu"))
            if (m->isVisible())
                menu = m;
        return menu != nullptr;
    }));
    QWidget *dots = menu->childAt(menu->rect().center());
    ASSERT_TRUE(dots);
    dots->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    settle();
    std::vector<ui::ActionRow *> rows;
    for (auto *row : window->findChildren<ui::ActionRow *>())
        if (row->isVisible())
            rows.push_back(row);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(QApplication::focusWidget(), rows.front());
    for (ui::ActionRow *row : rows) {
        const bool under = QRect(row->mapToGlobal(QPoint(0, 0)), row->size()).contains(resting);
        EXPECT_FALSE(row->isHovered() && !under) << row->item().label.toStdString();
    }
    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    settle();
}
