// The road a new user takes, end to end, in the application's own window:
// sign in through the identity double's page, import a WAV and an MP4 with
// speech from espeak-ng, follow their upload and processing, open one in the
// editor from its details page, edit it by hand and with the assistant,
// save and quit; then start again, find every edit, export and check the
// files; then, with the keyboard alone, open the other podcast from the
// library, delete, correct, undo and reach the export popup.
#include "road_checks.h"
#include "road_driver.h"
#include "road_conductor.h"
#include "road_app.h"

#include "app/views/editor/assistant/assistant_chat_input.h"
#include "app/views/editor/assistant/completed_edits.h"
#include "app/app.h"
#include "app/state/app_state_tree.h"
#include "app/state/onboarding_cubit.h"
#include "app/state/theme_cubit.h"
#include "app/views/home/podcast_details_page.h"
#include "app/views/home/podcast_list.h"
#include "app/views/overlays/export_popup.h"
#include "editor_ui/editor/editor_view.h"
#include "editor_ui/selection/correction_field.h"
#include "editor_ui/views/vesk_button.h"
#include "tools/media_fixtures/media_fixtures.h"

#include "../cloud_processing/processing_support.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QRegularExpression>

#include <iostream>

using namespace std::chrono_literals;

namespace corvane::road {
namespace {

// The words spoken into the two files. The recogniser hears espeak-ng's
// hesitations as filler words ("ah", "um"), which the assistant removes.
const QString kEditedSpeech =
    QStringLiteral("Welcome to the show. Um, this is a test. The weather is nice today. Uh, thank you for listening.");
// What the processing double lists as filler words.
const QStringList kFillers{QStringLiteral("um"), QStringLiteral("umm"), QStringLiteral("uh"), QStringLiteral("uhh"),
                           QStringLiteral("uhm"), QStringLiteral("er"), QStringLiteral("erm"), QStringLiteral("ah"),
                           QStringLiteral("hmm"), QStringLiteral("mm"), QStringLiteral("mhm")};
const QString kOtherSpeech = QStringLiteral("Hello and welcome. Today we talk about the garden and the river.");

} // namespace

// The whole road, one stage after another, each in a new process over the
// same application folders and the same cloud.
TEST(Road, FromSignInToTheExportedFiles)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "the road needs an X display (ctest runs it under xvfb-run)";
    QElapsedTimer total;
    total.start();
    QDir(roadDir()).removeRecursively();
    const QString media = roadPath(QStringLiteral("media"));
    QDir().mkpath(media);
    // The movie carries the speech the road edits; the WAV another.
    const QString movieSound = media + QStringLiteral("/welcome-sound.wav");
    ASSERT_TRUE(testing::speak(movieSound, kEditedSpeech, QStringLiteral("en+m5"), 0.5, 0.5));
    media_fixtures::writeMp4({(media + QStringLiteral("/welcome.mp4")).toStdString(),
                              media_fixtures::MovieSound::fromWav, movieSound.toStdString(), 0});
    QFile::remove(movieSound);
    ASSERT_TRUE(testing::speak(media + QStringLiteral("/garden.wav"), kOtherSpeech, QStringLiteral("en+f3"), 0.5, 0.5));

    CloudProcess cloud;
    ASSERT_TRUE(cloud.start(roadPath(QStringLiteral("cloud-data")))) << cloud.log().toStdString();
    const QString home = roadPath(QStringLiteral("home"));
    QDir().mkpath(home);

    for (const char *stage : {"EditAndQuit", "ReopenAndExport", "KeyboardOnly"}) {
        QElapsedTimer timer;
        timer.start();
        const int code = runStage(QString::fromLatin1(stage), home, cloud.ports(), 300s);
        std::cout << "[road] stage " << stage << " ended with " << code << " after " << timer.elapsed() << " ms"
                  << std::endl;
        ASSERT_EQ(code, 0) << "stage " << stage << " failed; the cloud said:\n" << cloud.log().toStdString();
    }
    std::cout << "[road] the whole road took " << total.elapsed() << " ms" << std::endl;
}

// ---- The application's side: the stages ----------------------------------

namespace {

// Asks the assistant in the side panel to remove the filler words and
// applies what it staged.
void removeFillersWithTheAssistant(EditorPage *editor)
{
    auto *field = shown<AssistantChatField>();
    ASSERT_NE(field, nullptr) << "no assistant chat field on screen";
    click(field);
    QTest::keyClicks(field, QStringLiteral("Please remove the filler words"));
    QTest::keyClick(field, Qt::Key_Return);
    screenshot(QStringLiteral("15-assistant-asked"));
    const auto fillerStaged = [&] {
        for (const QString &w : shownTranscript(editor))
            if (w.startsWith(u'-') && kFillers.contains(normalised(w)))
                return true;
        return false;
    };
    ASSERT_TRUE(waitFor([&] { return fillerStaged() && shown<AssistantApplyAllButton>() != nullptr; }, 90s))
        << "the assistant staged no filler word's deletion: " << shownTranscript(editor).join(u' ').toStdString();
    settle(500ms);
    screenshot(QStringLiteral("15-assistant-staged"));
    click(shown<AssistantApplyAllButton>());
    ASSERT_TRUE(waitFor([&] { return !sessionOf(editor)->state().hasPendingEdits; }, 60s));
    ASSERT_TRUE(waitForIdle(editor));
    screenshot(QStringLiteral("15-assistant-applied"));
}

// Clicks one of the export popup's three tabs (Audio, Transcript, Timeline).
void chooseExportTab(ExportPopup *popup, ExportType type)
{
    QWidget *tabs = popup->findChild<QWidget *>(QStringLiteral("export-tabs"));
    ASSERT_NE(tabs, nullptr);
    const int index = int(type);
    click(tabs, QPoint(tabs->width() * (2 * index + 1) / 6, tabs->height() / 2));
    ASSERT_TRUE(waitFor([&] { return popup->exportType() == type; }, 5s)) << "the tab did not change";
}

ExportPopup *openExportPopup()
{
    click(buttonLabelled(QStringLiteral("Export")));
    ExportPopup *popup = nullptr;
    EXPECT_TRUE(waitFor([&] { return (popup = shown<ExportPopup>()) != nullptr; }, 10s)) << "no export popup";
    return popup;
}


} // namespace

TEST(RoadStage, EditAndQuit)
{
    signIn();
    if (HasFatalFailure())
        return;
    HomePage *home = waitForHome();
    ASSERT_NE(home, nullptr) << "the home window never showed";
    screenshot(QStringLiteral("03-home"));

    const QString media = roadPath(QStringLiteral("media"));
    const QString wavId = importThroughSidebar(*home, media + QStringLiteral("/garden.wav"));
    ASSERT_FALSE(wavId.isEmpty());
    const QList<RecordingStatus> wavSteps = followProcessing(wavId, QStringLiteral("04-processing-wav"));
    EXPECT_GE(wavSteps.size(), 2);
    const QString movieId = importThroughSidebar(*home, media + QStringLiteral("/welcome.mp4"));
    ASSERT_FALSE(movieId.isEmpty());
    const QList<RecordingStatus> movieSteps = followProcessing(movieId, QStringLiteral("05-processing-mp4"));
    EXPECT_GE(movieSteps.size(), 2);
    screenshot(QStringLiteral("06-both-ready"));

    EditorPage *editor = openInEditor(movieId, QStringLiteral("07-mp4"));
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(waitForIdle(editor));
    const QStringList original = heardWords(editor);
    std::cout << "[road] transcript: " << original.join(u' ').toStdString() << std::endl;
    ASSERT_GE(original.size(), 6);

    step(QStringLiteral("the editor shows: ") + original.join(u' '));
    // Delete a word: a double click on it, then Delete.
    const auto weather = findWord(editor, QStringLiteral("weather"));
    ASSERT_TRUE(weather) << "no \"weather\" in: " << original.join(u' ').toStdString();
    ASSERT_TRUE(selectWord(editor, weather->first, weather->second));
    focusEditor(editor);
    key(Qt::Key_Delete);
    // The word goes once the session has run the deletion, which on a slow
    // machine may show only after the session first looks idle (the first
    // edit also makes the podcast's first composition).
    ASSERT_TRUE(waitFor([&] { return !findWord(editor, QStringLiteral("weather")); }, 30s))
        << "Delete took no word out: " << heardWords(editor).join(u' ').toStdString();
    ASSERT_TRUE(waitForIdle(editor));
    std::cout << "[road] after the deletion: " << heardWords(editor).join(u' ').toStdString() << " pending "
              << sessionOf(editor)->state().hasPendingEdits << std::endl;
    screenshot(QStringLiteral("08-word-deleted"));

    step(QStringLiteral("correcting"));
    // Correct a word with generated speech: select it and type the new word.
    const auto test = findWord(editor, QStringLiteral("test"));
    ASSERT_TRUE(test);
    ASSERT_TRUE(selectWord(editor, test->first, test->second));
    focusEditor(editor);
    key(Qt::Key_G);
    settle(200ms);
    auto *field = shown<ui::CorrectionField>();
    ASSERT_NE(field, nullptr) << "typing over a selected word opened no correction field";
    QTest::keyClicks(field, QStringLiteral("arden"));
    EXPECT_EQ(field->text(), QStringLiteral("garden"));
    screenshot(QStringLiteral("09-correction-field"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return findWord(editor, QStringLiteral("garden")).has_value(); }, 60s))
        << heardWords(editor).join(u' ').toStdString();
    ASSERT_TRUE(waitForIdle(editor));
    std::cout << "[road] after the correction: " << heardWords(editor).join(u' ').toStdString() << " pending "
              << sessionOf(editor)->state().hasPendingEdits << std::endl;
    screenshot(QStringLiteral("10-word-corrected"));

    step(QStringLiteral("accepting"));
    // Accept a group: a right click on the pending correction, then Apply in
    // the bar it opens.
    ASSERT_TRUE(sessionOf(editor)->state().hasPendingEdits) << "the correction left no pending group";
    const auto garden = findWord(editor, QStringLiteral("garden"));
    ASSERT_TRUE(garden);
    const std::optional<WordSpot> gardenSpot = spotOfWord(editor, garden->first, garden->second);
    ASSERT_TRUE(gardenSpot);
    QTest::mouseClick(gardenSpot->text, Qt::RightButton, {}, gardenSpot->at);
    ASSERT_TRUE(waitFor([] { return namedWidget(QStringLiteral("applyEdit")) != nullptr; }, 10s))
        << "a right click on the pending correction showed no Apply";
    screenshot(QStringLiteral("11-apply-bar"));
    click(namedWidget(QStringLiteral("applyEdit")));
    ASSERT_TRUE(waitForIdle(editor));
    ASSERT_TRUE(waitFor([&] { return !sessionOf(editor)->state().hasPendingEdits; }, 30s));
    const QStringList accepted = heardWords(editor);
    std::cout << "[road] after accepting: " << accepted.join(u' ').toStdString() << std::endl;
    screenshot(QStringLiteral("12-group-accepted"));

    step(QStringLiteral("undo and redo"));
    // Undo (the top bar's button) takes the acceptance back: the correction
    // is pending again; redo (Ctrl+Shift+Z) accepts it again.
    const QStringList acceptedShown = shownTranscript(editor);
    ASSERT_GE(sessionOf(editor)->state().undoList.size(), 1);
    click(namedWidgetOnceShown(QStringLiteral("undoButton")));
    ASSERT_TRUE(waitFor([&] { return shownTranscript(editor) != acceptedShown; }, 30s)) << "undo changed nothing";
    ASSERT_TRUE(waitForIdle(editor));
    std::cout << "[road] after undo: " << shownTranscript(editor).join(u' ').toStdString() << std::endl;
    EXPECT_TRUE(sessionOf(editor)->state().hasPendingEdits);
    screenshot(QStringLiteral("13-undone"));
    focusEditor(editor);
    key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(waitFor([&] { return shownTranscript(editor) == acceptedShown; }, 30s))
        << "redo did not bring the acceptance back: " << shownTranscript(editor).join(u' ').toStdString();
    ASSERT_TRUE(waitForIdle(editor));
    EXPECT_EQ(heardWords(editor), accepted);
    EXPECT_FALSE(sessionOf(editor)->state().hasPendingEdits);
    screenshot(QStringLiteral("14-redone"));

    step(QStringLiteral("the assistant"));
    // The assistant removes the filler words, and its changes are applied.
    removeFillersWithTheAssistant(editor);
    if (HasFatalFailure())
        return;
    const QStringList edited = heardWords(editor);
    std::cout << "[road] edited: " << edited.join(u' ').toStdString() << std::endl;
    for (const QString &w : edited)
        EXPECT_FALSE(kFillers.contains(normalised(w))) << w.toStdString();
    const double editedSeconds = sessionOf(editor)->state().totalDuration.value_or(0);

    step(QStringLiteral("saving"));
    // Save: Back saves the project and returns to the details page.
    click(namedWidgetOnceShown(QStringLiteral("backButton")));
    ASSERT_TRUE(waitFor([] { return shownEditor() == nullptr; }, 60s)) << "Back did not leave the editor";
    screenshot(QStringLiteral("16-saved-back-home"));

    QJsonObject notes;
    notes.insert(QStringLiteral("wav"), wavId);
    notes.insert(QStringLiteral("movie"), movieId);
    notes.insert(QStringLiteral("words"), QJsonArray::fromStringList(edited));
    notes.insert(QStringLiteral("seconds"), editedSeconds);
    writeNotes(notes);
    quitTheApplication();
}

TEST(RoadStage, ReopenAndExport)
{
    const QJsonObject notes = readNotes();
    const QString movieId = notes.value(QStringLiteral("movie")).toString();
    ASSERT_FALSE(movieId.isEmpty());
    QStringList expectedWords;
    for (const QJsonValue &w : notes.value(QStringLiteral("words")).toArray())
        expectedWords << w.toString();
    ASSERT_FALSE(expectedWords.isEmpty());

    // Still signed in: straight to the home window, both podcasts listed.
    HomePage *home = waitForHome();
    ASSERT_NE(home, nullptr) << "the home window never showed after the new start";
    EXPECT_TRUE(waitFor([&] { return podcastById(movieId) && podcastById(notes.value(QStringLiteral("wav")).toString()); }, 30s));
    screenshot(QStringLiteral("20-home-again"));

    // Every edit is there.
    EditorPage *editor = openInEditor(movieId, QStringLiteral("21-mp4-again"));
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(waitForIdle(editor));
    EXPECT_EQ(heardWords(editor), expectedWords);
    EXPECT_FALSE(sessionOf(editor)->state().hasPendingEdits);
    const double editedSeconds = sessionOf(editor)->state().totalDuration.value_or(0);
    EXPECT_NEAR(editedSeconds, notes.value(QStringLiteral("seconds")).toDouble(), 0.01);

    // The detectors' handling after the opening (and any save of what they
    // found) is over before the export asks whether anything is unsaved.
    ASSERT_TRUE(waitFor([&] { return !sessionOf(editor)->state().isAnalyzingAudio; }, 120s));

    const QString out = roadPath(QStringLiteral("exports"));
    QDir().mkpath(out);

    step(QStringLiteral("exporting the audio"));
    // The audio at the "Apple Podcasts" preset: MP3, 44,100 Hz, -16 LUFS.
    ExportPopup *popup = openExportPopup();
    ASSERT_NE(popup, nullptr);
    popup->selectPreset(1);
    EXPECT_EQ(popup->formatText(), QStringLiteral(".mp3"));
    EXPECT_EQ(popup->loudnessText(), QStringLiteral("-16 LUFS"));
    screenshot(QStringLiteral("22-export-audio"));
    {
        FilePanelAnswer answer(out + QStringLiteral("/edited.mp3"));
        click(namedWidget(QStringLiteral("export-run")));
        ASSERT_TRUE(waitFor([&] { return answer.answered() || buttonLabelled(QStringLiteral("Save and Export")); }, 20s));
        // Saved, quit and opened again without an edit: nothing is unsaved.
        if (!answer.answered()) {
            screenshot(QStringLiteral("22-export-asks-to-save"));
            ADD_FAILURE() << "the export asks to save a project that was reopened without an edit";
            click(buttonLabelled(QStringLiteral("Save and Export")));
        }
        ASSERT_TRUE(waitFor([&] { return answer.answered(); }, 20s)) << "no save panel for the audio";
    }
    const QString mp3 = out + QStringLiteral("/edited.mp3");
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(mp3) && !shown<ExportPopup>(); }, 120s)) << "no MP3 written";
    settle(1s);
    screenshot(QStringLiteral("23-exported-audio"));

    // The subtitles: the Transcript tab as SRT.
    step(QStringLiteral("exporting the subtitles"));
    popup = openExportPopup();
    ASSERT_NE(popup, nullptr);
    chooseExportTab(popup, ExportType::transcription);
    popup->chooseTranscriptionFormat(QStringLiteral("SRT"));
    screenshot(QStringLiteral("24-export-subtitles"));
    const QString srt = out + QStringLiteral("/edited.srt");
    {
        FilePanelAnswer answer(srt);
        click(namedWidget(QStringLiteral("export-run")));
        ASSERT_TRUE(waitFor([&] { return answer.answered(); }, 20s)) << "no save panel for the subtitles";
    }
    ASSERT_TRUE(waitFor([&] { return QFileInfo(srt).size() > 0 && !shown<ExportPopup>(); }, 60s)) << "no SRT written";

    // The timeline bundle: the Timeline tab, the folder it goes into.
    step(QStringLiteral("exporting the timeline"));
    popup = openExportPopup();
    ASSERT_NE(popup, nullptr);
    chooseExportTab(popup, ExportType::cutList);
    ASSERT_TRUE(waitFor([&] { return popup->videoPath().has_value() && !popup->isDetectingFps(); }, 30s))
        << "the timeline tab does not know the podcast's video";
    screenshot(QStringLiteral("25-export-timeline"));
    const QString bundles = out + QStringLiteral("/timeline");
    QDir().mkpath(bundles);
    {
        FilePanelAnswer answer(bundles);
        click(namedWidget(QStringLiteral("export-run")));
        ASSERT_TRUE(waitFor([&] { return answer.answered(); }, 20s)) << "no folder panel for the timeline";
    }
    QString otio;
    ASSERT_TRUE(waitFor(
        [&] {
            QDirIterator it(bundles, {QStringLiteral("*.otio")}, QDir::Files, QDirIterator::Subdirectories);
            otio = it.hasNext() ? it.next() : QString();
            return !otio.isEmpty();
        },
        120s))
        << "no timeline written";
    settle(2s);
    screenshot(QStringLiteral("26-exported-timeline"));
    QStringList bundleFiles;
    for (QDirIterator it(bundles, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        bundleFiles << it.next().mid(bundles.size() + 1);
    std::cout << "[road] the bundle: " << bundleFiles.join(QStringLiteral(", ")).toStdString() << std::endl;

    // The files: the MP3 at its preset and loudness, as long as the edited
    // timeline; the timeline valid and as long.
    EXPECT_EQ(audioStreamOf(mp3), QStringLiteral("mp3 44100"));
    const std::optional<double> mp3Seconds = mediaSeconds(mp3);
    ASSERT_TRUE(mp3Seconds);
    EXPECT_NEAR(*mp3Seconds, editedSeconds, 0.1) << "the MP3 is not as long as the edited timeline";
    const std::optional<double> loudness = integratedLoudness(mp3);
    ASSERT_TRUE(loudness);
    EXPECT_NEAR(*loudness, -16.0, 0.5);

    QFile srtFile(srt);
    ASSERT_TRUE(srtFile.open(QIODevice::ReadOnly));
    const SrtFile subtitles = readSrt(QString::fromUtf8(srtFile.readAll()));
    ASSERT_TRUE(subtitles.error.isEmpty()) << subtitles.error.toStdString();
    EXPECT_LE(subtitles.cues.last().end, editedSeconds + 0.05) << "a cue runs past the edited timeline";
    QStringList cueWords;
    for (const SrtCue &cue : subtitles.cues)
        for (const QString &w : cue.text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            cueWords << normalised(w);
    QStringList editedWords;
    for (const QString &w : expectedWords)
        editedWords << normalised(w);
    EXPECT_EQ(cueWords.join(u' '), editedWords.join(u' ')) << "the subtitles do not say what the edited timeline says";

    QFile otioFile(otio);
    ASSERT_TRUE(otioFile.open(QIODevice::ReadOnly));
    const OtioTimeline timeline = readOtio(otioFile.readAll());
    ASSERT_TRUE(timeline.error.isEmpty()) << timeline.error.toStdString();
    EXPECT_NEAR(timeline.trackSeconds.value(QStringLiteral("Video")), editedSeconds, 0.1);
    EXPECT_NEAR(timeline.trackSeconds.value(QStringLiteral("Audio")), editedSeconds, 0.1);
    EXPECT_GE(timeline.clips, 2);
    EXPECT_TRUE(timeline.mediaTargets.filter(QStringLiteral("welcome.mp4")).size() >= 1)
        << timeline.mediaTargets.join(u' ').toStdString();
    // The bundle's own audio is the edited timeline too.
    QStringList bundleAudio;
    for (QDirIterator it(bundles, {QStringLiteral("*.wav")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        bundleAudio << it.next();
    ASSERT_EQ(bundleAudio.size(), 1);
    const std::optional<double> bundleSeconds = mediaSeconds(bundleAudio.first());
    ASSERT_TRUE(bundleSeconds);
    EXPECT_NEAR(*bundleSeconds, editedSeconds, 0.1);
    std::cout << "[road] edited timeline " << editedSeconds << " s; MP3 " << *mp3Seconds << " s at " << *loudness
              << " LUFS; subtitles " << subtitles.cues.size() << " cues to " << subtitles.cues.last().end
              << " s; timeline " << timeline.trackSeconds.value(QStringLiteral("Video")) << " s in " << timeline.clips
              << " clips; bundle audio " << *bundleSeconds << " s" << std::endl;

    quitTheApplication();
}

namespace {

// A key through the window system, as a keyboard sends it: to the window,
// which hands it to whatever has the focus.
void press(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(window().windowHandle(), k, modifiers);
    settle(std::chrono::milliseconds(60));
}

QString focusName()
{
    const QWidget *w = QApplication::focusWidget();
    if (!w)
        return QStringLiteral("(nothing)");
    if (const auto *button = qobject_cast<const ui::VeskButton *>(w);
        button && button->config().label && !button->config().label->isEmpty())
        return *button->config().label;
    return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
}

// Presses Tab until `pred` holds for the focus; false after `limit` stops.
// With a name, a picture of every stop: screens/<name>-<n>.png.
bool tabTo(const std::function<bool(QWidget *)> &pred, QStringList *stops = nullptr, const QString &shots = {},
           int limit = 80)
{
    for (int i = 0; i < limit; ++i) {
        press(Qt::Key_Tab);
        if (stops)
            *stops << focusName();
        if (!shots.isEmpty())
            screenshot(QStringLiteral("%1-%2").arg(shots).arg(i + 1, 2, 10, QLatin1Char('0')));
        if (pred(QApplication::focusWidget()))
            return true;
    }
    return false;
}

} // namespace

// The other podcast from the library to the export popup with the keyboard
// alone: Tab to its card, Return for its details, Tab to Edit, Return; in the
// editor select a word and delete it, correct another, undo, and Tab to
// Export. The library's Tab stops are pictured in light and dark.
TEST(RoadStage, KeyboardOnly)
{
    const QJsonObject notes = readNotes();
    const QString wavId = notes.value(QStringLiteral("wav")).toString();
    ASSERT_FALSE(wavId.isEmpty());
    HomePage *home = waitForHome();
    ASSERT_NE(home, nullptr);
    activateWindow();
    auto *root = window().findChild<App *>();
    ASSERT_NE(root, nullptr);
    // The guided tour, should it still be running, is not what this stage walks.
    root->tree().onboarding().skipTour();
    auto *list = shown<PodcastList>();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(waitFor([&] { return list->cardFor(wavId) != nullptr; }, 30s));

    // The library's stops, once round, in light and in dark.
    for (const auto mode : {AppearanceMode::light, AppearanceMode::dark}) {
        const QString name = mode == AppearanceMode::light ? QStringLiteral("light") : QStringLiteral("dark");
        root->tree().theme().setMode(mode);
        settle(300ms);
        QStringList stops;
        const QWidget *first = nullptr;
        int round = 0;
        tabTo(
            [&](QWidget *focus) {
                if (!first)
                    first = focus;
                return ++round > 1 && focus == first;
            },
            &stops, QStringLiteral("30-library-tab-") + name, 60);
        std::cout << "[road] the library's Tab stops (" << name.toStdString() << "): "
                  << stops.join(QStringLiteral(" > ")).toStdString() << std::endl;
        EXPECT_EQ(QApplication::focusWidget(), first) << "Tab does not come round: " << stops.join(u' ').toStdString();
    }
    root->tree().theme().setMode(AppearanceMode::light);
    settle(300ms);

    step(QStringLiteral("the keyboard: the podcast's card"));
    QStringList stops;
    ASSERT_TRUE(tabTo([&](QWidget *focus) { return focus && focus == list->cardFor(wavId); }, &stops))
        << "Tab never reaches the podcast's card: " << stops.join(QStringLiteral(" > ")).toStdString();
    press(Qt::Key_Return);
    PodcastDetailsPage *details = nullptr;
    ASSERT_TRUE(waitFor(
        [&] {
            details = shown<PodcastDetailsPage>([&](PodcastDetailsPage *p) { return p->currentRecordingId() == wavId; });
            return details && details->editButton() && details->editButton()->isEnabled();
        },
        60s))
        << "Return on the card did not show its details";
    screenshot(QStringLiteral("31-keyboard-details"));
    stops.clear();
    ASSERT_TRUE(tabTo([&](QWidget *focus) { return focus && focus == details->editButton(); }, &stops))
        << "Tab never reaches Edit: " << stops.join(QStringLiteral(" > ")).toStdString();
    screenshot(QStringLiteral("31-keyboard-edit-focused"));
    press(Qt::Key_Return);
    EditorPage *editor = nullptr;
    ASSERT_TRUE(waitFor(
        [&] {
            editor = shownEditor();
            return editor && editor->editorReady().value() && viewerOf(editor) &&
                   !viewerOf(editor)->renderedSegments().isEmpty();
        },
        120s))
        << "Return on Edit did not open the editor";
    ASSERT_TRUE(waitForIdle(editor));
    settle(500ms);
    QWidget *region = editor->editorView()->region();
    EXPECT_EQ(QApplication::focusWidget(), region) << "the editor opened with the focus on " << focusName().toStdString();
    screenshot(QStringLiteral("32-keyboard-editor"));

    step(QStringLiteral("the keyboard: select and delete a word"));
    const QStringList original = heardWords(editor);
    ASSERT_GE(original.size(), 4) << original.join(u' ').toStdString();
    press(Qt::Key_A, Qt::ControlModifier);
    press(Qt::Key_Left);
    press(Qt::Key_Right);
    press(Qt::Key_Right, Qt::ShiftModifier);
    screenshot(QStringLiteral("33-keyboard-word-selected"));
    press(Qt::Key_Delete);
    ASSERT_TRUE(waitFor([&] { return heardWords(editor).size() == original.size() - 1; }, 30s))
        << "Delete took no word out: " << heardWords(editor).join(u' ').toStdString();
    ASSERT_TRUE(waitForIdle(editor));
    const QStringList deleted = heardWords(editor);
    EXPECT_EQ(deleted, QStringList(original).mid(0, 1) + QStringList(original).mid(2))
        << deleted.join(u' ').toStdString();
    screenshot(QStringLiteral("34-keyboard-word-deleted"));

    step(QStringLiteral("the keyboard: correct a word"));
    press(Qt::Key_A, Qt::ControlModifier);
    press(Qt::Key_Left);
    press(Qt::Key_Right, Qt::ShiftModifier);
    press(Qt::Key_R);
    auto *field = shown<ui::CorrectionField>();
    ASSERT_NE(field, nullptr) << "typing over the selected word opened no correction field";
    for (const Qt::Key k : {Qt::Key_I, Qt::Key_V, Qt::Key_E, Qt::Key_R})
        press(k);
    EXPECT_EQ(field->text(), QStringLiteral("river"));
    screenshot(QStringLiteral("35-keyboard-correction"));
    press(Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return findWord(editor, QStringLiteral("river")) && heardWords(editor).first() != deleted.first(); }, 60s))
        << heardWords(editor).join(u' ').toStdString();
    ASSERT_TRUE(waitForIdle(editor));
    const QStringList corrected = heardWords(editor);
    std::cout << "[road] corrected by keyboard: " << corrected.join(u' ').toStdString() << std::endl;
    screenshot(QStringLiteral("36-keyboard-corrected"));

    step(QStringLiteral("the keyboard: undo"));
    // The correction left a pending group: Ctrl+Z takes the correction back.
    activateWindow();
    if (!region->isAncestorOf(QApplication::focusWidget()) && QApplication::focusWidget() != region)
        ADD_FAILURE() << "after the correction the focus is on " << focusName().toStdString();
    press(Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return heardWords(editor) == deleted; }, 30s))
        << "Ctrl+Z did not take the correction back: " << heardWords(editor).join(u' ').toStdString();
    ASSERT_TRUE(waitForIdle(editor));
    screenshot(QStringLiteral("37-keyboard-undone"));

    step(QStringLiteral("the keyboard: export"));
    stops.clear();
    ASSERT_TRUE(tabTo([](QWidget *focus) {
        const auto *button = qobject_cast<const ui::VeskButton *>(focus);
        return button && button->config().label == QStringLiteral("Export");
    }, &stops, QStringLiteral("38-editor-tab")))
        << "Tab never reaches Export: " << stops.join(QStringLiteral(" > ")).toStdString();
    std::cout << "[road] the editor's Tab stops: " << stops.join(QStringLiteral(" > ")).toStdString() << std::endl;
    press(Qt::Key_Return);
    ASSERT_TRUE(waitFor([] { return shown<ExportPopup>() != nullptr; }, 10s)) << "Return on Export opened no popup";
    screenshot(QStringLiteral("39-keyboard-export-popup"));
    press(Qt::Key_Escape);
    EXPECT_TRUE(waitFor([] { return shown<ExportPopup>() == nullptr; }, 10s)) << "Escape does not close the popup";

    // Back (the top bar's first stop) saves and leaves.
    stops.clear();
    ASSERT_TRUE(tabTo([](QWidget *focus) { return focus && focus->objectName() == QStringLiteral("backButton"); }, &stops))
        << "Tab never reaches Back: " << stops.join(QStringLiteral(" > ")).toStdString();
    press(Qt::Key_Return);
    ASSERT_TRUE(waitFor([] { return shownEditor() == nullptr; }, 60s)) << "Return on Back did not leave the editor";
    quitTheApplication();
}

} // namespace corvane::road
