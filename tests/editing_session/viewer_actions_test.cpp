// The transcript viewer's word commands over a real editing session and
// engine: Backspace and Delete, one delete at a time, the music gate,
// corrections (the processing mark, offline and cancelled failures),
// Correct All and reset to the original.

#include "app/state/recording/editor_handle_delegate.h"
#include "corvane/app_logger.h"
#include "editing_fixture.h"
#include "editor_ui/runtime/toast_presenter.h"
#include "editor_ui/selection/word_selectable_text.h"
#include "editor_ui/tokens/brand_theme_palette.h"
#include "editor_ui/transcript/transcript_caret_commands.h"
#include "editor_ui/transcript/transcript_viewer.h"
#include "editor_ui/transcript/transcript_viewer_actions.h"
#include "editor_ui/views/vesk_toast.h"
#include "music_marking_delegate.h"

#include <QCoreApplication>
#include <QFile>

namespace corvane::testing {
namespace {

constexpr auto kWait = std::chrono::milliseconds(20000);

std::string show(const QStringList &list) { return list.join(QStringLiteral(" / ")).toStdString(); }

// Puts a real viewer in front of the base fixture's session. Commands go from the viewer's actions
// through MusicMarkingDelegate to the session's own delegate; the wrapper's deleteCalls and
// musicStateIndices let tests count deletes and mark words as music. Results come back as loads
// counted in m_applied, toasts in m_presenter, error reports in m_reports and log lines in m_log.
class ViewerActionsTest : public EditingSessionTest {
public:
    void SetUp() override
    {
        EditingSessionTest::SetUp();
        ui::ViewerDelegateInputs inputs;
        inputs.speakerColor = [](const std::optional<QString> &, const std::optional<ui::SpeakerContact> &) {
            return QColor(Qt::gray);
        };
        inputs.loadSpeakerContacts = [](QStringList) -> QCoro::Task<ui::SpeakerContacts> { co_return {}; };
        m_link = std::make_unique<EditingSessionLinkImpl>(*m_session);
        m_real = m_link->createViewerDelegate(std::move(inputs));
        m_delegate = std::make_unique<MusicMarkingDelegate>(*m_real);
        // Palette, toast state and log output are set through static functions and would outlive
        // the fixture, so TearDown puts each of them back for the next test.
        ui::BrandThemePalette::activate(ui::BrandThemePalette::blue());
        ui::VeskToast::resetForTesting();
        m_window.resize(1000, 700);
        m_presenter = std::make_unique<ui::ToastPresenter>(&m_window, ui::ToastPresenterConfig{},
                                                           ui::KitTime{m_clock, m_timers});
        m_presenter->makeCurrent();
        AppLogger::setOutput([this](const QString &line) { m_log << line; });
    }
    void TearDown() override
    {
        // Users are released before what they use: first the log callback, which holds this, then
        // the viewer, which refers to m_delegate, and later m_delegate before m_real, which it
        // wraps by reference. Another order could leave a live object with a dangling reference.
        AppLogger::setOutput({});
        m_viewer.reset();
        m_presenter.reset();
        ui::VeskToast::resetForTesting();
        ui::BrandThemePalette::resetForTesting();
        m_delegate.reset();
        m_real.reset();
        EditingSessionTest::TearDown();
    }

    // A recording whose words at 2, 9 and 16 all read "echo" (and no other
    // word does), each paragraph block starting a new paragraph.
    void openRecording()
    {
        const QString audio = path("echoes.wav"), transcript = path("echoes.json");
        // The files are generated when the audio is not there yet; a later call with the same path
        // reuses them.
        if (!QFile::exists(audio)) {
            fx::RecordingSpec spec;
            spec.sampleRate = 16000;
            spec.channels = 1;
            spec.breath = false;
            spec.music = false;
            fx::Recording recording = fx::makeRecording(spec);
            auto &words = recording.transcript.words;
            for (size_t i = 0; i < words.size(); ++i) {
                // These are positions in the source transcript, without pauses. The viewer shows a
                // pause before each word, so source word 2 appears at 2 * 2 + 1 = 5 in the first
                // paragraph. Other echoes are renamed so that the word occurs exactly three times,
                // which the Correct All test counts on.
                if (i == 2 || i == 9 || i == 16)
                    words[i].text = "echo";
                else if (words[i].text == "echo")
                    words[i].text = "eckhart";
            }
            fx::writeAudio(recording, fx::Format::Wav16, audio.toStdString());
            fx::writeTranscript(recording, transcript.toStdString());
        }
        RecordingImportRequest request = importRequest("rec-1", audio);
        request.transcriptPath = transcript;
        auto [handle, files] = runTask(VeskEditorService::importOrReloadRecording(request));
        m_session->setEngineHandle(handle);
        const auto active = runTask(handle->getActiveCommitId());
        runTask(m_session->refreshEditorState(active ? std::optional<qint64>(qint64(*active)) : std::nullopt));
        m_handle = handle;
    }

    void openViewer(ui::TranscriptViewerConfig config = {})
    {
        openRecording();
        // Reports are stored as operation, colon and error text, which is why tests look for
        // prefixes such as "correct: ". The callback has to be set before the config is moved into
        // the viewer.
        config.onEngineError = [this](QString operation, QString error) { m_reports << operation + ": " + error; };
        m_viewer = std::make_unique<ui::EditorTranscriptViewer>(*m_delegate, std::move(config), ui::EditorStrings{},
                                                                nullptr, &m_window, ui::KitTime{m_clock, m_timers});
        QObject::connect(m_viewer.get(), &ui::EditorTranscriptViewer::renderedCountChanged, [this] { ++m_applied; });
        m_viewer->resize(1000, 700);
        m_window.show();
        m_viewer->show();
        m_viewer->setEditorReady(true);
        // A failed ASSERT in a helper returns from the helper only; the calling test goes on.
        ASSERT_TRUE(processEventsUntil([&] { return m_viewer->isFullyRendered() && !m_viewer->isLoading(); }, kWait));
    }

    // Waits until a load newer than `applied` loads has been applied.
    void waitForReload(int applied)
    {
        // The caller must read m_applied before the action that causes the reload. Read
        // afterwards, it could already include that load, and the wait for a newer one would run
        // out. The extra pass lets events posted by the load run.
        ASSERT_TRUE(processEventsUntil([&] { return m_applied > applied; }, kWait));
        QCoreApplication::processEvents();
    }

    const QList<ui::TranscriptSegment> &segments() const { return m_viewer->renderedSegments(); }
    ui::MultiSegmentSelectionController &selection() { return m_viewer->selectionController(); }
    ui::TranscriptViewerActions &actions() { return m_viewer->actions(); }

    // The paragraph and word index of the `n`th word of the transcript.
    std::pair<int, int> positionOf(int n) const
    {
        for (int s = 0; s < segments().size(); ++s) {
            if (n < segments()[s].words.size())
                return {s, n};
            n -= int(segments()[s].words.size());
        }
        return {-1, -1};
    }
    ui::TextRange rangeOf(int segment, int word) const
    {
        // Offsets are character positions inside the paragraph, worked out from its current words,
        // so a range taken before an edit may no longer fit after a reload.
        const auto offsets = ui::computeTranscriptCharOffsets(segments()[segment].words);
        return {offsets[word].first, offsets[word].second};
    }
    const ui::TranscriptWord &word(int segment, int w) const { return segments()[segment].words[w]; }
    // Starts a drag without moving it, which leaves the anchor on the word; the tests use that
    // anchor as the caret.
    void caretOn(int segment, int w) { selection().notifyDragStart(segment, rangeOf(segment, w)); }
    // Selects units first to last, both included and pauses counted: selectWords(0, 1, 3) spans
    // alpha, the pause and bravo. The anchor is the range of the first unit.
    void selectWords(int segment, int first, int last)
    {
        ui::SelectionMap map;
        map.insert(segment, {ui::TextRange{rangeOf(segment, first).start, rangeOf(segment, last).end}});
        selection().selectAll(map, rangeOf(segment, first), segment);
    }
    // The visible words' texts, pending deletions left out.
    QStringList shownTexts() const
    {
        // Paragraphs are flattened and pauses are kept, so a position in this list equals a word
        // index only within the first paragraph.
        QStringList out;
        for (const auto &s : segments())
            for (const auto &w : s.words)
                if (!w.isPendingDelete)
                    out << w.text;
        return out;
    }
    QStringList toasts() const
    {
        // Each entry reads title, bar, message. A toast without a title therefore starts with " |
        // ", and tests tell the two kinds apart by that.
        QStringList out;
        for (const auto &item : m_presenter->items())
            if (auto *view = qobject_cast<ui::VeskToastView *>(m_presenter->viewOf(item)))
                out << view->config().title.value_or(QString()) + " | " + view->config().message;
        return out;
    }
    // Engine faults on top of the suite's empty refresh reads.
    static void setFaults(const std::string &extra)
    {
        // Rewrites the whole variable, so extra faults from an earlier call are gone, while the
        // suite's own faults stay in front, separated by a semicolon.
        setenv("VESKEDITOR_FAULTS", (emptyRefreshReadFaults() + ";" + extra).c_str(), 1);
    }
    static void clearFaults() { setenv("VESKEDITOR_FAULTS", emptyRefreshReadFaults().c_str(), 1); }

    std::unique_ptr<EditingSessionLinkImpl> m_link;
    std::unique_ptr<ui::TranscriptViewerDelegate> m_real;
    std::unique_ptr<MusicMarkingDelegate> m_delegate;
    // Declared before the presenter and the viewer, which are given a pointer to it, so that it is
    // destroyed after them.
    QWidget m_window;
    std::unique_ptr<ui::ToastPresenter> m_presenter;
    std::unique_ptr<ui::EditorTranscriptViewer> m_viewer;
    QStringList m_reports;
    QStringList m_log;
    int m_applied = 0; // loads the viewer applied
};

TEST_F(ViewerActionsTest, BackspaceAndDeleteOverTheSession)
{
    openViewer();
    ASSERT_GE(segments().size(), 2);
    ASSERT_GE(segments()[0].words.size(), 4);
    enum class Key { backspace, forwardDelete };
    // One row per key press: setup places the caret or selection, acts says whether the key
    // reports success and sends one delete, and expectedWords derives the outcome from the words
    // just before. The after check may be empty.
    struct Case {
        const char *name;
        std::function<void(ViewerActionsTest &)> setup;
        Key key;
        bool acts;
        std::function<QStringList(const QStringList &)> expectedWords; // from the words before
        std::function<void(ViewerActionsTest &, const QStringList &before)> after;
    };
    const auto removeAt = [](int i) {
        // The index is captured by value because the returned closure is called after removeAt has
        // returned. It counts positions in shownTexts, so it suits units of the first paragraph.
        return [i](const QStringList &w) {
            QStringList out = w;
            out.removeAt(i);
            return out;
        };
    };
    const auto same = [](const QStringList &w) { return w; };
    const Case cases[] = {
        // Words alternate with the pauses between them: " alpha  bravo  echo ..."
        // holds a pause at 0, alpha at 1, a pause at 2, bravo at 3.
        {"Backspace takes the unit before the caret (the pause) and keeps the caret on its word",
         [](ViewerActionsTest &t) { t.caretOn(0, 3); }, Key::backspace, true, removeAt(2),
         [](ViewerActionsTest &t, const QStringList &) {
             // The caret is checked by text, because its index moves: with the pause at 2 gone,
             // bravo slides from 3 to 2.
             const auto caret = t.m_viewer->caret().anchorWordPosition();
             ASSERT_TRUE(caret);
             EXPECT_EQ(t.word(caret->segment, caret->word).text, QStringLiteral("bravo"));
         }},
        {"Backspace on a paragraph's first word beeps, shakes it and sends nothing",
         [](ViewerActionsTest &t) { t.caretOn(1, 0); }, Key::backspace, false, same,
         [](ViewerActionsTest &t, const QStringList &) {
             ui::WordSelectableText *p = t.selection().segment(1);
             ASSERT_NE(p, nullptr);
             EXPECT_EQ(p->shakeRange(), t.rangeOf(1, 0));
         }},
        {"Delete takes the caret word and clears the caret",
         [](ViewerActionsTest &t) { t.caretOn(0, 1); }, Key::forwardDelete, true, removeAt(1),
         [](ViewerActionsTest &t, const QStringList &) { EXPECT_FALSE(t.selection().anchorRange()); }},
        {"Delete with a selection takes the selected words and clears the selection",
         [](ViewerActionsTest &t) { t.selectWords(0, 1, 3); }, Key::forwardDelete, true,
         [](const QStringList &w) {
             // Position 1, count 3: the units 1, 2 and 3 that selectWords(0, 1, 3) covered.
             QStringList out = w;
             out.remove(1, 3);
             return out;
         },
         [](ViewerActionsTest &t, const QStringList &) { EXPECT_TRUE(t.selection().currentSelections().isEmpty()); }},
        {"Backspace with a selection acts as Delete with it",
         [](ViewerActionsTest &t) { t.selectWords(0, 3, 3); }, Key::backspace, true, removeAt(3),
         [](ViewerActionsTest &t, const QStringList &) { EXPECT_TRUE(t.selection().currentSelections().isEmpty()); }},
        {"with editing refused (View changes) neither key acts",
         [](ViewerActionsTest &t) {
             // The first row shows that Backspace acts from this same caret, so the refusal here
             // comes from editingAllowed alone.
             t.caretOn(0, 3);
             ui::TranscriptViewerConfig c = t.m_viewer->config();
             c.editingAllowed = false;
             t.m_viewer->setConfig(c);
         },
         Key::backspace, false, same, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Rows share one viewer, so a row that switched editing off must not affect the next, and
        // the counters below are compared as differences.
        ui::TranscriptViewerConfig config = m_viewer->config();
        config.editingAllowed = true;
        m_viewer->setConfig(config);
        processEventsUntil([&] { return !m_viewer->isLoading(); }, kWait);
        selection().hideContextMenu();
        const QStringList before = shownTexts();
        const int deletes = m_delegate->deleteCalls;
        const int generation = m_applied;
        c.setup(*this);
        const bool acted = c.key == Key::backspace ? actions().handleBackspaceShortcut()
                                                   : actions().handleForwardDeleteShortcut();
        EXPECT_EQ(acted, c.acts);
        EXPECT_EQ(m_delegate->deleteCalls - deletes, c.acts ? 1 : 0);
        if (c.acts) {
            // The end of the command and the rendering of its result are separate events, so both
            // are awaited before words and caret are read.
            ASSERT_TRUE(processEventsUntil([&] { return !actions().deleteInFlight(); }, kWait));
            waitForReload(generation);
        }
        EXPECT_EQ(show(shownTexts()), show(c.expectedWords(before)));
        if (c.after)
            c.after(*this, before);
        if (c.acts) { // back to the start for the next row
            const int undoFrom = m_applied;
            ASSERT_EQ(runTask(m_session->undoLastEdit()), EditResult::applied);
            waitForReload(undoFrom);
        }
    }
}

TEST_F(ViewerActionsTest, EnterStartsAParagraphAtTheCaretWord)
{
    openViewer();
    const int paragraphs = int(segments().size());
    caretOn(0, 3);
    ASSERT_TRUE(m_viewer->caret().handleEnterShortcut());
    // The session starts a paragraph at every block start: "bravo" opens the
    // second one.
    ASSERT_TRUE(processEventsUntil([&] { return segments().size() == paragraphs + 1; }, kWait));
    EXPECT_EQ(word(1, 0).text, QStringLiteral("bravo"));
    EXPECT_TRUE(word(1, 0).paragraphStart);
    // Enter and Backspace on a paragraph's first word refuse with a shake.
    caretOn(1, 0);
    EXPECT_FALSE(m_viewer->caret().handleEnterShortcut());
    EXPECT_FALSE(actions().handleBackspaceShortcut());
    EXPECT_EQ(m_delegate->deleteCalls, 0);
    // Stops the test if the paragraph has no widget, since the next line dereferences it.
    ASSERT_NE(selection().segment(1), nullptr);
    EXPECT_EQ(selection().segment(1)->shakeRange(), rangeOf(1, 0));
}

TEST_F(ViewerActionsTest, OnlyOneDeleteIsWithTheSessionAtATime)
{
    openViewer();
    const QStringList before = shownTexts();
    const int generation = m_applied;
    caretOn(0, 1);
    ASSERT_TRUE(actions().handleForwardDeleteShortcut());
    // No events are processed between this check and the second request, so the first delete is
    // certain to be still open when the second arrives.
    ASSERT_TRUE(actions().deleteInFlight());
    // A second press while the first is with the session is not sent.
    caretOn(0, 3);
    const ui::TextRange userCaret = rangeOf(0, 3);
    bool second = true;
    // State goes in as parameters, not captures: the closure is a temporary, and a coroutine
    // resumed later would read captures from a destroyed object. The out value starts as true, so
    // finding false right after the call, with no events processed, proves that the refusal
    // returned at once.
    [](ui::TranscriptViewerActions &a, bool &out) -> QCoro::Task<void> {
        QList<qint64> indices{5, 5};
        out = co_await a.deleteIndices(std::move(indices), std::nullopt, std::function<void()>());
    }(actions(), second);
    EXPECT_FALSE(second);
    EXPECT_EQ(m_delegate->deleteCalls, 1);
    ASSERT_TRUE(processEventsUntil([&] { return !actions().deleteInFlight(); }, kWait));
    waitForReload(generation);
    QStringList expected = before;
    expected.removeAt(1);
    EXPECT_EQ(show(shownTexts()), show(expected));
    // The caret moved meanwhile: the delete happened, but its follow-up
    // (clearing the caret) did not.
    EXPECT_EQ(selection().anchorRange(), userCaret) << "the caret the user set stays";
}

TEST_F(ViewerActionsTest, TheMusicGateRefusesASelectionThatCutsAMusicRun)
{
    // "echo delta" and the pauses after each lie under music (words 5..8).
    openViewer();
    QSet<qint64> music{word(0, 5).stateIndex, word(0, 6).stateIndex, word(0, 7).stateIndex, word(0, 8).stateIndex};
    m_delegate->musicStateIndices = music;
    int generation = m_applied;
    // A fresh load is needed to see the marks on the words; the check after it keeps the gate from
    // being tested on unmarked ones.
    m_viewer->loadSegments();
    waitForReload(generation);
    ASSERT_TRUE(word(0, 5).hasMusic);

    const QString gate = QStringLiteral(
        "Background music in selection | Right-click the music to Separate music & speech, then try again.");
    // Part of the run: refused with the toast, nothing sent.
    selectWords(0, 3, 5);
    // Units 3 to 5 take in echo but not the pause, delta and pause that complete the run 5 to 8.
    EXPECT_FALSE(actions().handleDeleteSelectionShortcut());
    EXPECT_FALSE(actions().handleForwardDeleteShortcut()) << "nor the caret word";
    EXPECT_EQ(m_delegate->deleteCalls, 0);
    QStringList shown = toasts();
    shown.removeDuplicates();
    EXPECT_EQ(show(shown), show({gate}));
    // Backspace into the run from the word after it.
    selection().hideContextMenu();
    caretOn(0, 9);
    // The unit before 9 is the pause at 8, the end of the run, so deleting it would cut the run
    // too.
    EXPECT_FALSE(actions().handleBackspaceShortcut());
    EXPECT_EQ(m_delegate->deleteCalls, 0);
    // The whole run passes.
    selectWords(0, 3, 8);
    generation = m_applied;
    // Units 3 to 8 hold the run from start to end, along with bravo and its pause, so no part of
    // it would be left behind. The count of 1 shows that this is the first delete sent in the
    // test.
    EXPECT_TRUE(actions().handleDeleteSelectionShortcut());
    EXPECT_EQ(m_delegate->deleteCalls, 1);
    waitForReload(generation);
}

TEST_F(ViewerActionsTest, ACorrectionShowsTheProcessingMarkUntilTheSessionAnswers)
{
    openViewer();
    // The engine takes the spoken correction without speech (an empty answer).
    setFaults("164=reply:" + successReplyHex(std::optional<uint64_t>()) + ";31=reply:"
              + successReplyHex(std::vector<engine::StemWindow>{}));
    const ui::TextRange range = rangeOf(0, 3);
    // The returned task is not awaited. QCoro tasks start running at once, so the mark is set by
    // the time the call returns, and the rest completes while the waits below process events.
    actions().handleCorrect(0, range, QStringLiteral("gecko"), true);
    EXPECT_EQ(actions().processingRangeFor(0), range);
    EXPECT_EQ(actions().processingRangeFor(1), std::nullopt);
    ASSERT_TRUE(processEventsUntil([&] { return selection().segment(0) != nullptr; }, kWait));
    EXPECT_EQ(selection().segment(0)->config().processingRange, range) << "the paragraph shows it";
    ASSERT_TRUE(processEventsUntil([&] { return !actions().processingRangeFor(0); }, kWait));
    clearFaults();
    EXPECT_EQ(count("replaceSentences"), 1);
    EXPECT_TRUE(m_reports.isEmpty());
    EXPECT_TRUE(toasts().isEmpty());

    // A text-only correction shows no mark and changes the word.
    actions().handleCorrect(0, rangeOf(0, 1), QStringLiteral("gecko"), false);
    // Read directly after the call, at the point where the spoken correction above already showed
    // its mark.
    EXPECT_EQ(actions().processingRangeFor(0), std::nullopt);
    EXPECT_TRUE(processEventsUntil([&] { return shownTexts().contains(QStringLiteral("gecko")); }, kWait));
}

TEST_F(ViewerActionsTest, FailedCorrectionsFollowTheOfflineAndCancelledRules)
{
    openViewer();
    struct Case {
        const char *name;
        const char *fault;
        QStringList toasts;
        int reports;
    };
    // The text after "throw:" is the error the engine raises, and its leading marker decides the
    // handling. The reported failure has to stay the last row, because the checks after the loop
    // read m_reports as that row left it.
    const Case cases[] = {
        {"offline: the offline toast, no report", "223=throw:TTS_OFFLINE: no network",
         {"You're offline | Voice correction needs an internet connection. Reconnect and try again."}, 0},
        {"cancelled: nothing from the viewer", "223=throw:TTS_CANCELLED: speech generation was cancelled", {}, 0},
        {"any other failure: reported, the failure toast", "223=throw:could not write '/home/someone/secret.wav'",
         {"Correction failed | Could not apply that change"}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the toasts and reports of the row before, so that the counts belong to one row.
        m_presenter->dismissAll(false);
        ui::VeskToast::resetForTesting();
        m_reports.clear();
        setFaults(c.fault);
        runTask(actions().handleCorrect(0, rangeOf(0, 3), QStringLiteral("gecko"), false));
        clearFaults();
        QStringList viewerToasts = toasts();
        // Only toasts with a title are compared; those without one start with the bar and are left
        // out.
        viewerToasts.removeIf([](const QString &t) { return !t.contains(" | ") || t.startsWith(" | "); });
        EXPECT_EQ(viewerToasts, c.toasts);
        EXPECT_EQ(m_reports.size(), c.reports);
    }
    // The report and the log carry no quoted text.
    ASSERT_EQ(m_reports.size(), 1);
    EXPECT_FALSE(m_reports.first().contains("secret")) << m_reports.first().toStdString();
    EXPECT_TRUE(m_reports.first().startsWith("correct: "));
    // The log is not cleared between rows, so this covers the lines of all three failures.
    EXPECT_FALSE(m_log.join('\n').contains("secret"));
    EXPECT_TRUE(m_log.join('\n').contains("correct failed"));
}

TEST_F(ViewerActionsTest, CorrectAllOverThreeMatchesWithOneFailure)
{
    openViewer();
    const QStringList before = shownTexts();
    ASSERT_EQ(before.count(QStringLiteral("echo")), 3);
    const int base = count("textOnlyReplace");
    // The second replacement sent (the middle match) fails in the engine.
    bool done = false;
    // Started without waiting for its end, so that the faults can change while it works; done
    // tells when it has finished. Everything it needs is passed as a parameter because the closure
    // does not live that long.
    [](ui::TranscriptViewerActions &a, bool &out) -> QCoro::Task<void> {
        co_await a.handleCorrectAll(QStringLiteral("echo"), QStringLiteral("gecko"), false);
        out = true;
    }(actions(), done);
    bool faulted = false, cleared = false;
    ASSERT_TRUE(processEventsUntil(
        [&] {
            // The wait's condition doubles as the switch. Once the first replacement is counted
            // the fault goes in for the second; once the second is counted it comes out for the
            // third. The flags limit each switch to one write, and the 1 ms interval makes the
            // condition look at the count often enough to react in between.
            const int sent = count("textOnlyReplace") - base;
            if (sent == 1 && !faulted) {
                setFaults("223=throw:replacement refused");
                faulted = true;
            }
            if (sent == 2 && !cleared) {
                clearFaults();
                cleared = true;
            }
            return done;
        },
        kWait, std::chrono::milliseconds(1)));
    clearFaults();
    // All three were sent: an ordinary failure does not end the command, unlike the offline
    // failure in the next test.
    EXPECT_EQ(count("textOnlyReplace") - base, 3);
    EXPECT_EQ(show(toasts()), "Some words were not corrected | 1 of 3 could not be changed");
    ASSERT_EQ(m_reports.size(), 1);
    EXPECT_TRUE(m_reports.first().startsWith("correctAll: ")) << show(m_reports);
    EXPECT_TRUE(m_reports.first().contains("replacement refused")) << show(m_reports);
    const int generation = m_applied;
    m_viewer->loadSegments();
    waitForReload(generation);
    const QStringList after = shownTexts();
    SCOPED_TRACE(show(after));
    // Three matches less one failure: one echo stays and two become gecko.
    EXPECT_EQ(after.count(QStringLiteral("echo")), 1);
    EXPECT_EQ(after.count(QStringLiteral("gecko")), 2);
}

TEST_F(ViewerActionsTest, CorrectAllStopsAtAnOfflineFailureAndSaysWhenNothingMatches)
{
    openViewer();
    const int base = count("textOnlyReplace");
    setFaults("223=throw:TTS_OFFLINE: no network");
    // The same three matches exist, but being offline would affect the remaining ones as well, so
    // one replacement goes out and one toast comes up.
    runTask(actions().handleCorrectAll(QStringLiteral("echo"), QStringLiteral("gecko"), false));
    clearFaults();
    EXPECT_EQ(count("textOnlyReplace") - base, 1) << "nothing further is sent";
    EXPECT_EQ(toasts(),
              QStringList{"You're offline | Voice correction needs an internet connection. Reconnect and try again."});

    // Removes the offline toast, so that the list below holds only what the second command shows.
    m_presenter->dismissAll(false);
    ui::VeskToast::resetForTesting();
    runTask(actions().handleCorrectAll(QStringLiteral("zzyzx"), QStringLiteral("gecko"), false));
    EXPECT_EQ(toasts(), QStringList{"Nothing was changed | Nothing else in this transcript matches that wording"});
}

TEST_F(ViewerActionsTest, ResetGoesBackToTheOriginalThroughTheDiff)
{
    openViewer();
    const QStringList original = shownTexts();
    int generation = m_applied;
    runTask(actions().handleCorrect(0, rangeOf(0, 3), QStringLiteral("gecko"), false));
    waitForReload(generation);
    ASSERT_NE(shownTexts(), original);
    ASSERT_FALSE(m_viewer->textEdits().isEmpty());
    // One correction may be shown as several edits, and reset wants the complete phrase, so the
    // smallest start and largest end are combined: edits at 6..8 and 9..11 would give 6..11.
    // Starting from the first edit is valid because the list was just checked to be non-empty.
    ui::TextRange edited = m_viewer->textEdits().first().range;
    for (const ui::TextEdit &e : m_viewer->textEdits()) {
        edited.start = std::min(edited.start, e.range.start);
        edited.end = std::max(edited.end, e.range.end);
    }
    // Turns character offsets into state indices, which resetRange works with. Paragraph 0 fits
    // because the only correction was made there.
    const auto whole = actions().stateRangeForSegmentRange(0, edited);
    ASSERT_TRUE(whole);

    // The whole edited phrase goes back.
    generation = m_applied;
    runTask(actions().resetRange(whole->first, whole->last));
    waitForReload(generation);
    EXPECT_EQ(show(shownTexts()), show(original));
    EXPECT_TRUE(toasts().isEmpty());

    // A range the transcript does not hold has nothing to go back to.
    runTask(actions().resetRange(100000, 100001));
    EXPECT_EQ(show(toasts()), " | Select the complete edited phrase to reset it.");

    // In View changes reset is refused before anything is asked.
    int refusals = 0;
    ui::TranscriptViewerConfig config = m_viewer->config();
    config.editingAllowed = false;
    config.onEditRefused = [&refusals] { ++refusals; };
    m_viewer->setConfig(config);
    // The same range was accepted while editing was allowed, so the single refusal comes from
    // editingAllowed and not from the indices.
    runTask(actions().resetRange(whole->first, whole->last));
    EXPECT_EQ(refusals, 1);
}

} // namespace
} // namespace corvane::testing
