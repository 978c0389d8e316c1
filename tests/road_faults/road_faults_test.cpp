// The road under faults, in the application's own window with corvane-cloud
// as its own process: the faults are set through the cloud's control route
// over HTTP while the application runs. The storage drops the connection of
// an upload, processing fails, a download's storage stalls mid-body, and the
// application is killed (SIGKILL) after a save whose upload is held back.
// Each failure shows its own text, nothing saved is lost, and the road goes
// on once the fault is gone.
#include "road_app.h"
#include "road_conductor.h"
#include "road_driver.h"

#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/pipeline_progress.h"

#include "../cloud_processing/processing_support.h"

#include <QDirIterator>
#include <QJsonArray>

namespace corvane::road {
namespace {

const QString kSpeech = QStringLiteral("Hello and welcome. Today we talk about the garden and the river.");
const QString kUploadFailedTitle = QStringLiteral("Upload failed");
const QString kUploadFailedText =
    QStringLiteral("That recording could not be uploaded. Check your connection and try again.");

QString sourceFile() { return roadPath(QStringLiteral("media/garden.wav")); }

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The first file named `<id>.<any extension>` under `root`; empty when none.
QString fileOfId(const QString &root, const QString &id)
{
    QDirIterator it(root, {id + QStringLiteral(".*")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.endsWith(QStringLiteral(".part")))
            return path;
    }
    return {};
}

// The object the cloud stores for (type, id): `<data>/storage/objects/<owner>/<type>/<id>.<ext>`.
QString serverObject(const QString &type, const QString &id)
{
    QDirIterator owners(roadPath(QStringLiteral("cloud-data/storage/objects")), QDir::Dirs | QDir::NoDotAndDotDot);
    while (owners.hasNext()) {
        const QString found = fileOfId(owners.next() + QLatin1Char('/') + type, id);
        if (!found.isEmpty())
            return found;
    }
    return {};
}

// Every text the kit draws in a visible widget, dialogs and overlays included.
QStringList shownTexts(QWidget *under = nullptr)
{
    QStringList out;
    const QList<QWidget *> roots = under ? QList<QWidget *>{under} : QApplication::topLevelWidgets();
    for (QWidget *root : roots) {
        if (!root->isVisible())
            continue;
        for (ui::KitText *t : root->findChildren<ui::KitText *>())
            if (t->isVisible())
                out << t->text();
    }
    return out;
}

bool textShown(const QString &text) { return shownTexts().contains(text); }

QSet<QString> listedIds()
{
    QSet<QString> ids;
    for (const Recording &r : listedPodcasts())
        ids.insert(r.id);
    return ids;
}

// The podcast's row as the home window's list has it, also while the
// editor covers the list.
std::optional<Recording> podcastRow(const QString &id)
{
    for (QWidget *top : QApplication::topLevelWidgets())
        for (PodcastList *list : top->findChildren<PodcastList *>())
            for (const Recording &r : list->config().podcasts)
                if (r.id == id)
                    return r;
    return std::nullopt;
}

std::optional<QString> projectOf(const QString &id)
{
    const std::optional<Recording> r = podcastRow(id);
    return r ? r->veskprojFileId : std::nullopt;
}

bool reachesStatus(const QString &id, RecordingStatus status, std::chrono::seconds limit)
{
    return waitFor([&] { return podcastRow(id) && podcastRow(id)->status == status; }, limit);
}

PodcastDetailsPage *detailsOf(const QString &id)
{
    return findShown<PodcastDetailsPage>([&](PodcastDetailsPage *p) { return p->currentRecordingId() == id; });
}

bool editOffered(const QString &id)
{
    PodcastDetailsPage *details = detailsOf(id);
    ui::VeskButton *edit = details ? details->editButton() : nullptr;
    return edit && edit->isVisible() && edit->isEnabled();
}

} // namespace

// The conductor: the cloud with its control route, one stage that meets the
// faults and is killed after its save, and a new start that finds the save.
TEST(RoadUnderFaults, FailuresAreShownNothingSavedIsLostAndTheRoadGoesOn)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "the road needs an X display (ctest runs it under xvfb-run)";
    QElapsedTimer total;
    total.start();
    QDir(roadDir()).removeRecursively();
    QDir().mkpath(roadPath(QStringLiteral("media")));
    ASSERT_TRUE(testing::speak(sourceFile(), kSpeech, QStringLiteral("en+f3"), 0.5, 0.5));

    CloudProcess cloud;
    ASSERT_TRUE(cloud.start(roadPath(QStringLiteral("cloud-data")), {QStringLiteral("--enable-control")}))
        << cloud.log().toStdString();
    const QString home = roadPath(QStringLiteral("home"));
    QDir().mkpath(home);

    // Killed once it says its save is made and the upload held back.
    const int first = runStage(QStringLiteral("FaultsAcrossTheImportAndASaveHeldBack"), home, cloud.ports(), 420s,
                               [] { return readNotes().value(QStringLiteral("killNow")).toBool(); });
    ASSERT_EQ(first, kStageKilled) << "the first stage ended on its own (" << first << "); the cloud said:\n"
                                   << cloud.log().toStdString();
    std::cout << "[road] the application was killed after " << total.elapsed() << " ms" << std::endl;
    const QString project = readNotes().value(QStringLiteral("project")).toString();
    ASSERT_FALSE(project.isEmpty());
    EXPECT_TRUE(serverObject(QStringLiteral("veskproj"), project).isEmpty()) << "the held-back upload went out";

    // The storage answers again; a new start finds the save and sends it.
    ASSERT_TRUE(postControl(QStringLiteral("reset"), {}, cloud.ports().value(QStringLiteral("CORVANE_CLOUD_API_PORT"))));
    const int second = runStage(QStringLiteral("AfterTheKill"), home, cloud.ports(), 300s);
    ASSERT_EQ(second, 0) << "the new start failed; the cloud said:\n" << cloud.log().toStdString();
    const QString stored = serverObject(QStringLiteral("veskproj"), project);
    EXPECT_FALSE(stored.isEmpty()) << "the saved project never reached the server";
    std::cout << "[road] the road under faults took " << total.elapsed() << " ms" << std::endl;
}

TEST(RoadStage, FaultsAcrossTheImportAndASaveHeldBack)
{
    signIn();
    if (HasFatalFailure())
        return;
    HomePage *home = waitForHome();
    ASSERT_NE(home, nullptr) << "the home window never showed";
    // The first-run tour would dim every picture of the failures.
    if (ui::VeskButton *skip = buttonLabelled(QStringLiteral("Skip tour")))
        click(skip);
    const QString source = sourceFile();

    // 1. The storage drops the connection of the upload: the failure is
    // said with its own text, and the same file imported again goes through.
    step(QStringLiteral("an upload whose connection drops"));
    const QSet<QString> before = listedIds();
    ASSERT_TRUE(postControl(QStringLiteral("fail"), {{QStringLiteral("service"), QStringLiteral("upload")},
                                                     {QStringLiteral("status"), 0},
                                                     {QStringLiteral("count"), 5},
                                                     {QStringLiteral("path"), QStringLiteral("/corvane-media")}}));
    {
        FilePanelAnswer answer(source);
        click(home->importRow()->item());
        ASSERT_TRUE(waitFor([&] { return answer.answered(); }, 20s)) << "no file panel opened";
    }
    ASSERT_TRUE(waitFor([] { return textShown(kUploadFailedText); }, 90s))
        << "a dropped upload was not reported: " << shownTexts().join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(textShown(kUploadFailedTitle));
    screenshot(QStringLiteral("f01-upload-dropped"));
    ASSERT_NE(buttonLabelled(QStringLiteral("OK")), nullptr);
    click(buttonLabelled(QStringLiteral("OK")));
    ASSERT_TRUE(waitFor([] { return !textShown(kUploadFailedText); }, 10s));
    ASSERT_TRUE(postControl(QStringLiteral("reset"), {}));
    // The server had named the recording before the bytes went: its row
    // arrives all the same, as an upload that never finished.
    QString dropped;
    ASSERT_TRUE(waitFor(
        [&] {
            for (const QString &id : listedIds())
                if (!before.contains(id))
                    dropped = id;
            return !dropped.isEmpty();
        },
        30s));
    ASSERT_TRUE(podcastRow(dropped));
    EXPECT_EQ(podcastRow(dropped)->status, RecordingStatus::uploading);

    const QString uploaded = importThroughSidebar(*home, source);
    ASSERT_FALSE(uploaded.isEmpty());
    ASSERT_NE(uploaded, dropped);
    ASSERT_TRUE(reachesStatus(uploaded, RecordingStatus::ready, 180s)) << "the import after the drop never got ready";
    EXPECT_EQ(fileBytes(serverObject(QStringLiteral("vesk_audio"), uploaded)), fileBytes(source));

    // 2. Processing fails at the transcription: the processing view shows
    // that step's failure and only Delete; the next import is processed.
    step(QStringLiteral("a processing failure"));
    ASSERT_TRUE(postControl(QStringLiteral("processing-failure"),
                            {{QStringLiteral("status"), 402},
                             {QStringLiteral("message"), QStringLiteral("Transcription failed: the recogniser stopped")}}));
    const QString failed = importThroughSidebar(*home, source);
    ASSERT_FALSE(failed.isEmpty());
    ASSERT_TRUE(reachesStatus(failed, RecordingStatus::transcribingFailed, 120s));
    ui::PipelineStatusCard *errorCard = nullptr;
    ASSERT_TRUE(waitFor(
        [&] {
            auto *view = findShown<RecordingProcessingView>();
            errorCard = view && view->current().id == failed && view->card() ? view->card()->errorCard() : nullptr;
            return errorCard && errorCard->isVisible();
        },
        30s))
        << "the processing view shows no failure";
    const QStringList cardTexts = shownTexts(errorCard);
    EXPECT_TRUE(cardTexts.contains(QStringLiteral("Transcribing Failed"))) << cardTexts.join(u'|').toStdString();
    EXPECT_TRUE(cardTexts.contains(
        QStringLiteral("An error occurred while transcribing your audio file. Please try again.")))
        << cardTexts.join(u'|').toStdString();
    QStringList actions;
    for (ui::VeskButton *b : errorCard->actionButtons())
        actions << b->config().label.value_or(QString());
    EXPECT_EQ(actions, QStringList{QStringLiteral("Delete")});
    screenshot(QStringLiteral("f02-processing-failed"));
    ASSERT_TRUE(postControl(QStringLiteral("processing-failure"), {{QStringLiteral("status"), 0}}));
    EXPECT_EQ(fileBytes(serverObject(QStringLiteral("vesk_audio"), failed)), fileBytes(source))
        << "the failed recording's upload is gone from the server";

    // 3. The next import goes through, but the storage stalls every download
    // a few bytes in: its details page says the local copy is being
    // restored and offers no Edit until the storage answers again.
    step(QStringLiteral("a download whose storage stalls"));
    ASSERT_TRUE(postControl(QStringLiteral("object-get"), {{QStringLiteral("stallAfter"), 16}}));
    const QString podcast = importThroughSidebar(*home, source);
    ASSERT_FALSE(podcast.isEmpty());
    ASSERT_TRUE(reachesStatus(podcast, RecordingStatus::ready, 180s));
    if (!detailsOf(podcast))
        openCard(podcast);
    ASSERT_TRUE(waitFor(
        [&] {
            PodcastDetailsPage *details = detailsOf(podcast);
            return details && details->session() && details->session()->state().bytesDownloaded > 0 &&
                   textShown(QStringLiteral("Restoring local copy…"));
        },
        60s))
        << "a stalled download is not shown: " << shownTexts().join(QStringLiteral(" | ")).toStdString();
    EXPECT_FALSE(editOffered(podcast));
    screenshot(QStringLiteral("f03-download-stalled"));
    ASSERT_TRUE(postControl(QStringLiteral("object-get"), {{QStringLiteral("stallAfter"), -1}}));
    ASSERT_TRUE(waitFor([&] { return editOffered(podcast); }, 60s)) << "the download never finished after the stall";
    const std::optional<Recording> ready = podcastRow(podcast);
    ASSERT_TRUE(ready && ready->transcriptFileId);
    EXPECT_EQ(fileBytes(fileOfId(QDir::homePath(), *ready->transcriptFileId)),
              fileBytes(serverObject(QStringLiteral("transcript"), *ready->transcriptFileId)));

    // 4. An edit saved while every connection to the storage drops: the
    // save lands on this computer and its upload waits in the queue. Then
    // the conductor kills the application. (The drops start once the editor
    // has the podcast: the files it still fetches after its first opening
    // are not what this part is about.)
    step(QStringLiteral("a save whose upload is held back"));
    EditorPage *editor = openInEditor(podcast, QStringLiteral("f04"));
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(waitForIdle(editor));
    // What the opening saved (its detectors' findings) is on the server.
    ASSERT_TRUE(waitFor(
        [&] {
            const std::optional<QString> current = projectOf(podcast);
            return !sessionOf(editor)->state().isAnalyzingAudio && current &&
                   !serverObject(QStringLiteral("veskproj"), *current).isEmpty();
        },
        120s));
    ASSERT_TRUE(postControl(QStringLiteral("fail"), {{QStringLiteral("service"), QStringLiteral("upload")},
                                                     {QStringLiteral("status"), 0},
                                                     {QStringLiteral("count"), 1000000},
                                                     {QStringLiteral("path"), QStringLiteral("/corvane-media")}}));
    const std::optional<QString> projectBefore = projectOf(podcast);
    // The word in the middle of what the recogniser heard goes.
    const QStringList heard = heardWords(editor);
    ASSERT_GE(heard.size(), 3) << heard.join(u' ').toStdString();
    const auto word = findWord(editor, normalised(heard[heard.size() / 2]));
    ASSERT_TRUE(word) << heard.join(u' ').toStdString();
    ASSERT_TRUE(selectWord(editor, word->first, word->second));
    focusEditor(editor);
    key(Qt::Key_Delete);
    // The word goes once the session has run the deletion, which on a slow
    // machine may show only after the session first looks idle.
    QStringList edited;
    ASSERT_TRUE(waitFor(
        [&] {
            edited = heardWords(editor);
            return edited.size() == heard.size() - 1;
        },
        30s))
        << "Delete took no word out: " << edited.join(u' ').toStdString();
    ASSERT_TRUE(waitForIdle(editor));
    click(namedWidgetOnceShown(QStringLiteral("backButton")));
    ASSERT_TRUE(waitFor([] { return shownEditor() == nullptr; }, 60s)) << "Back did not leave the editor";
    QString project;
    ASSERT_TRUE(waitFor(
        [&] {
            const std::optional<QString> saved = projectOf(podcast);
            project = saved && saved != projectBefore ? *saved : QString();
            return !project.isEmpty() && !fileOfId(QDir::homePath(), project).isEmpty();
        },
        60s))
        << "the save left no project file";
    EXPECT_TRUE(serverObject(QStringLiteral("veskproj"), project).isEmpty());
    settle(600ms);
    screenshot(QStringLiteral("f05-saved-upload-held-back"));

    QJsonObject notes;
    notes.insert(QStringLiteral("podcast"), podcast);
    notes.insert(QStringLiteral("project"), project);
    notes.insert(QStringLiteral("projectBefore"), projectBefore.value_or(QString()));
    notes.insert(QStringLiteral("words"), QJsonArray::fromStringList(edited));
    notes.insert(QStringLiteral("killNow"), true);
    writeNotes(notes);
    step(QStringLiteral("waiting for the kill"));
    waitFor([] { return false; }, 120s);
    ADD_FAILURE() << "the conductor never killed the application";
}

TEST(RoadStage, AfterTheKill)
{
    const QJsonObject notes = readNotes();
    const QString podcast = notes.value(QStringLiteral("podcast")).toString();
    const QString project = notes.value(QStringLiteral("project")).toString();
    ASSERT_FALSE(podcast.isEmpty());
    QStringList words;
    for (const QJsonValue &w : notes.value(QStringLiteral("words")).toArray())
        words << w.toString();

    HomePage *home = waitForHome();
    ASSERT_NE(home, nullptr) << "the home window never showed after the kill";
    ASSERT_TRUE(waitFor([&] { return podcastRow(podcast).has_value(); }, 30s));
    // The project the last save wrote (the one noted, or a later save of
    // the same session).
    const QString latest = projectOf(podcast).value_or(QString());
    ASSERT_FALSE(latest.isEmpty());
    EXPECT_NE(latest, notes.value(QStringLiteral("projectBefore")).toString()) << "the save before the kill is lost";
    screenshot(QStringLiteral("f06-home-after-the-kill"));

    // The queued uploads resume on their own and reach the server.
    step(QStringLiteral("waiting for the held-back uploads"));
    for (const QString &id : QSet<QString>{project, latest}) {
        ASSERT_TRUE(waitFor([&] { return !serverObject(QStringLiteral("veskproj"), id).isEmpty(); }, 120s))
            << "the saved project " << id.toStdString() << " never reached the server";
        EXPECT_EQ(fileBytes(serverObject(QStringLiteral("veskproj"), id)), fileBytes(fileOfId(QDir::homePath(), id)));
    }

    // Every saved edit is there.
    EditorPage *editor = openInEditor(podcast, QStringLiteral("f07-after-the-kill"));
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(waitForIdle(editor));
    EXPECT_EQ(heardWords(editor), words);
    EXPECT_FALSE(sessionOf(editor)->state().hasPendingEdits);
    quitTheApplication();
}

} // namespace corvane::road
