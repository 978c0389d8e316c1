// The road a new user takes, end to end, in the application's own window:
// sign in through the identity double's page, import a WAV and an MP4 with
// speech from espeak-ng, follow their upload and processing, open one in the
// editor from its details page, edit it by hand and with the assistant,
// save and quit; then start again, find every edit, export and check the
// files.
#include "road_checks.h"
#include "road_driver.h"

#include "app/app.h"
#include "app/models/recording.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "app/views/editor/assistant/assistant_chat_input.h"
#include "app/views/editor/assistant/completed_edits.h"
#include "app/views/home/home_page.h"
#include "app/views/home/podcast_details_page.h"
#include "app/views/home/podcast_list.h"
#include "app/views/home/processing_view.h"
#include "app/views/home/sidebar_import_row.h"
#include "app/views/home/upload_progress_card.h"
#include "app/views/overlays/export_popup.h"
#include "app/views/pages/editor_page.h"
#include "app/views/pages/login_page.h"
#include "editor_ui/editor/editor_view.h"
#include "editor_ui/runtime/route_stack.h"
#include "editor_ui/selection/correction_field.h"
#include "editor_ui/selection/word_selectable_text.h"
#include "editor_ui/transcript/transcript_models.h"
#include "editor_ui/transcript/transcript_paragraph_item.h"
#include "editor_ui/transcript/transcript_viewer.h"
#include "editor_ui/views/cards.h"
#include "editor_ui/views/vesk_button.h"
#include "tools/media_fixtures/media_fixtures.h"

#include "../cloud_processing/processing_support.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QProcessEnvironment>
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

// ---- The conductor's side ------------------------------------------------

// corvane-cloud as its own process on free loopback ports, as the run command
// starts it.
class CloudProcess {
public:
    bool start(const QString &dataDir)
    {
        QStringList args{QStringLiteral("--data"), dataDir};
        for (const char *service : {"identity", "api", "sync", "upload", "assistant", "crash"})
            args << QStringLiteral("--%1-port").arg(QLatin1String(service)) << QStringLiteral("0");
        m_process.setProgram(QStringLiteral(CORVANE_CLOUD_PROGRAM));
        m_process.setArguments(args);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return false;
        static const QRegularExpression ready(QStringLiteral(
            "corvane-cloud listening on 127\\.0\\.0\\.1: identity (\\d+), api (\\d+), sync (\\d+), upload (\\d+), "
            "assistant (\\d+), crash (\\d+)"));
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 60000) {
            m_process.waitForReadyRead(200);
            m_log += QString::fromUtf8(m_process.readAllStandardError());
            const auto match = ready.match(m_log);
            if (match.hasMatch()) {
                const char *names[] = {"IDENTITY", "API", "SYNC", "UPLOAD", "ASSISTANT", "CRASH"};
                for (int i = 0; i < 6; ++i)
                    m_ports.insert(QStringLiteral("CORVANE_CLOUD_%1_PORT").arg(QLatin1String(names[i])),
                                   match.captured(i + 1));
                return true;
            }
            if (m_process.state() == QProcess::NotRunning)
                return false;
        }
        return false;
    }
    ~CloudProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    const QMap<QString, QString> &ports() const { return m_ports; }
    QString log()
    {
        m_log += QString::fromUtf8(m_process.readAllStandardError());
        return m_log;
    }

private:
    QProcess m_process;
    QString m_log;
    QMap<QString, QString> m_ports;
};

// One stage: this program again, as the application in its own process,
// with the application's folders under `home`. Its output goes to ours.
int runStage(const QString &stage, const QString &home, const QMap<QString, QString> &ports,
             std::chrono::seconds limit)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = ports.begin(); it != ports.end(); ++it)
        env.insert(it.key(), it.value());
    env.insert(QStringLiteral("CORVANE_ROAD_STAGE"), stage);
    env.insert(QStringLiteral("CORVANE_ROAD_DIR"), roadDir());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
    env.insert(QStringLiteral("HOME"), home);
    for (const char *kind : {"CONFIG", "DATA", "CACHE", "STATE"})
        env.insert(QStringLiteral("XDG_%1_HOME").arg(QLatin1String(kind)),
                   home + QLatin1Char('/') + QString::fromLatin1(kind).toLower());
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QCoreApplication::applicationFilePath(), {});
    if (!p.waitForStarted(10000))
        return -1;
    if (!p.waitForFinished(int(std::chrono::milliseconds(limit).count()))) {
        p.kill();
        p.waitForFinished(5000);
        ADD_FAILURE() << "stage " << stage.toStdString() << " did not end within " << limit.count() << " s";
        return -2;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3;
}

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

    for (const char *stage : {"EditAndQuit", "ReopenAndExport"}) {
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

QMainWindow &window() { return *Stage::window; }

template<typename T>
T *shown(std::function<bool(T *)> pred = {})
{
    return findShown<T>(std::move(pred));
}

HomePage *homePage() { return shown<HomePage>(); }

// Signs in as a user does without a browser: "Sign in", then the address the
// page shows is opened by a scripted browser that follows the identity
// double's redirect to the application's loopback listener.
void signIn()
{
    ASSERT_TRUE(waitFor([] { return shown<LoginPage>() != nullptr; }, 60s)) << "the sign-in page never showed";
    LoginPage *page = shown<LoginPage>();
    screenshot(QStringLiteral("01-sign-in"));
    click(page->signInButton());
    ASSERT_TRUE(waitFor([&] { return page->shownSignInAddress().has_value(); }, 30s));
    const QUrl address = *page->shownSignInAddress();
    EXPECT_EQ(address.host(), QStringLiteral("127.0.0.1"));
    screenshot(QStringLiteral("02-sign-in-address"));

    QNetworkAccessManager browser;
    QNetworkRequest request(address);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = browser.get(request);
    ASSERT_TRUE(waitFor([&] { return reply->isFinished(); }, 30s));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
    // The browser ended on the application's own listener.
    EXPECT_EQ(reply->url().host(), QStringLiteral("127.0.0.1"));
    EXPECT_NE(reply->url().port(), address.port());
    reply->deleteLater();
}

// The home window once the first sync has finished.
HomePage *waitForHome()
{
    if (!waitFor([] { return homePage() != nullptr; }, 90s))
        return nullptr;
    settle(300ms);
    return homePage();
}

QList<Recording> listedPodcasts()
{
    auto *list = shown<PodcastList>();
    return list ? list->config().podcasts : QList<Recording>{};
}

// Imports `path` through the sidebar's Import row and the file panel; the
// new podcast's id.
QString importThroughSidebar(HomePage &home, const QString &path)
{
    QSet<QString> before;
    for (const Recording &r : listedPodcasts())
        before.insert(r.id);
    step(QStringLiteral("importing ") + path);
    FilePanelAnswer answer(path);
    click(home.importRow()->item());
    EXPECT_TRUE(waitFor([&] { return answer.answered(); }, 20s)) << "no file panel opened";
    QString id;
    EXPECT_TRUE(waitFor(
        [&] {
            for (const Recording &r : listedPodcasts())
                if (!before.contains(r.id))
                    id = r.id;
            return !id.isEmpty();
        },
        60s))
        << "the imported podcast never appeared in the list";
    return id;
}

std::optional<Recording> podcastById(const QString &id)
{
    for (const Recording &r : listedPodcasts())
        if (r.id == id)
            return r;
    return std::nullopt;
}

// Clicks a podcast's card in the list.
void openCard(const QString &id)
{
    auto *list = shown<PodcastList>();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(waitFor([&] { return list->cardFor(id) != nullptr; }, 10s));
    ui::BaseCard *card = list->cardFor(id);
    click(card, QPoint(24, card->height() / 2));
}

// Follows the selected podcast's processing view until the podcast is
// ready: its card must move through the steps, its bar forward only. The
// podcast's statuses seen on the way, in order.
QList<RecordingStatus> followProcessing(const QString &id, const QString &shotName)
{
    QList<RecordingStatus> seen;
    QStringList titles;
    QList<double> progress;
    bool shot = false;
    step(QStringLiteral("following the processing of ") + id);
    const bool ready = waitFor(
        [&] {
            const std::optional<Recording> r = podcastById(id);
            if (!r)
                return false;
            if (seen.isEmpty() || seen.last() != r->status)
                seen << r->status;
            auto *view = shown<RecordingProcessingView>();
            if (view && view->current().id == id && view->card() && view->card()->progressCard()) {
                DelayedProcessingStatusCard *card = view->card()->progressCard();
                if (card->isVisible()) {
                    if (titles.isEmpty() || titles.last() != card->shownTitle())
                        titles << card->shownTitle();
                    if (const std::optional<double> p = card->displayedProgress();
                        p && (progress.isEmpty() || progress.last() != *p))
                        progress << *p;
                    if (!shot && progress.size() >= 2) {
                        screenshot(shotName);
                        shot = true;
                    }
                }
            }
            return r->status == RecordingStatus::ready;
        },
        180s);
    EXPECT_TRUE(ready) << "the podcast never became ready";
    std::cout << "[road] processing showed: " << titles.join(QStringLiteral(" / ")).toStdString() << " over "
              << progress.size() << " progress values" << std::endl;
    EXPECT_GE(titles.size(), 2) << "the processing view never changed its step";
    EXPECT_GE(progress.size(), 2) << "the processing view's bar did not move";
    for (int i = 1; i < progress.size(); ++i)
        EXPECT_GE(progress[i], progress[i - 1]) << "the bar went back";
    return seen;
}

ui::RouteStack *navigator() { return App::appNavigator(); }

EditorPage *shownEditor()
{
    ui::RouteStack *nav = navigator();
    return nav && nav->depth() > 1 && nav->top() ? qobject_cast<EditorPage *>(nav->top()->page()) : nullptr;
}

// From the home window: the podcast's details page in the detail pane, its
// files downloaded, then Edit; the editor with the transcript shown.
EditorPage *openInEditor(const QString &id, const QString &shotName)
{
    step(QStringLiteral("opening the details of ") + id);
    openCard(id);
    // The page rebuilds its header as the podcast's files arrive: the Edit
    // button is looked up again right before the click.
    ui::VeskButton *edit = nullptr;
    const auto editOffered = [&] {
        auto *details =
            shown<PodcastDetailsPage>([&](PodcastDetailsPage *p) { return p->currentRecordingId() == id; });
        edit = details ? details->editButton() : nullptr;
        return edit && edit->isVisible() && edit->isEnabled();
    };
    const bool shownDetails = waitFor(editOffered, 120s);
    EXPECT_TRUE(shownDetails) << "the details page never offered Edit";
    if (!shownDetails)
        return nullptr;
    screenshot(shotName + QStringLiteral("-details"));
    step(QStringLiteral("Edit"));
    EXPECT_TRUE(waitFor(editOffered, 30s));
    if (!edit)
        return nullptr;
    click(edit);
    EditorPage *editor = nullptr;
    const bool opened = waitFor(
        [&] {
            editor = shownEditor();
            return editor && editor->editorReady().value();
        },
        120s);
    EXPECT_TRUE(opened) << "the editor did not open";
    if (!opened)
        return nullptr;
    settle(500ms);
    screenshot(shotName + QStringLiteral("-editor"));
    return editor;
}


// ---- The editor --------------------------------------------------------------

ui::EditorTranscriptViewer *viewerOf(EditorPage *editor) { return editor ? editor->viewer() : nullptr; }
TranscriptEditCubit *sessionOf(EditorPage *editor) { return editor ? editor->session() : nullptr; }

// The words a listener hears, in order: neither silences nor words pending
// deletion.
QStringList heardWords(EditorPage *editor)
{
    QStringList out;
    if (auto *viewer = viewerOf(editor))
        for (const ui::TranscriptSegment &segment : viewer->renderedSegments())
            for (const ui::TranscriptWord &word : segment.words)
                if (!word.isSilence && !word.isPendingDelete && !word.text.trimmed().isEmpty())
                    out << word.text.trimmed();
    return out;
}

// The transcript as shown: every word, "-" before one pending deletion and
// "+" before one pending insertion.
QStringList shownTranscript(EditorPage *editor)
{
    QStringList out;
    if (auto *viewer = viewerOf(editor))
        for (const ui::TranscriptSegment &segment : viewer->renderedSegments())
            for (const ui::TranscriptWord &word : segment.words)
                if (!word.isSilence && !word.text.trimmed().isEmpty())
                    out << (word.isPendingDelete ? QStringLiteral("-") : word.isPendingInsert ? QStringLiteral("+") : QString())
                               + word.text.trimmed();
    return out;
}

QString normalised(QString word)
{
    word = word.toLower();
    word.remove(QRegularExpression(QStringLiteral("[^a-z']")));
    return word;
}

// Where word `index` of paragraph `segment` is drawn, in the paragraph's
// coordinates; none while it is not on screen.
struct WordSpot {
    ui::WordSelectableText *text = nullptr;
    QPoint at;
};
std::optional<WordSpot> spotOfWord(EditorPage *editor, int segment, int index)
{
    ui::EditorTranscriptViewer *viewer = viewerOf(editor);
    if (!viewer)
        return std::nullopt;
    ui::TranscriptParagraphItem *item = viewer->item(segment);
    if (!item || !item->selectableText() || !item->selectableText()->isVisible())
        return std::nullopt;
    ui::WordSelectableText *text = item->selectableText();
    for (int y = 2; y < text->height(); y += 4)
        for (int x = 2; x < text->width(); x += 3) {
            const QPoint local(x, y);
            if (text->wordIndexAt(QPointF(text->mapToGlobal(local)), 0) == index) {
                // The middle of the word's run on this line.
                int end = x;
                while (end + 1 < text->width() &&
                       text->wordIndexAt(QPointF(text->mapToGlobal(QPoint(end + 1, y))), 0) == index)
                    ++end;
                return WordSpot{text, QPoint((x + end) / 2, y + 3)};
            }
        }
    return std::nullopt;
}

// The first spoken word (paragraph, index) whose text is `word` once
// normalised; none when there is none.
std::optional<std::pair<int, int>> findWord(EditorPage *editor, const QString &word)
{
    const auto &segments = viewerOf(editor)->renderedSegments();
    for (int s = 0; s < segments.size(); ++s)
        for (int i = 0; i < segments[s].words.size(); ++i) {
            const ui::TranscriptWord &w = segments[s].words[i];
            if (!w.isSilence && !w.isPendingDelete && normalised(w.text) == word)
                return std::pair{s, i};
        }
    return std::nullopt;
}

// Selects one word as a user does: a double click on it.
bool selectWord(EditorPage *editor, int segment, int index)
{
    const std::optional<WordSpot> spot = spotOfWord(editor, segment, index);
    if (!spot)
        return false;
    QTest::mouseClick(spot->text, Qt::LeftButton, {}, spot->at);
    QTest::mouseClick(spot->text, Qt::LeftButton, {}, spot->at);
    settle(100ms);
    return !spot->text->selectedText().trimmed().isEmpty();
}

// Waits until the session is idle again and the transcript shows its state.
bool waitForIdle(EditorPage *editor, std::chrono::milliseconds limit = 60s)
{
    const bool idle = waitFor(
        [&] {
            TranscriptEditCubit *s = sessionOf(editor);
            auto *viewer = viewerOf(editor);
            return s && !s->state().isBusy && viewer && !viewer->isLoading();
        },
        limit);
    settle(300ms);
    return idle;
}

// The keyboard goes to the editor (as after a click into its transcript).
void focusEditor(EditorPage *editor)
{
    activateWindow();
    QWidget *region = editor->editorView()->region();
    region->setFocus(Qt::MouseFocusReason);
    settle(50ms);
    EXPECT_EQ(QApplication::focusWidget(), region);
}

ui::VeskButton *buttonLabelled(const QString &label)
{
    return shown<ui::VeskButton>([&](ui::VeskButton *b) { return b->config().label == label; });
}

QWidget *namedWidget(const QString &name)
{
    return shown<QWidget>([&](QWidget *w) { return w->objectName() == name; });
}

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

// Closes the window as the user does and waits until the application has
// run its quit sequence and asked the process to end.
void quitTheApplication()
{
    step(QStringLiteral("quitting"));
    window().close();
    ASSERT_TRUE(waitFor([] { return Stage::quitRequested; }, 60s)) << "the application did not quit";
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
    ASSERT_TRUE(waitForIdle(editor));
    std::cout << "[road] after the deletion: " << heardWords(editor).join(u' ').toStdString() << " pending "
              << sessionOf(editor)->state().hasPendingEdits << std::endl;
    EXPECT_FALSE(findWord(editor, QStringLiteral("weather")));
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
    click(namedWidget(QStringLiteral("undoButton")));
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
    click(namedWidget(QStringLiteral("backButton")));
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

} // namespace corvane::road
