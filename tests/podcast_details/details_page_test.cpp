// The podcast details page over real editing sessions: one session per shown
// podcast, the reaction to changes of the podcast's row, the editor push and
// return, the compositions section and the pictures of the page.

#include "details_fixture.h"

#include "app/repositories/contact_repository.h"
#include "app/state/app_state_tree.h"
#include "app/state/library/contact_cubit.h"
#include "app/state/library/recording_cubit.h"
#include "app/state/library/transcription_cubit.h"
#include "app/state/recording/session_compositions.h"
#include "app/views/home/detail_pane_layout.h"
#include "app/views/home/podcast_list.h"
#include "app/views/home/podcast_overview.h"
#include "app/views/pages/editor_page.h"
#include "editor_ui/editor/composition/composition_card.h"
#include "editor_ui/transcript/transcript_viewer.h"
#include "editor_ui/views/cards.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/status_views.h"
#include "editor_ui/views/text_inputs.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "app/state/recording/session_compositions.h"

#include <QDir>
#include <QImage>

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

using DetailsPageTest = DetailsPageFixture;

ui::VeskButton *pageEditButton(PodcastDetailsPage &page) { return page.editButton(); }

EditorPage *topEditor(ui::RouteStack *nav)
{
    return nav && nav->depth() > 1 ? qobject_cast<EditorPage *>(nav->top()->page()) : nullptr;
}

// Another podcast closes the old session without waiting and starts a new
// one with its sync; the assistant goes, and so does the editor page that was
// open over the old session. A quit waits for the old session's teardown.
TEST_F(DetailsPageTest, AnotherPodcastReplacesTheSessionAndClosesTheEditor)
{
    putPodcast("p1", "First");
    putPodcast("p2", "Second");
    PodcastDetailsPage &page = openPage("p1");
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_EQ(syncStarts, QStringList{"alice"});
    ASSERT_TRUE(waitUntil([&] { return page.overview() == PodcastOverview::cloudOnly; }));
    // The banner names this device as the storage texts do, never a Mac.
    auto *banner = page.findChild<QWidget *>(QStringLiteral("podcast-cloud-only"));
    ASSERT_TRUE(banner);
    QStringList bannerTexts;
    for (ui::KitText *text : banner->findChildren<ui::KitText *>())
        bannerTexts << text->text();
    EXPECT_TRUE(bannerTexts.contains(QStringLiteral("Audio isn't stored on this computer"))) << bannerTexts.join(u'|').toStdString();

    TranscriptEditCubit *first = page.session();
    openOnEngine(*first);
    ASSERT_TRUE(pageEditButton(page));
    page.handleEditNavigation();
    settleFrames();
    ASSERT_TRUE(topEditor(m_nav));
    EXPECT_EQ(topEditor(m_nav)->titleText(), QStringLiteral("First"));
    ASSERT_EQ(assistants.size(), 1);

    recordings().selectPodcastForDetails(row("p2"));
    ASSERT_EQ(sessions.size(), 2);
    EXPECT_EQ(page.session()->recordingId(), QStringLiteral("p2"));
    EXPECT_EQ(page.currentRecordingId(), QStringLiteral("p2"));
    // The old session was handed to its teardown, not waited for; a quit
    // meanwhile waits for that teardown, so that the engine is released and
    // the event loop ends only after it.
    ASSERT_TRUE(sessions[0]);
    EXPECT_TRUE(sessions[0]->isClosing());
    ASSERT_FALSE(sessions[0]->isClosed()) << "the teardown ended at once";
    auto flushing = m_flusher.flushAll();
    ASSERT_TRUE(waitUntil([&] { return flushing.isReady(); }));
    EXPECT_TRUE(!sessions[0] || sessions[0]->isClosed()) << "the quit did not wait for the teardown";
    EXPECT_TRUE(!assistants[0] || assistants[0]->isClosed());
    EXPECT_FALSE(page.isEditorOpen());
    settleFrames();
    EXPECT_EQ(m_nav->depth(), 1);
    EXPECT_EQ(syncStarts.size(), 2);
    // The new session has not synced: no Edit until it has.
    EXPECT_FALSE(pageEditButton(page));
}

// A quit ends the page's session, its last save included, within the
// flush, before the engine goes and while the event loop still runs; the
// page that goes afterwards, with the window, leaves nothing waiting on the
// engine: its session is gone at once.
TEST_F(DetailsPageTest, AQuitEndsTheSessionBeforeTheEngineGoes)
{
    putPodcast("p1", "First");
    PodcastDetailsPage &page = openPage("p1");
    TranscriptEditCubit &session = *page.session();
    const engine::VeskEditorHandlePtr handle = openOnEngine(session);
    page.handleEditNavigation();
    settleFrames();
    ASSERT_TRUE(topEditor(m_nav));
    ASSERT_TRUE(runTask(session.deleteAtIndices({2, 3})));
    ASSERT_TRUE(runTask(handle->hasUnsavedProjectChanges()));
    engineCalls->clear();

    auto flushing = m_flusher.flushAll();
    ASSERT_TRUE(waitUntil([&] { return flushing.isReady(); }));
    ASSERT_TRUE(sessions[0]);
    EXPECT_TRUE(sessions[0]->isClosed()) << "the quit left the session open";
    EXPECT_FALSE(runTask(handle->hasUnsavedProjectChanges())) << "the quit did not save the edit";
    EXPECT_TRUE(engineCalls->contains(QStringLiteral("pauseAudio"))) << engineCalls->join(u' ').toStdString();

    // The window goes after the quit; no event runs from here on.
    delete m_nav.data();
    EXPECT_FALSE(sessions[0]) << "the session outlived its page, waiting on its teardown";
    EXPECT_EQ(m_flusher.size(), 0);
}

// A project file written by another device reloads the podcast in a fresh
// session and, with the editor open, closes it and says so once; one this
// session saved itself changes nothing; a project id that turns none gives a
// fresh session without a word.
TEST_F(DetailsPageTest, ProjectChangesFromElsewhereReloadThePodcast)
{
    putPodcast("p1", "First");
    PodcastDetailsPage &page = openPage("p1");
    openOnEngine(*page.session());
    page.handleEditNavigation();
    settleFrames();
    ASSERT_TRUE(topEditor(m_nav));

    putPodcast("p1", "First", {{"veskproj_file_id", "foreign-1"}});
    ASSERT_TRUE(waitUntil([&] { return sessions.size() == 2; }));
    EXPECT_EQ(page.session()->recordingId(), QStringLiteral("p1"));
    EXPECT_FALSE(page.isEditorOpen());
    settleFrames();
    EXPECT_EQ(m_nav->depth(), 1);
    ASSERT_TRUE(waitUntil([&] {
        settleFrames();
        return dialogsTitled(PodcastDetailsPage::updatedElsewhereTitle).size() == 1;
    }));
    settleFrames();
    ASSERT_EQ(dialogsTitled(PodcastDetailsPage::updatedElsewhereTitle).size(), 1);
    EXPECT_EQ(dialogsTitled(PodcastDetailsPage::updatedElsewhereTitle)[0]->config().description,
              QString::fromLatin1(PodcastDetailsPage::updatedElsewhereDiscardedText)); // nothing was unsaved
    for (auto *modal : dialogsTitled(PodcastDetailsPage::updatedElsewhereTitle))
        modal->actionButtons().front()->config().onPressed();
    settleFrames();

    page.session()->rememberOwnVeskprojFileId(QStringLiteral("own-2"));
    putPodcast("p1", "First", {{"veskproj_file_id", "own-2"}});
    settle();
    EXPECT_EQ(sessions.size(), 2);

    putPodcast("p1", "First");
    ASSERT_TRUE(waitUntil([&] { return sessions.size() == 3; }));
    EXPECT_EQ(page.session()->recordingId(), QStringLiteral("p1"));
    settleFrames();
    EXPECT_TRUE(dialogsTitled(PodcastDetailsPage::updatedElsewhereTitle).isEmpty());
}

// Edits not saved when another device replaces the project come back as a
// new composition of the reloaded project, and the dialog says so; edits
// that cannot be placed in it are reported, not half kept.
TEST_F(DetailsPageTest, UnsavedEditsOutliveAProjectChangedElsewhereAsANewComposition)
{
    putPodcast("p1", "First");
    PodcastDetailsPage &page = openPage("p1");
    TranscriptEditCubit &first = *page.session();
    const engine::VeskEditorHandlePtr before = openOnEngine(first);
    page.handleEditNavigation();
    settleFrames();
    ASSERT_TRUE(topEditor(m_nav));
    ASSERT_TRUE(runTask(first.deleteAtIndices({2, 3, 4})));
    ASSERT_TRUE(first.unsavedChanges());
    const std::vector<uint64_t> edited = runTask(before->currentUnits());
    QString editedName;
    for (const CompositionInfo &c : first.state().compositions)
        if (c.commitId == first.state().currentCommitId)
            editedName = CompositionsSection::shownName(c);
    ASSERT_FALSE(editedName.isEmpty());

    putPodcast("p1", "First", {{"veskproj_file_id", "foreign-1"}});
    ASSERT_TRUE(waitUntil([&] { return sessions.size() == 2; }));
    ASSERT_TRUE(waitUntil([&] {
        settleFrames();
        return dialogsTitled(PodcastDetailsPage::updatedElsewhereTitle).size() == 1;
    }));
    EXPECT_EQ(dialogsTitled(PodcastDetailsPage::updatedElsewhereTitle)[0]->config().description,
              QString::fromLatin1(PodcastDetailsPage::updatedElsewhereKeptText));

    // The reloaded project opens: the edits are its newest composition.
    TranscriptEditCubit &second = *page.session();
    EXPECT_TRUE(second.compositions().holdsSetAside());
    const engine::VeskEditorHandlePtr after = openOnEngine(second);
    ASSERT_TRUE(waitUntil([&] { return second.state().compositions.size() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return !second.compositions().holdsSetAside() && !second.state().isLoading; }));
    const CompositionInfo kept = second.state().compositions.back();
    EXPECT_EQ(kept.name, editedName + QStringLiteral(" (Copy)"));
    EXPECT_EQ(second.state().currentCommitId, kept.commitId);
    EXPECT_EQ(runTask(after->currentUnits()), edited);
    EXPECT_TRUE(second.unsavedChanges()); // saved with the project from here

    // Units the reloaded project does not have: nothing is kept half-made.
    const qint64 current = *second.state().currentCommitId;
    second.compositions().keepSetAside({QStringLiteral("Elsewhere (Copy)"), {999999}});
    ASSERT_TRUE(waitUntil([&] { return toastTexts.contains(QString::fromUtf8(SessionCompositions::setAsideNotKept)); }));
    settle();
    EXPECT_EQ(second.state().compositions.size(), 2);
    EXPECT_EQ(second.state().currentCommitId, current);
    EXPECT_EQ(runTask(after->currentUnits()), edited);
}

// A restore of the one missing file of six: the podcast's card in the list
// and the details page show one share from the same tracker (the five files
// here count as done), whichever of them follows the download first, as it
// moves and when the card is built again while the download stands still.
TEST_F(DetailsPageTest, TheCardAndThePageShowTheSameRestoreProgress)
{
    putPodcast("p1", "First");
    RecordingAttachmentSyncSnapshot downloading;
    downloading.isEnabled = true;
    downloading.totalFileCount = 6;
    downloading.downloadedFileCount = 5;
    readiness->snapshots.insert("p1", downloading);
    // Another view follows the download before the page does; a quarter of
    // the sixth file is here when the page opens.
    auto earlier = tracker->watchByTag("p1", [](const DownloadGroupProgress &) {});
    auto sixth = tracker->start("f6", "p1", 1000);
    sixth->report(250, 1000);
    timers.advance(200ms);
    PodcastDetailsPage &page = openPage("p1");
    ASSERT_TRUE(waitUntil([&] { return page.overview() == PodcastOverview::progress; }));

    PodcastLocalCopy record;
    record.recordingId = "p1";
    record.enabled = true;
    record.requiredCount = 6;
    record.presentCount = 5;
    PodcastListConfig config;
    config.podcasts = {row("p1")};
    config.copies = QHash<QString, PodcastLocalCopy>{{"p1", record}};
    config.tracker = tracker;
    auto *list = new PodcastList(config, nullptr, ui::KitTime{clock, timers});
    list->setMinimumHeight(200);
    appRoot->layout()->addWidget(list);
    settle();

    const auto shown = [&] {
        QString card = "no card";
        if (ui::BaseCard *c = list->cardFor("p1"))
            if (auto *bar = c->findChild<ui::VeskTransferProgress *>())
                card = podcastProgressPercent(bar->progress());
        QString banner = "no banner";
        if (auto *b = page.overviewContent()->findChild<QWidget *>("podcast-progress"))
            banner = b->property("percent").toString();
        return std::pair(card.toStdString(), banner.toStdString());
    };
    const auto both = [](const char *percent) { return std::pair(std::string(percent), std::string(percent)); };
    EXPECT_EQ(shown(), both("88%"));

    sixth->report(500, 1000);
    timers.advance(200ms);
    settle();
    EXPECT_EQ(shown(), both("92%"));

    // The storage holder publishes again while no bytes arrive: a new card.
    QPointer<ui::BaseCard> before = list->cardFor("p1");
    record.bytes = 4096;
    config.copies = QHash<QString, PodcastLocalCopy>{{"p1", record}};
    list->setConfig(config);
    settle();
    ASSERT_NE(list->cardFor("p1"), before.data()) << "the card was not built again";
    EXPECT_EQ(shown(), both("92%"));

    sixth->complete();
    settle();
    EXPECT_EQ(shown(), both("100%"));
}

// Edit shows only while the session is synced; leaving the editor sets the
// speed back to 1.0 and keeps the assistant for the next opening.
TEST_F(DetailsPageTest, EditOnlyWhenSyncedAndLeavingTheEditorResetsSpeed)
{
    putPodcast("p1", "First");
    PodcastDetailsPage &page = openPage("p1");
    EXPECT_FALSE(pageEditButton(page));

    RecordingAttachmentSyncSnapshot downloading;
    downloading.isEnabled = true;
    downloading.totalFileCount = 3;
    downloading.downloadedFileCount = 1;
    readiness->push("p1", downloading);
    settle();
    EXPECT_EQ(page.overview(), PodcastOverview::progress);
    EXPECT_FALSE(pageEditButton(page));
    QWidget *banner = page.overviewContent()->findChild<QWidget *>("podcast-progress");
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->property("title").toString(), QStringLiteral("Restoring local copy…"));
    EXPECT_EQ(banner->property("percent").toString(), QStringLiteral("33%"));

    openOnEngine(*page.session());
    ASSERT_TRUE(pageEditButton(page));
    EXPECT_EQ(page.overview(), PodcastOverview::ready);
    pageEditButton(page)->config().onPressed();
    settleFrames();
    ASSERT_TRUE(page.isEditorOpen());
    ASSERT_EQ(assistants.size(), 1);
    EXPECT_EQ(topEditor(m_nav)->assistant(), assistants[0].data());
    EXPECT_EQ(topEditor(m_nav)->session(), page.session());

    engineCalls->clear();
    m_nav->pop();
    settleFrames();
    EXPECT_FALSE(page.isEditorOpen());
    EXPECT_TRUE(engineCalls->contains(QStringLiteral("setPlaybackSpeed")));
    ASSERT_TRUE(assistants[0]);
    EXPECT_FALSE(assistants[0]->isClosed());

    page.handleEditNavigation();
    settleFrames();
    EXPECT_EQ(assistants.size(), 1); // reused
    m_nav->pop();
    settleFrames();
}

// A deleted podcast shows the deleted banner and neither Edit nor the dots
// menu; a file too large to upload shows its banner above the overview.
TEST_F(DetailsPageTest, DeletedPodcastsAndUploadFailuresShowTheirBanners)
{
    putPodcast("p1", "First", {{"deleted_at", "2026-05-05 10:00:00"}});
    PodcastDetailsPage &page = openPage("p1");
    openOnEngine(*page.session());
    EXPECT_TRUE(page.findChild<DeletedItemBanner *>());
    EXPECT_FALSE(page.editButton());
    EXPECT_FALSE(page.findChild<QWidget *>("podcast-details-menu"));

    putPodcast("p2", "Second");
    recordings().selectPodcastForDetails(row("p2"));
    settle();
    EXPECT_FALSE(page.findChild<DeletedItemBanner *>());
    EXPECT_TRUE(page.findChild<QWidget *>("podcast-details-menu"));
    EXPECT_FALSE(page.uploadBanner());
    RecordingAttachmentSyncSnapshot tooLarge = PageReadiness::ready();
    tooLarge.uploadFailed = true;
    readiness->push("p2", tooLarge);
    settle();
    ASSERT_TRUE(page.uploadBanner());
    bool titled = false;
    for (ui::KitText *text : page.uploadBanner()->findChildren<ui::KitText *>())
        titled = titled || text->text() == QStringLiteral("Changes could not upload");
    EXPECT_TRUE(titled);
}

// A ready podcast whose session ended in error without opening restarts its
// sync after 5 s, then 10 s, however often its row changes meanwhile.
TEST_F(DetailsPageTest, ASessionInErrorRestartsItsSyncWithABackoff)
{
    putPodcast("p1", "First");
    RecordingAttachmentSyncSnapshot failed;
    failed.isEnabled = true;
    failed.downloadFailed = true;
    failed.totalFileCount = 2;
    readiness->push("p1", failed);
    PodcastDetailsPage &page = openPage("p1");
    ASSERT_TRUE(waitUntil([&] { return page.session()->state().syncStatus == SyncStatus::error; }));
    EXPECT_EQ(page.overview(), PodcastOverview::restoreError);
    ASSERT_EQ(syncStarts.size(), 1);

    // The first restart comes 5 s after the first change seen in error, however many follow.
    // The podcasts holder emits on every change of the shown row.
    const auto changeRow = [&](const QString &title) {
        Recording r = row("p1");
        r.title = title;
        recordings().selectPodcastForDetails(r);
        QCoreApplication::processEvents();
    };
    const qint64 firstChange = clock.now().toMSecsSinceEpoch();
    for (const char *title : {"First.", "First..", "First..."})
        changeRow(QString::fromLatin1(title));
    EXPECT_EQ(syncStarts.size(), 1);
    for (int i = 0; i < 50 && syncStarts.size() == 1; ++i)
        timers.advance(100ms);
    settle();
    ASSERT_EQ(syncStarts.size(), 2);
    // Timed when the restart began: settling afterwards moves fake time on too.
    // The page may have seen the row in error while it opened, so the restart
    // can come before 5 s after the test's own first change, never after.
    ASSERT_EQ(syncStartTimes.size(), 2);
    EXPECT_LE(syncStartTimes[1] - firstChange, 5000);

    // The next backoff starts from a change seen while the restarted sync is in error.
    ASSERT_TRUE(waitUntil([&] { return page.session()->state().syncStatus == SyncStatus::error; }));
    const qint64 changedAgain = clock.now().toMSecsSinceEpoch();
    changeRow(QStringLiteral("First again"));
    changeRow(QStringLiteral("First once more"));
    timers.advance(9900ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(syncStarts.size(), 2);
    timers.advance(100ms);
    settle();
    ASSERT_EQ(syncStarts.size(), 3);
    EXPECT_EQ(syncStartTimes[2] - changedAgain, 10000);
}

// The compositions, last first: the Original, copies named "(Copy)", more
// than three behind "Show more", the play pill, and an export whose plain
// text holds the composition's words (or fails; never an empty file).
TEST_F(DetailsPageTest, CompositionsListLastFirstAndExportTheirTranscript)
{
    putPodcast("p1", "First");
    PodcastDetailsPage &page = openPage("p1");
    TranscriptEditCubit &session = *page.session();
    openOnEngine(session);
    CompositionsSection *section = page.compositionsSection();
    ASSERT_TRUE(section);
    ASSERT_EQ(session.state().compositions.size(), 1);
    ASSERT_EQ(section->cards().size(), 1);
    EXPECT_EQ(section->cards()[0]->config().title, QStringLiteral("Original"));
    const qint64 original = session.state().compositions[0].commitId;

    runTask(section->duplicateComposition(original, QStringLiteral("Original")));
    settle();
    ASSERT_EQ(session.state().compositions.size(), 2);
    EXPECT_EQ(session.state().compositions[1].name, QStringLiteral("Original (Copy)"));
    runTask(section->duplicateComposition(original, QStringLiteral("Original")));
    runTask(section->duplicateComposition(original, QStringLiteral("Original")));
    settle();
    ASSERT_EQ(session.state().compositions.size(), 4);
    EXPECT_EQ(page.compositionsSection(), section); // the section follows the session itself
    QList<ui::CompositionCard *> cards = section->cards();
    ASSERT_EQ(cards.size(), 3);
    EXPECT_EQ(cards[0]->property("commitId").toLongLong(), session.state().compositions[3].commitId);
    ASSERT_TRUE(section->findChild<ui::KitText *>("compositions-show-more"));
    EXPECT_EQ(section->findChild<ui::KitText *>("compositions-show-more")->text(), QStringLiteral("Show more"));
    // The chevron turns half a turn over 200 ms, from where it stands, and
    // the rebuilt header's chevron is the one that turns.
    ASSERT_TRUE(section->chevron());
    EXPECT_EQ(section->chevron()->config().glyphTurns, 0);
    section->toggleExpanded();
    EXPECT_EQ(section->cards().size(), 4);
    EXPECT_EQ(section->findChild<ui::KitText *>("compositions-show-more")->text(), QStringLiteral("Show less"));
    EXPECT_EQ(section->cards().back()->config().title, QStringLiteral("Original"));
    timers.advance(100ms);
    EXPECT_NEAR(section->chevronTurns(), 0.25, 0.02);
    EXPECT_EQ(section->chevron()->config().glyphTurns, section->chevronTurns());
    section->toggleExpanded(); // back, half-way through
    timers.advance(50ms);
    EXPECT_NEAR(section->chevronTurns(), 0.1875, 0.02);
    section->toggleExpanded();
    timers.advance(200ms);
    EXPECT_EQ(section->chevronTurns(), 0.5);
    EXPECT_EQ(section->chevron()->config().glyphTurns, 0.5);
    EXPECT_EQ(section->findChildren<ui::VeskIconButton *>("compositions-chevron").size(), 1);

    // Play, then stop, from the pill.
    ui::CompositionCard *last = section->cards().back();
    ASSERT_TRUE(last->playButton());
    EXPECT_EQ(last->playButton()->icon(), QStringLiteral("assets/icons/icon_play.svg"));
    last->playButton()->button()->config().onPressed();
    ASSERT_TRUE(waitUntil([&] { return session.state().isPlaying; }, 10s));
    settle();
    last = section->cards().back();
    EXPECT_EQ(last->playButton()->icon(), QStringLiteral("assets/icons/icon_stop.svg"));
    last->playButton()->button()->config().onPressed();
    ASSERT_TRUE(waitUntil([&] { return !session.state().isPlaying; }, 10s));

    // Export: the Original's transcript is its words; a composition that is
    // neither the Original nor open cannot be read here and says so.
    section->exportComposition(session.state().compositions[0]);
    ASSERT_EQ(exports.size(), 1u);
    EXPECT_EQ(exports[0].commitId, original);
    EXPECT_EQ(exports[0].title, QStringLiteral("First"));
    EXPECT_EQ(exports[0].session, &session);
    const QString text = runTask(exports[0].transcriptionText());
    EXPECT_GT(text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size(), 5) << text.toStdString();
    EXPECT_EQ(text, text.trimmed());

    std::optional<CompositionInfo> other;
    for (const CompositionInfo &c : session.state().compositions)
        if (!c.isRaw && c.commitId != session.state().currentCommitId)
            other = c;
    ASSERT_TRUE(other);
    section->exportComposition(*other);
    ASSERT_EQ(exports.size(), 2u);
    EXPECT_EQ(exports[1].compositionName, other->name);
    EXPECT_THROW(runTask(exports[1].transcriptionText()), std::runtime_error);
}

// With nobody assigned, the hosts and guests offer "Edit", which opens the
// editor at composition 0.
TEST_F(DetailsPageTest, NoHostsOrGuestsOffersEditAtTheFirstComposition)
{
    putPodcast("p1", "First");
    PodcastDetailsPage &page = openPage("p1");
    openOnEngine(*page.session());
    ASSERT_TRUE(page.hostsGuests());
    ASSERT_TRUE(page.hostsGuests()->emptyNote());
    auto *edit = page.hostsGuests()->findChild<ui::VeskButton *>("hosts-guests-edit");
    ASSERT_TRUE(edit);
    edit->config().onPressed();
    settleFrames();
    ASSERT_TRUE(topEditor(m_nav));
    EXPECT_EQ(topEditor(m_nav)->args().commitIndex, 0);
    m_nav->pop();
    settleFrames();
}

// Each person of the hosts and guests keeps one card: a change to one
// person, or to the roster around them, leaves the other cards as they are.
TEST_F(DetailsPageTest, HostsAndGuestsRebuildOnlyThePersonThatChanged)
{
    putPodcast("p1", "First");
    AppStateTree &holders = makeTree();
    ContactRepository people(a().db());
    const auto person = [&](const char *first, const char *speaker) {
        Contact c = Contact::create(QStringLiteral("#FF0000"), {}, QString::fromLatin1(first), {},
                                    QStringLiteral("Doe"), QStringLiteral("alice"));
        runTask(people.create(c));
        if (speaker)
            runTask(people.saveVoiceEmbedding(
                ContactVoiceEmbedding::create(c.id, QString::fromLatin1(speaker), c.ownerId)));
        return c;
    };
    const Contact ann = person("Ann", "a1b2c3d4e5f6a7b8c9d0");
    Contact ben = person("Ben", "0123456789abcdef0123");
    const Contact cy = person("Cy", nullptr);
    holders.recordings().selectPodcastForDetails(row("p1"));
    runTask(holders.transcription().loadAttendeesFromTranscriptText(
        QStringLiteral("p1"), QStringLiteral("[a1b2c3d4e5f6a7b8c9d0]: hello\n[0123456789abcdef0123]: hi\n")));
    HostsGuestsList list({&holders.recordings(), &holders.contacts(), &holders.transcription(), {}},
                         QStringLiteral("p1"), {}, nullptr, ui::KitTime{clock, timers});
    const auto titles = [&] {
        QStringList out;
        for (ui::BaseCard *card : list.cards())
            out << card->config().title;
        return out;
    };
    ASSERT_TRUE(waitUntil([&] { return titles() == QStringList{"Ann Doe", "Ben Doe"}; }));
    ASSERT_TRUE(waitUntil([&] { return holders.contacts().state().contacts.size() == 3; }));
    settle();
    const QList<ui::BaseCard *> first = list.cards();
    int builds = list.cardBuilds();

    // Another person's change, and a contact outside the roster: no card is touched.
    person("Dee", nullptr);
    ASSERT_TRUE(waitUntil([&] { return holders.contacts().state().contacts.size() == 4; }));
    settle();
    EXPECT_EQ(list.cardBuilds(), builds);

    ben.firstName = QStringLiteral("Benedict");
    runTask(people.update(ben));
    ASSERT_TRUE(waitUntil([&] { return titles() == QStringList{"Ann Doe", "Benedict Doe"}; }));
    EXPECT_EQ(list.cardBuilds(), builds + 1);
    EXPECT_EQ(list.cards(), first);
    builds = list.cardBuilds();

    // A host who never speaks joins after the speakers; Ann becomes a host
    // too: her card alone changes, Ben's stays as it was.
    RecordingContactRepository hosts(a().db());
    runTask(hosts.addHost(cy.id, QStringLiteral("alice"), QStringLiteral("p1")));
    runTask(hosts.addHost(ann.id, QStringLiteral("alice"), QStringLiteral("p1")));
    ASSERT_TRUE(waitUntil([&] { return titles() == QStringList{"Ann Doe", "Benedict Doe", "Cy Doe"}; }));
    ASSERT_TRUE(waitUntil([&] { return holders.recordings().state().hostContactIds.size() == 2; }));
    settle();
    EXPECT_EQ(list.cards().mid(0, 2), first);
    EXPECT_EQ(list.cardBuilds(), builds + 2); // Cy's new card, Ann's pill
    EXPECT_FALSE(list.emptyNote());
}

// The details page of a processed recording in both brightnesses, then Edit
// opens the editor with its transcript (build/gallery/podcast_details_*.png).
TEST_F(DetailsPageTest, WritesThePageAndTheEditorInLightAndDark)
{
    putPodcast("p1", "Morning show: <b>the first ninety days</b>",
               {{"summary", "A conversation about the first three months of a new studio."}});
    QDir().mkpath(QStringLiteral(CORVANE_GALLERY_DIR));
    for (const auto brightness : {ui::Brightness::light, ui::Brightness::dark}) {
        const QString name = brightness == ui::Brightness::light ? QStringLiteral("light") : QStringLiteral("dark");
        if (window) {
            window.reset();
            delete m_nav.data();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        PodcastDetailsPage &page = openPage("p1", brightness, QSize(1100, 760));
        TranscriptEditCubit &session = *page.session();
        openOnEngine(session);
        if (session.state().compositions.size() < 2)
            runTask(page.compositionsSection()->duplicateComposition(session.state().compositions[0].commitId,
                                                                      QStringLiteral("Original")));
        settleFrames();
        ASSERT_EQ(page.overview(), PodcastOverview::ready);
        // The editable title takes the theme's text colour.
        auto *title = page.findChild<ui::InlineEditableText *>("podcast-details-title");
        ASSERT_TRUE(title);
        EXPECT_EQ(title->palette().color(QPalette::Text), ui::AppColorsContext::colors(title).textPrimary);
        EXPECT_EQ(title->text(), QStringLiteral("Morning show: <b>the first ninety days</b>"));
        const QImage details = window->grab().toImage();
        ASSERT_TRUE(details.save(QStringLiteral(CORVANE_GALLERY_DIR "/podcast_details_") + name + ".png"));

        page.handleEditNavigation();
        settleFrames();
        timers.advance(400ms);
        settleFrames();
        EditorPage *editor = topEditor(m_nav);
        ASSERT_TRUE(editor);
        ASSERT_TRUE(editor->viewer());
        ASSERT_TRUE(processEventsUntil([&] { return editor->viewer()->isFullyRendered(); }, 10000ms));
        EXPECT_GT(editor->viewer()->renderedCount(), 0);
        settleFrames();
        const QImage opened = window->grab().toImage();
        ASSERT_TRUE(opened.save(QStringLiteral(CORVANE_GALLERY_DIR "/podcast_details_editor_") + name + ".png"));
        m_nav->pop(QVariant(), false);
        settleFrames();
    }
}

} // namespace
} // namespace corvane::testing
