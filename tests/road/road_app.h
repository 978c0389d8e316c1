#pragma once

// The application's side of a road: what a stage does in the window as a
// user does it (sign in, import, follow processing, open the editor, select
// and delete words, quit) and what it reads back from the screen.

#include "road_driver.h"

#include "app/app.h"
#include "app/models/recording.h"
#include "app/state/recording/transcript_edit_cubit.h"
#include "app/views/home/home_page.h"
#include "app/views/home/podcast_details_page.h"
#include "app/views/home/podcast_list.h"
#include "app/views/home/processing_view.h"
#include "app/views/home/sidebar_import_row.h"
#include "app/views/home/upload_progress_card.h"
#include "app/views/pages/editor_page.h"
#include "app/views/pages/login_page.h"
#include "editor_ui/editor/editor_view.h"
#include "editor_ui/runtime/route_stack.h"
#include "editor_ui/selection/word_selectable_text.h"
#include "editor_ui/transcript/transcript_models.h"
#include "editor_ui/transcript/transcript_paragraph_item.h"
#include "editor_ui/transcript/transcript_viewer.h"
#include "editor_ui/views/cards.h"
#include "editor_ui/views/vesk_button.h"

#include <algorithm>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSet>

#include <chrono>
#include <iostream>

namespace corvane::road {

using namespace std::chrono_literals;

inline QMainWindow &window() { return *Stage::window; }

template<typename T>
inline T *shown(std::function<bool(T *)> pred = {})
{
    return findShown<T>(std::move(pred));
}

inline HomePage *homePage() { return shown<HomePage>(); }

// Signs in as a user does without a browser: "Sign in", then the address the
// page shows is opened by a scripted browser that follows the identity
// double's redirect to the application's loopback listener.
inline void signIn()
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
inline HomePage *waitForHome()
{
    if (!waitFor([] { return homePage() != nullptr; }, 90s))
        return nullptr;
    settle(300ms);
    return homePage();
}

inline QList<Recording> listedPodcasts()
{
    auto *list = shown<PodcastList>();
    return list ? list->config().podcasts : QList<Recording>{};
}

// Imports `path` through the sidebar's Import row and the file panel; the
// new podcast's id.
inline QString importThroughSidebar(HomePage &home, const QString &path)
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

inline std::optional<Recording> podcastById(const QString &id)
{
    for (const Recording &r : listedPodcasts())
        if (r.id == id)
            return r;
    return std::nullopt;
}

// Clicks a podcast's card in the list.
inline void openCard(const QString &id)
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
inline QList<RecordingStatus> followProcessing(const QString &id, const QString &shotName)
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

inline ui::RouteStack *navigator() { return App::appNavigator(); }

inline EditorPage *shownEditor()
{
    ui::RouteStack *nav = navigator();
    return nav && nav->depth() > 1 && nav->top() ? qobject_cast<EditorPage *>(nav->top()->page()) : nullptr;
}

// From the home window: the podcast's details page in the detail pane, its
// files downloaded, then Edit; the editor with the transcript shown.
inline EditorPage *openInEditor(const QString &id, const QString &shotName)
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

inline ui::EditorTranscriptViewer *viewerOf(EditorPage *editor) { return editor ? editor->viewer() : nullptr; }
inline TranscriptEditCubit *sessionOf(EditorPage *editor) { return editor ? editor->session() : nullptr; }

// The words a listener hears, in order: neither silences nor words pending
// deletion.
inline QStringList heardWords(EditorPage *editor)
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
inline QStringList shownTranscript(EditorPage *editor)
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

inline QString normalised(QString word)
{
    word = word.toLower();
    word.remove(QRegularExpression(QStringLiteral("[^a-z']")));
    return word;
}

// Where word `listed` of paragraph `segment` (counted as the transcript lists
// its words) is drawn, in the paragraph's coordinates; none while it is not on
// screen. The paragraph numbers only the words it shows as words: those
// waiting to be deleted are not counted, and new words waiting to be inserted
// are drawn as their edit, found by its group.
struct WordSpot {
    ui::WordSelectableText *text = nullptr;
    QPoint at;
};
inline std::optional<WordSpot> spotOfWord(EditorPage *editor, int segment, int listed)
{
    ui::EditorTranscriptViewer *viewer = viewerOf(editor);
    if (!viewer || segment < 0 || segment >= viewer->renderedSegments().size())
        return std::nullopt;
    const QList<ui::TranscriptWord> &words = viewer->renderedSegments()[segment].words;
    if (listed < 0 || listed >= words.size() || words[listed].isPendingDelete)
        return std::nullopt;
    const ui::TranscriptWord &word = words[listed];
    const int index = int(std::count_if(words.begin(), words.begin() + listed,
                                        [](const ui::TranscriptWord &w) { return !w.isPendingDelete; }));
    ui::TranscriptParagraphItem *item = viewer->item(segment);
    if (!item || !item->selectableText() || !item->selectableText()->isVisible())
        return std::nullopt;
    ui::WordSelectableText *text = item->selectableText();
    const auto hit = [&](QPoint local) {
        const QPointF global(text->mapToGlobal(local));
        if (!word.isPendingInsert)
            return text->wordIndexAt(global, 0) == index;
        const std::optional<ui::TextEdit> edit = text->editAtPosition(global);
        return edit && !edit->insertedText.isEmpty() && word.groupId && edit->groupIds &&
               edit->groupIds->contains(quint64(*word.groupId));
    };
    for (int y = 2; y < text->height(); y += 4)
        for (int x = 2; x < text->width(); x += 3)
            if (hit(QPoint(x, y))) {
                // The middle of the word's run on this line.
                int end = x;
                while (end + 1 < text->width() && hit(QPoint(end + 1, y)))
                    ++end;
                return WordSpot{text, QPoint((x + end) / 2, y + 3)};
            }
    return std::nullopt;
}

// The first spoken word (paragraph, index) whose text is `word` once
// normalised; none when there is none.
inline std::optional<std::pair<int, int>> findWord(EditorPage *editor, const QString &word)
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

// Waits until the session is idle again and the transcript shows its state.
inline bool waitForIdle(EditorPage *editor, std::chrono::milliseconds limit = std::chrono::seconds(60))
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

// Selects one word as a user does: a double click on it.
inline bool selectWord(EditorPage *editor, int segment, int index)
{
    const auto selected = [&] {
        // A refresh meanwhile may have built the paragraph anew: ask the one
        // shown now, never the one clicked.
        ui::EditorTranscriptViewer *viewer = viewerOf(editor);
        ui::TranscriptParagraphItem *item = viewer ? viewer->item(segment) : nullptr;
        ui::WordSelectableText *text = item ? item->selectableText() : nullptr;
        return text && !text->selectedText().trimmed().isEmpty();
    };
    // A paragraph built anew between the clicks and the check (a refresh
    // that lands late on a slow machine) has lost the selection: the word is
    // clicked again where it is shown now.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::optional<WordSpot> spot = spotOfWord(editor, segment, index);
        if (!spot)
            return false;
        QTest::mouseClick(spot->text, Qt::LeftButton, {}, spot->at);
        QTest::mouseClick(spot->text, Qt::LeftButton, {}, spot->at);
        settle(100ms);
        if (selected())
            return true;
        waitForIdle(editor, 10s);
    }
    return false;
}

// The keyboard goes to the editor (as after a click into its transcript).
inline void focusEditor(EditorPage *editor)
{
    activateWindow();
    QWidget *region = editor->editorView()->region();
    region->setFocus(Qt::MouseFocusReason);
    settle(50ms);
    EXPECT_EQ(QApplication::focusWidget(), region);
}

inline ui::VeskButton *buttonLabelled(const QString &label)
{
    return shown<ui::VeskButton>([&](ui::VeskButton *b) { return b->config().label == label; });
}

inline QWidget *namedWidget(const QString &name)
{
    return shown<QWidget>([&](QWidget *w) { return w->objectName() == name; });
}

// The shown control named `name`, once there is one (none after `limit`).
// A bar built anew, as the editor's top bar is on many changes of the
// session's state, hides its old controls at once and shows the new ones on
// the event loop's next turn: a look between the two finds none.
inline QWidget *namedWidgetOnceShown(const QString &name, std::chrono::milliseconds limit = 10s)
{
    QWidget *found = nullptr;
    waitFor([&] { return (found = namedWidget(name)) != nullptr; }, limit);
    return found;
}


// Closes the window as the user does and waits until the application has
// run its quit sequence and asked the process to end.
inline void quitTheApplication()
{
    step(QStringLiteral("quitting"));
    window().close();
    ASSERT_TRUE(waitFor([] { return Stage::quitRequested; }, 60s)) << "the application did not quit";
}

} // namespace corvane::road
