// The editor screen over a real editing session and engine: the loading
// presentation, the transcript, the keys through the one router (with a menu
// bar that carries the same keys), View changes, the busy layer, copy and
// paste, Back, the pending-edits question, and playback through the
// transport with the played word following.

#include "app/bridge/vesk_editor_engine_handle.h"
#include "app/state/recording/editor_handle_delegate.h"
#include "editing_fixture.h"
#include "editor_ui/editor/editor_busy_overlay.h"
#include "editor_ui/editor/editor_view.h"
#include "editor_ui/editor/transport/audio_player.h"
#include "editor_ui/editor/transport/timeline_time_counter.h"
#include "editor_ui/editor/top_bar/editor_top_bar.h"
#include "editor_ui/editor/top_bar/transcript_search_field.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/runtime/toast_presenter.h"
#include "editor_ui/selection/in_editor_copy_marker.h"
#include "editor_ui/tokens/brand_theme_palette.h"
#include "editor_ui/transcript/transcript_paragraph_item.h"
#include "editor_ui/transcript/transcript_viewer.h"
#include "editor_ui/transcript/word_highlighted_text_view.h"
#include "editor_ui/utils/time_format_utils.h"
#include "editor_ui/views/dialogs.h"
#include "editor_ui/views/text_inputs.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_toast.h"
#include "engine/model/editor_model.h"
#include "app/state/recording/session_playback.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLineEdit>
#include <QMenuBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <stdexcept>

namespace corvane::testing {
namespace {

// The tests compare against these texts as shown on screen, so rewording one changes an
// expectation elsewhere: "Unknown speaker" heads the copied text and "Discard edits" is looked up
// as a button label. Fields not set here keep whatever EditorStrings gives them.
std::shared_ptr<ui::EditorStrings> editorTestStrings()
{
    auto s = std::make_shared<ui::EditorStrings>();
    s->unknownSpeakerLabel = QStringLiteral("Unknown speaker");
    s->playLabel = QStringLiteral("Play");
    s->pauseLabel = QStringLiteral("Pause");
    s->pendingEditsTitle = QStringLiteral("Pending edits");
    s->pendingEditsMessage = QStringLiteral("Apply or discard them before switching.");
    s->discardEditsLabel = QStringLiteral("Discard edits");
    s->applyEditsLabel = QStringLiteral("Apply edits");
    s->editorNotInitialisedMessage = QStringLiteral("Editor not initialised");
    return s;
}

// The engine handle the editor view is given, with playback answered by the
// engine's editing model on the test's fake clock (its virtual transport
// moves only as the test advances time); everything else goes to the open
// engine session. Both hold the same recording.
class FakeClockPlaybackHandle final : public ui::EditorEngineHandle {
public:
    // The model is kept by reference and the session handle by shared pointer, so the model has to
    // outlive each view that holds this handle. The playback test therefore deletes its view
    // before its local model goes out of scope.
    FakeClockPlaybackHandle(engine::model::EditorModel &model, ui::EditorEngineHandlePtr session)
        : m_model(model), m_session(std::move(session))
    {
    }
    QCoro::Task<void> playAudio() override
    {
        // Nothing is awaited here. A QCoro task starts running when it is called, so the model has
        // already changed when the caller gets the task back.
        m_model.playAudio();
        co_return;
    }
    QCoro::Task<void> pauseAudio() override
    {
        m_model.pauseAudio();
        co_return;
    }
    QCoro::Task<void> seekAudio(double seconds) override
    {
        m_model.seekAudio(seconds);
        co_return;
    }
    QCoro::Task<void> setPlaybackSpeed(double speed) override
    {
        m_model.setPlaybackSpeed(speed);
        co_return;
    }
    QCoro::Task<engine::PlaybackFlags> getPlaybackState() override
    {
        const auto [playing, paused] = m_model.getPlaybackState();
        co_return engine::PlaybackFlags{playing, paused};
    }
    QCoro::Task<double> getPlaybackPosition() override { co_return m_model.getPlaybackPosition(); }
    QCoro::Task<engine::PlaybackSnapshot> playbackSnapshot() override
    {
        // The model's snapshot is carried over field by field into the handle's type. A field
        // added to the handle's snapshot stays at its default until it is copied here too.
        const auto s = m_model.playbackSnapshot();
        engine::PlaybackSnapshot out;
        out.isPlaying = s.isPlaying;
        out.isPaused = s.isPaused;
        out.positionSeconds = s.positionSeconds;
        out.currentUnitIndex = s.currentUnitIndex;
        co_return out;
    }
    QCoro::Task<double> getTotalDuration() override { co_return m_model.getTotalDuration(); }
    QCoro::Task<std::optional<uint64_t>> getUnitIndexAtPosition(double seconds) override
    {
        co_return m_model.getUnitIndexAtPosition(seconds);
    }
    QCoro::Task<std::optional<engine::VideoSourcePosition>> resolveVideoPosition(double) override
    {
        // Every position answers that there is no video, so the editor is tested as for an
        // audio-only recording.
        co_return std::nullopt;
    }
    QCoro::Task<std::vector<engine::ApiTimelineSegment>> getPlayerTimeline() override
    {
        // This is a plain return, not co_return: the method is no coroutine and hands the
        // session's own task to the caller. The clip, waveform and stem queries below forward in
        // the same way.
        return m_session->getPlayerTimeline();
    }
    QCoro::Task<std::vector<engine::ApiWaveformBucket>> getWaveformForTimelineRange(double a, double b,
                                                                                    uint32_t n) override
    {
        return m_session->getWaveformForTimelineRange(a, b, n);
    }
    QCoro::Task<std::vector<engine::StemWindow>> getStemCoveredRanges() override
    {
        return m_session->getStemCoveredRanges();
    }
    QCoro::Task<std::vector<engine::ApiSeparatedMusicClip>> getMusicClips() override
    {
        return m_session->getMusicClips();
    }
    QCoro::Task<std::vector<engine::ApiBackgroundClip>> getBackgroundMusicClips() override
    {
        return m_session->getBackgroundMusicClips();
    }
    QCoro::Task<std::vector<engine::ApiBackgroundNoiseClip>> getBackgroundNoiseClips() override
    {
        return m_session->getBackgroundNoiseClips();
    }
    QCoro::Task<double> getMusicDetectionProgress() override { return m_session->getMusicDetectionProgress(); }
    QCoro::Task<std::vector<engine::ApiWaveformBucket>> getSeparatedMusicWaveformForClip(QString id,
                                                                                        uint32_t n) override
    {
        // The id was taken by value, so it can be moved on into the session's call.
        return m_session->getSeparatedMusicWaveformForClip(std::move(id), n);
    }
    QCoro::Task<std::vector<engine::ApiWaveformBucket>> getBackgroundMusicWaveformForClip(QString id,
                                                                                         uint32_t n) override
    {
        return m_session->getBackgroundMusicWaveformForClip(std::move(id), n);
    }
    QCoro::Task<std::vector<engine::ApiWaveformBucket>> getBackgroundNoiseWaveformForClip(QString id,
                                                                                         uint32_t n) override
    {
        return m_session->getBackgroundNoiseWaveformForClip(std::move(id), n);
    }
    QCoro::Task<void> setSpeakerSpatialLive(QString id, double angle) override
    {
        return m_session->setSpeakerSpatialLive(std::move(id), angle);
    }

private:
    engine::model::EditorModel &m_model;
    ui::EditorEngineHandlePtr m_session;
};

// Each test gets its own window, with the editor's host inside a toast scope and a menu bar above
// it. The order is open(), then config(), which dereferences m_session and reads state(), then
// show(), and waitForTranscript() wherever the paragraphs are needed. Callbacks in the
// configuration record into calls and positions, which the tests then compare.
class EditorViewSessionTest : public EditingSessionTest {
protected:
    void SetUp() override
    {
        EditingSessionTest::SetUp();
        // The toast presenter is reached through a static accessor, so toasts of an earlier test
        // could otherwise turn up in toasts().
        ui::VeskToast::resetForTesting();
        // The clipboard outlives a single test, and a text left in it would decide what the next
        // paste finds.
        QGuiApplication::clipboard()->clear();
        window = std::make_unique<QWidget>();
        window->resize(1300, 768);
        theme = std::make_unique<ui::ThemeManager>(ui::Brightness::light, ui::BrandThemePalette::active());
        theme->attach(window.get());
        host = new QWidget;
        hostLayout = new QVBoxLayout(host);
        hostLayout->setContentsMargins(0, 0, 0, 0);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        menuBar = new QMenuBar(window.get());
        // The menu bar sits in the same window as the editor, so its shortcuts are live while the
        // editor has the focus. That is what lets a test see whether one key press acts twice.
        layout->setMenuBar(menuBar);
        // Toasts get the test's clock and timers, the same pair the view gets in show(), so both
        // run on one notion of time.
        layout->addWidget(new ui::ToastPresenterScope(host, {}, nullptr, ui::KitTime{m_clock, m_timers}));
    }
    void TearDown() override
    {
        // The pointer is only cleared, because the view is a child in the window's widget tree and
        // is deleted with it. The window goes before the base class tears down, since the view's
        // configuration refers to the session.
        view = nullptr;
        window.reset();
        // Objects given to deleteLater() are not removed by a bare processEvents() call, so their
        // delete events are sent by hand while the base fixture is still in place.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ui::VeskToast::resetForTesting();
        EditingSessionTest::TearDown();
    }

    // The configuration the page builds for the open session.
    ui::EditorView config()
    {
        ui::EditorView c;
        // Without an engine handle the view is given null, not a wrapper around nothing.
        c.editorHandle = m_handle ? std::make_shared<VeskEditorEngineHandle>(m_handle) : nullptr;
        c.editingSession = std::make_shared<EditingSessionLinkImpl>(*m_session);
        // Both notifiers belong to the fixture, so a test can read them or set them itself. They
        // keep their values when config() is called again within one test.
        c.routeSettled = &routeSettled;
        c.editorReady = &editorReady;
        c.onInitializeEditor = [this]() -> QCoro::Task<void> {
            ++initialisations;
            co_return;
        };
        c.title = QStringLiteral("Episode 12");
        c.compositions = {{1, QStringLiteral("Original"), 12, true}};
        // This is the commit at the moment config() runs, while readCurrentCommitId below asks the
        // session anew on each call.
        c.currentCommitId = state().currentCommitId;
        c.compositionNameFor = [](std::optional<qint64>) { return QStringLiteral("Original"); };
        c.readCurrentCommitId = [this] { return state().currentCommitId; };
        // Switching is only recorded, here as "switch 42" for id 42. The session stays on its
        // commit, so a test checks the request and not a loaded composition.
        c.onSwitchComposition = [this](qint64 id) -> QCoro::Task<void> {
            calls << QStringLiteral("switch %1").arg(id);
            co_return;
        };
        c.onUndo = [this]() -> QCoro::Task<void> {
            calls << QStringLiteral("undo");
            co_return;
        };
        // Reports of seeks and of running playback both land in positions, in the order they
        // arrive.
        c.onPositionChanged = [this](const ui::PositionReport &r) { positions << r.seconds; };
        c.totalDurationSeconds = 12;
        c.strings = editorTestStrings();
        c.searchLabel = QStringLiteral("Search");
        c.exportLabel = QStringLiteral("Export");
        c.backLabel = QStringLiteral("Back");
        c.undoLabel = QStringLiteral("Undo");
        c.redoLabel = QStringLiteral("Redo");
        c.viewChangesLabel = QStringLiteral("View changes");
        c.hideChangesLabel = QStringLiteral("Hide changes");
        c.viewChangesLockedMessage = QStringLiteral("Turn off View changes to edit");
        return c;
    }

    // The view is built without a parent and gets one when it is added to the host's layout. The
    // window must be shown and active before this returns, because key() sends to the focus widget
    // and an inactive window has none.
    ui::EditorViewState *show(ui::EditorView c)
    {
        view = new ui::EditorViewState(std::move(c), nullptr, ui::KitTime{m_clock, m_timers});
        hostLayout->addWidget(view);
        window->show();
        QApplication::setActiveWindow(window.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        settle();
        return view;
    }
    // One event often posts the next, so the queue is processed several times. This neither waits
    // for the engine nor moves the fake clock; use qWaitFor for replies and m_timers.advance() for
    // time.
    void settle(int rounds = 6)
    {
        for (int i = 0; i < rounds; ++i)
            QCoreApplication::processEvents();
    }
    // Waits (on real engine replies, not on time) until the viewer shows the session.
    void waitForTranscript()
    {
        // All three conditions are needed: a viewer can exist while it still loads, or be done
        // before it has paragraphs. A failed ASSERT in a helper ends only the helper, so the
        // calling test carries on to its next line.
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                auto *v = view->transcriptViewer();
                return v && !v->isLoading() && !v->renderedSegments().isEmpty();
            },
            10000));
    }
    // Each toast becomes "title|message", and one without a title starts with the bar, as in
    // "|Nothing to paste". Filtering for "|Copied " therefore matches only where the message
    // begins with that word. With no presenter the list is empty.
    QStringList toasts() const
    {
        QStringList out;
        if (auto *presenter = ui::ToastPresenter::current())
            for (const auto &item : presenter->items())
                if (auto *v = qobject_cast<ui::VeskToastView *>(presenter->viewOf(item)))
                    out << v->config().title.value_or(QString()) + QStringLiteral("|") + v->config().message;
        return out;
    }
    // The key goes to whichever widget has the focus and not straight to the view, so the test
    // also covers who gets to handle it.
    void key(int k, Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        QWidget *focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, Qt::Key(k), m);
        settle();
    }
    // Keys reach the editor's router only while its region has the focus. Call this after anything
    // that moved the focus, such as a text field that was opened or deleted.
    void focusRegion()
    {
        view->region()->setFocus(Qt::OtherFocusReason);
        settle();
        ASSERT_EQ(QApplication::focusWidget(), view->region());
    }
    // Waits until the session has taken the paste or copy the view sent.
    void waitIdle()
    {
        EXPECT_TRUE(QTest::qWaitFor([this] { return !state().isBusy; }, 5000));
        // The extra rounds deliver what the session posted on finishing, such as toasts and new
        // paragraphs, before the test looks at them.
        settle(10);
    }

    BoolNotifier routeSettled{false};
    BoolNotifier editorReady{false};
    int initialisations = 0;
    QStringList calls;
    QList<double> positions;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<ui::ThemeManager> theme;
    QWidget *host = nullptr;
    QVBoxLayout *hostLayout = nullptr;
    QMenuBar *menuBar = nullptr;
    // Owned by the window's widget tree once shown. A test that deletes the view itself sets this
    // back to nullptr, so nothing uses the stale pointer afterwards.
    ui::EditorViewState *view = nullptr;
};

TEST_F(EditorViewSessionTest, LoadingPlaceholdersThenTheTranscriptOfTheSession)
{
    open();
    ui::EditorView c = config();
    // The configuration is kept in a variable so the same view can later be given it again with
    // loading switched off.
    c.isLoading = true;
    show(c);
    // While loading: empty boxes of 160, 160 and 80 px, no handle, no viewer.
    EXPECT_EQ(view->transcriptViewer(), nullptr);
    EXPECT_EQ(view->transport(), nullptr);
    for (const auto &[name, height] : {std::pair{"transcriptPlaceholder", 160}, std::pair{"timelinePlaceholder", 160},
                                       std::pair{"transportPlaceholder", 80}, std::pair{"timelineCollapseHandle", 0}}) {
        // findChild also finds hidden widgets, so a box that is missing and a box that is merely
        // hidden are told apart. The collapse handle exists during loading but has height 0.
        auto *box = view->findChild<QWidget *>(QString::fromLatin1(name));
        ASSERT_NE(box, nullptr) << name;
        EXPECT_EQ(box->height(), height) << name;
    }
    EXPECT_TRUE(view->findChild<QWidget *>(QStringLiteral("transcriptPlaceholder"))->isVisible());
    // Initialisation ran once; the route settled after the first frame.
    EXPECT_EQ(initialisations, 1);
    // Readiness follows from the initialise callback having completed; isLoading is still true at
    // this point.
    EXPECT_TRUE(editorReady.value());
    EXPECT_TRUE(routeSettled.value());

    // Without a viewer every command of the menu bar declines.
    for (const auto &[name, command] :
         {std::pair{"copy", &ui::EditorViewState::copySelection}, std::pair{"cut", &ui::EditorViewState::cutSelection},
          std::pair{"paste", &ui::EditorViewState::pasteAtPlayhead},
          std::pair{"silence", &ui::EditorViewState::insertSilence},
          std::pair{"select all", &ui::EditorViewState::selectAllTranscript},
          std::pair{"delete", &ui::EditorViewState::deleteSelection}})
        EXPECT_FALSE((view->*command)()) << name;

    // The existing view is reconfigured instead of replaced, so this covers the change from
    // placeholders to transcript within one view.
    c.isLoading = false;
    view->setConfig(c);
    waitForTranscript();
    // The viewer shows the session's words, in order.
    QStringList shown, session;
    // The paragraphs are flattened into one list because words() is not split into paragraphs.
    // Silences are entries in both lists and are compared along with the spoken words.
    for (const auto &s : view->transcriptViewer()->renderedSegments())
        for (const auto &w : s.words)
            shown << w.text;
    for (const auto &w : words())
        session << QString::fromStdString(w.text);
    EXPECT_EQ(shown, session);
    EXPECT_NE(view->transport(), nullptr);
    EXPECT_FALSE(view->findChild<QWidget *>(QStringLiteral("transcriptPlaceholder"))->isVisible());
}

TEST_F(EditorViewSessionTest, AnInitialisedSessionIsReadyAtOnceAndTheInitialCompositionWaitsForTheRoute)
{
    open();
    ui::EditorView c = config();
    c.isEditorInitialized = true;
    // An id other than the session's current commit, so that a switch is really asked for.
    c.initialCommitId = 999;
    // show() is avoided here: showing the window settles the route, as the loading test checks,
    // and the waiting stage could not be seen.
    view = new ui::EditorViewState(c, nullptr, ui::KitTime{m_clock, m_timers});
    EXPECT_TRUE(editorReady.value());
    EXPECT_EQ(initialisations, 0);
    // Not shown yet: the route has not settled, nothing switches.
    settle();
    EXPECT_TRUE(calls.isEmpty());
    // The test plays the part of the route here, since the view itself is not on screen.
    routeSettled.setValue(true);
    settle();
    EXPECT_EQ(calls, QStringList{QStringLiteral("switch 999")});
    // At most once.
    routeSettled.setValue(false);
    routeSettled.setValue(true);
    EXPECT_EQ(calls.size(), 1);
    // This view was never added to a layout, so no parent deletes it and the test has to.
    delete view;
    view = nullptr;
}

TEST_F(EditorViewSessionTest, KeysActOnceWithTheMenuBarAndStandAsideInATextField)
{
    open();
    show(config());
    waitForTranscript();
    // The menu bar's items carry the same keys and route through the view.
    QMenu *edit = menuBar->addMenu(QStringLiteral("Edit"));
    for (const auto &[label, command] : {std::pair{"Copy", ui::EditorCommand::copy},
                                         std::pair{"Select All", ui::EditorCommand::selectAll},
                                         std::pair{"Undo", ui::EditorCommand::undo}}) {
        QAction *action = edit->addAction(QString::fromLatin1(label));
        action->setShortcut(ui::editorKeySequenceFor(command));
        // The action and the editor's own key handling now both know the shortcut. Going through
        // one router is what keeps a press from acting twice, which the single "Copied" toast and
        // the single "undo" entry below confirm.
        view->keyRouter().bindAction(action, command);
    }
    focusRegion();

    key(Qt::Key_A, Qt::ControlModifier);
    ASSERT_FALSE(view->transcriptViewer()->selectionController().currentSelections().isEmpty());
    key(Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !toasts().filter(QStringLiteral("|Copied ")).isEmpty(); }, 5000));
    const QString clip = QGuiApplication::clipboard()->text();
    // The copied text carries an id that ties it to the session's latest copy. If the two
    // differed, a paste could not be matched to the copied units.
    EXPECT_EQ(ui::extractCopyId(clip), std::optional(state().lastCopyId));
    EXPECT_FALSE(state().copiedUnitIds.isEmpty());
    EXPECT_EQ(toasts().filter(QStringLiteral("|Copied ")).size(), 1) << toasts().join("\n").toStdString();
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(calls, QStringList{QStringLiteral("undo")});

    // With a correction field open, undo goes to it first; the session's
    // undo runs only when the field has nothing to undo.
    auto *field = new QLineEdit(view->transcriptViewer());
    // A child added to a parent that is already visible stays hidden until it is shown, and a
    // hidden field cannot take the focus.
    field->show();
    field->setFocus(Qt::OtherFocusReason);
    settle();
    QTest::keyClicks(field, QStringLiteral("ab"));
    view->undo();
    // QLineEdit joins letters typed in a row into one undo step, so a single undo removes both "a"
    // and "b". The count stays at 1 because the session's undo was not called.
    EXPECT_EQ(field->text(), QString());
    EXPECT_EQ(calls.size(), 1);
    view->undo();
    EXPECT_EQ(calls.size(), 2);
    delete field;
    // Takes off the entry just added, so calls is back to its single "undo" and the check after
    // the search keys can again expect a size of 1.
    calls.removeLast();
    // Deleting the field took the focus with it, and Space below has to reach the editor's region.
    focusRegion();

    // Space plays and pauses through the transport.
    ASSERT_TRUE(QTest::qWaitFor([this] { return view->transport()->isInitialized(); }, 5000));
    key(Qt::Key_Space);
    EXPECT_TRUE(QTest::qWaitFor([this] { return view->reportedPlaying(); }, 5000));
    key(Qt::Key_Space);
    EXPECT_TRUE(QTest::qWaitFor([this] { return !view->reportedPlaying(); }, 5000));

    // In the search field every key is the field's.
    view->transcriptSearch()->open();
    QLineEdit *search = view->searchField()->input();
    search->setFocus(Qt::OtherFocusReason);
    settle();
    // These keys cover a letter, Space, and editing and cursor keys. Space is the telling one:
    // outside a text field it would start playback.
    for (int k : {int(Qt::Key_H), int(Qt::Key_Space), int(Qt::Key_I), int(Qt::Key_Backspace), int(Qt::Key_Left)})
        key(k);
    key(Qt::Key_Z, Qt::ControlModifier);
    key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_FALSE(view->reportedPlaying());
    EXPECT_EQ(calls.size(), 1);
    // Select all worked inside the field. Comparing with the field's own text avoids relying on
    // what the Ctrl+Z before it left there.
    EXPECT_EQ(search->selectedText(), search->text());
    // The five are Ctrl+A, Ctrl+C, Ctrl+Z and the two presses of Space. The direct calls to undo()
    // do not pass the router, and the seven key presses in the search field were not routed.
    EXPECT_EQ(view->keyRouter().routedKeyCount(), 5);
}

TEST_F(EditorViewSessionTest, SeekToMovesOnlyFromFiveHundredthsOfASecondAway)
{
    open();
    show(config());
    waitForTranscript();
    // Goes through the transport and not through the view, to set a known starting point and
    // exactly one report.
    runTask(view->transport()->seekTo(1.0));
    ASSERT_EQ(positions, QList<double>{1.0});
    struct Case {
        double to;
        bool moves;
    };
    // Each case starts where the one before it ended, so the order matters. From 1.0, both 1.04
    // and 0.96 are 0.04 away and stay; 1.05 is 0.05 away and moves; a second 1.05 is no distance
    // at all; 1.0 is again 0.05 away and moves back.
    for (const Case c : {Case{1.04, false}, Case{0.96, false}, Case{1.05, true}, Case{1.05, false}, Case{1.0, true}}) {
        const qsizetype before = positions.size();
        view->seekTo(c.to);
        if (c.moves)
            EXPECT_TRUE(QTest::qWaitFor([&] { return positions.size() > before; }, 5000)) << c.to;
        else
            EXPECT_EQ(positions.size(), before) << c.to;
    }
    waitIdle();
    // The engine is asked as well, so the test covers the real playhead and not only the reports.
    // The last case moved to 1.0.
    EXPECT_NEAR(runTask(m_handle->getPlaybackPosition()), 1.0, 0.02);
}

TEST_F(EditorViewSessionTest, ViewChangesRefusesEditsWithTheLockToastAndBusyBlocksUntilDismissed)
{
    open();
    ui::EditorView c = config();
    show(c);
    waitForTranscript();
    const size_t before = words().size();
    ASSERT_TRUE(view->viewData().onToggleViewChanges);
    // The top bar's toggle, clicked: the bar rebuilds under the pointer.
    auto *toggle = view->topBar()->findChild<QWidget *>(QStringLiteral("viewChangesButton"));
    ASSERT_NE(toggle, nullptr);
    // The click is sent to the native window in window coordinates, so Qt itself finds the widget
    // under the pointer. The toggle's centre is mapped into the window for that.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, toggle->mapTo(window.get(), toggle->rect().center()));
    settle();
    // Removes widgets the rebuilt bar has marked for deletion, so the checks below run against
    // what remains. settle() alone would leave them alive.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(view->viewChanges());
    EXPECT_FALSE(view->transcriptViewer()->config().editingAllowed);
    focusRegion();
    // Selecting is allowed in this mode and gives Delete something to act on; without a selection
    // an unchanged word count would prove little.
    key(Qt::Key_A, Qt::ControlModifier);
    key(Qt::Key_Delete);
    key(Qt::Key_V, Qt::ControlModifier);
    waitIdle();
    EXPECT_EQ(words().size(), before);
    // Delete and paste are both refused, yet the list holds the lock message once. The message has
    // no title, hence the leading bar.
    EXPECT_EQ(toasts(), QStringList{QStringLiteral("|Turn off View changes to edit")});
    // Undo is not refused.
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(calls, QStringList{QStringLiteral("undo")});

    // Busy with a pass-through view: only it takes clicks until the toast
    // is closed; a new busy period blocks again.
    int cancels = 0;
    // The overlay is driven by the configuration alone, so each change of this flag takes effect
    // through setConfig().
    c.showBusyOverlay = true;
    c.busyPassThroughKey = view->searchBar();
    c.onCancelBusy = [&cancels] { ++cancels; };
    view->setConfig(c);
    ASSERT_TRUE(view->busyOverlay()->isActive());
    // The input region is in the overlay's own coordinates. The search bar and the transport area
    // are other widgets, so their points are mapped through global coordinates before the
    // comparison.
    const QRegion input = view->busyOverlay()->inputRegion();
    EXPECT_FALSE(input.contains(view->busyOverlay()->mapFromGlobal(view->searchBar()->mapToGlobal(QPoint(5, 5)))));
    EXPECT_TRUE(input.contains(view->busyOverlay()->mapFromGlobal(view->transportArea()->mapToGlobal(QPoint(5, 5)))));
    ASSERT_NE(view->busyOverlay()->toast(), nullptr);
    // Calls the callback behind the toast's close button directly. It both reports the cancel and
    // lifts the block, although showBusyOverlay is still true in the configuration.
    view->busyOverlay()->toast()->config().onClose();
    settle();
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(view->busyOverlay()->isActive());
    // Turning the flag off ends the dismissed period, so turning it on again counts as a new one
    // and the earlier dismissal no longer applies.
    c.showBusyOverlay = false;
    view->setConfig(c);
    c.showBusyOverlay = true;
    view->setConfig(c);
    EXPECT_TRUE(view->busyOverlay()->isActive());
}

TEST_F(EditorViewSessionTest, CopyAndPasteAgainstTheSession)
{
    open();
    show(config());
    waitForTranscript();
    auto *viewer = view->transcriptViewer();
    const auto &segments = viewer->renderedSegments();
    // Indexes 1 to 3 are used below, so the first paragraph needs at least four words.
    ASSERT_GE(segments.front().words.size(), 4);
    // Words 1 to 3 of the first paragraph: a word, the silence after it and
    // the next word.
    const auto offsets = ui::computeTranscriptCharOffsets(segments.front().words);
    ui::SelectionMap three;
    // The key is the paragraph's index. The range runs from the start of word 1 to the end of word
    // 3 and so takes in the silence at index 2.
    three.insert(0, {ui::TextRange{offsets[1].first, offsets[3].second}});
    viewer->selectionController().selectAll(three, three.first().front(), 0);
    const size_t before = words().size();
    // True means only that the command was taken up. The copy itself finishes later, which is why
    // the toast is waited for before the clipboard is read.
    ASSERT_TRUE(view->copySelection());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !toasts().filter(QStringLiteral("|Copied ")).isEmpty(); }, 5000));
    const QString clip = QGuiApplication::clipboard()->text();
    // A speaker line, then the two spoken words with one space between them; the silence adds no
    // text of its own. The marker follows, and startsWith leaves open what comes after it, such as
    // the copy id.
    const QString expected = QStringLiteral("[Unknown speaker]\n") + segments.front().words[1].text + " " +
                             segments.front().words[3].text + QString::fromUtf16(ui::kInEditorCopyMarkerText);
    EXPECT_TRUE(clip.startsWith(expected)) << clip.toStdString();
    EXPECT_EQ(ui::extractCopyId(clip), std::optional(state().lastCopyId));

    // Paste at the playhead: the units, and only then "Pasted".
    viewer->selectionController().hideContextMenu();
    ASSERT_TRUE(view->pasteAtPlayhead());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !toasts().filter(QStringLiteral("|Pasted \"")).isEmpty(); }, 5000));
    waitIdle();
    // Three units are added, the two words and the silence between them, though the copied text
    // shows only two words.
    EXPECT_EQ(words().size(), before + 3);

    // Someone else's long text: refused; nothing: refused.
    for (const auto &[text, toast] :
         {std::pair{QStringLiteral("one two three four five six"),
                    QStringLiteral("Paste too long|You can paste up to 5 words via TTS")},
          std::pair{QString(), QStringLiteral("|Nothing to paste")}}) {
        // The first text has six words, one over the limit of five named in the toast, and carries
        // no copy marker, so it is treated as foreign text.
        QGuiApplication::clipboard()->setText(text);
        // A refused paste still returns true, because the command was handled. The refusal shows
        // in the toast and in the unchanged word count.
        ASSERT_TRUE(view->pasteAtPlayhead());
        waitIdle();
        EXPECT_TRUE(toasts().contains(toast)) << toasts().join("\n").toStdString();
    }
    EXPECT_EQ(words().size(), before + 3);
}

TEST_F(EditorViewSessionTest, BackWhoseSaveFailsSaysSoAndOffersToLeaveAnyway)
{
    open();
    struct Case {
        const char *name;
        bool saveFails;
        // Empty when the save succeeds and no question is asked. It is dereferenced only where a
        // dialog was found.
        std::optional<bool> leaveAnyway; // the answer to the question
        ui::LeaveOutcome outcome;
    };
    const Case cases[] = {
        {"saved", false, std::nullopt, ui::LeaveOutcome::left},
        {"failed, leave anyway", true, true, ui::LeaveOutcome::left},
        {"failed, stay", true, false, ui::LeaveOutcome::stayed},
    };
    for (const Case &c : cases) {
        ui::EditorView cfg = config();
        // The flag is captured by value because the view keeps the callback beyond this statement.
        // An exception thrown in the coroutine is stored in its task and surfaces where that task
        // is awaited.
        cfg.onSaveProject = [fails = c.saveFails]() -> QCoro::Task<void> {
            if (fails)
                throw std::runtime_error("disk full");
            co_return;
        };
        show(cfg);
        int closes = 0;
        view->setPageCloser([&closes] { ++closes; });
        // The task is held without being awaited: when the save fails it stays suspended until the
        // question is answered. Running it to the end here would block the very code that presses
        // the button.
        auto leaving = view->saveAndExit();
        settle();
        auto *modal = window->findChild<ui::ConfirmationModal *>();
        EXPECT_EQ(modal != nullptr, c.saveFails) << c.name;
        if (modal) {
            EXPECT_EQ(modal->config().title, QStringLiteral("Your edits were not saved")) << c.name;
            const auto buttons = modal->actionButtons();
            ASSERT_EQ(buttons.size(), 2u);
            // The second button is the one that leaves and loses the edits, so it is the
            // destructive one and sits at index 1 for the press below.
            EXPECT_TRUE(modal->config().actions->at(1).destructive);
            buttons.at(*c.leaveAnyway ? 1 : 0)->config().onPressed();
            settle();
        }
        EXPECT_EQ(runTask(std::move(leaving)), c.outcome) << c.name;
        // The page is closed once when the outcome is left and not at all when the user stays.
        EXPECT_EQ(closes, c.outcome == ui::LeaveOutcome::left ? 1 : 0) << c.name;
        delete view;
        view = nullptr;
        // Clears what the deleted view left for later deletion, so that findChild in the next
        // round cannot pick up this round's dialog.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(EditorViewSessionTest, SwitchingWithPendingEditsAsksWithADestructiveDiscard)
{
    open();
    ui::EditorView cfg = config();
    // Edits are reported as pending throughout, so the silent result for the active composition
    // comes from its id and not from a lack of edits.
    cfg.hasPendingEdits = [] { return true; };
    cfg.onDiscardPendingEdits = [this]() -> QCoro::Task<void> {
        calls << QStringLiteral("discard");
        co_return;
    };
    cfg.onApplyPendingEdits = [this]() -> QCoro::Task<void> {
        calls << QStringLiteral("apply");
        co_return;
    };
    show(cfg);
    // The active composition: nothing, no question.
    runTask(view->handleCompositionSelected(*state().currentCommitId));
    EXPECT_EQ(window->findChild<ui::ConfirmationModal *>(), nullptr);

    // 42 is not the active commit, so the question appears and the task stays suspended until a
    // button is pressed.
    auto switching = view->handleCompositionSelected(42);
    settle();
    auto *modal = window->findChild<ui::ConfirmationModal *>();
    ASSERT_NE(modal, nullptr);
    ASSERT_TRUE(modal->config().actions);
    const auto &actions = *modal->config().actions;
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].label, QStringLiteral("Discard edits"));
    // The order is the reverse of the question on leaving: here the destructive action comes
    // first, at index 0, and that is the button pressed below.
    EXPECT_TRUE(actions[0].destructive);
    EXPECT_FALSE(actions[1].destructive);
    modal->actionButtons().at(0)->config().onPressed();
    runTask(std::move(switching));
    // The edits are dropped before the switch, and "apply" does not appear. The opposite order
    // would switch with the edits still pending.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("discard"), QStringLiteral("switch 42")}));
}

TEST_F(EditorViewSessionTest, InViewChangesTheSearchLooksThroughTheListTheTranscriptShows)
{
    open();
    show(config());
    waitForTranscript();
    // The deletion makes the comparison differ from the current text. Without a change the two
    // lists could be equal and the test could not tell which one is searched.
    ASSERT_TRUE(runTask(view->delegate()->deleteAtIndices({3, 3}, std::nullopt)));
    waitIdle();
    view->toggleViewChanges();
    const auto texts = [](const QList<ui::TranscriptSegment> &segments) {
        QStringList out;
        for (const auto &s : segments)
            out << s.text;
        return out;
    };
    const QStringList current = texts(runTask(view->delegate()->getSpeakerSegments()));
    // Turning the mode on loads the comparison in the background, so the viewer may show the old
    // paragraphs for a while. The wait ends only when it shows something other than the current
    // text.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto *viewer = view->transcriptViewer();
            return !viewer->isLoading() && texts(viewer->renderedSegments()) != current;
        },
        5000));
    // Counting and highlighting use one list: the comparison on screen, not
    // the session's current paragraphs.
    EXPECT_EQ(texts(runTask(view->searchSegments())), texts(view->transcriptViewer()->renderedSegments()));
    EXPECT_NE(texts(runTask(view->searchSegments())), current);
}

TEST_F(EditorViewSessionTest, AClickThatStaysWithinEightPixelsGivesTheEditorTheKeys)
{
    open();
    show(config());
    waitForTranscript();
    QWindow *handle = window->windowHandle();
    // A spot 20 pixels in from the right edge of the transport area and 10 below its top, which
    // leaves room for the pointer to move 9 pixels to the right.
    const QPoint inTransport = view->transportArea()->mapTo(window.get(), QPoint(view->transportArea()->width() - 20, 10));
    struct Case {
        int dx;
        bool focuses;
    };
    // Eight pixels still count as a click and nine do not. The nine-pixel case comes first, and
    // both cases begin with the focus in the search field, so the focus can reach the region only
    // through the press under test.
    for (const Case c : {Case{9, false}, Case{8, true}}) {
        view->transcriptSearch()->open();
        view->searchField()->input()->setFocus(Qt::OtherFocusReason);
        settle();
        // Press and release are sent separately because a mouseClick would do both at one point.
        QTest::mousePress(handle, Qt::LeftButton, {}, inTransport);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, inTransport + QPoint(c.dx, 0));
        settle();
        EXPECT_EQ(QApplication::focusWidget() == view->region(), c.focuses) << c.dx;
    }

    // A click on the transcript's empty space clears the selection.
    auto *viewer = view->transcriptViewer();
    ui::SelectionMap first;
    first.insert(0, {ui::TextRange{0, 5}});
    viewer->selectionController().selectAll(first, first.first().front(), 0);
    // Halfway across and 12 pixels above the viewer's lower edge. The check that follows stops the
    // test if the widget there is a paragraph item.
    const QPoint empty = viewer->mapTo(window.get(), QPoint(viewer->width() / 2, viewer->height() - 12));
    ASSERT_EQ(qobject_cast<ui::TranscriptParagraphItem *>(window->childAt(empty)), nullptr);
    QTest::mouseClick(handle, Qt::LeftButton, {}, empty);
    settle();
    EXPECT_TRUE(viewer->selectionController().currentSelections().isEmpty());
}

// Pictures of the editor with the recording open, light and dark, for a
// look by eye: written when CORVANE_SCREENSHOT_DIR names a folder.
TEST_F(EditorViewSessionTest, Screenshots)
{
    const QString dir = qEnvironmentVariable("CORVANE_SCREENSHOT_DIR");
    // The skip comes before open(), so an ordinary run does not spend time on loading a recording.
    if (dir.isEmpty())
        GTEST_SKIP() << "set CORVANE_SCREENSHOT_DIR to write the pictures";
    open();
    ui::EditorView c = config();
    // An empty panel 320 pixels wide stands in the side panel's place, so the transcript in the
    // pictures has the width that is left beside it.
    c.sidePanelBuilder = [](QWidget *parent, const ui::EditorViewData &) {
        auto *panel = new QWidget(parent);
        panel->setFixedWidth(320);
        return panel;
    };
    show(c);
    waitForTranscript();
    auto *viewer = view->transcriptViewer();
    const auto &first = viewer->renderedSegments().front();
    const auto offsets = ui::computeTranscriptCharOffsets(first.words);
    ui::SelectionMap two;
    two.insert(0, {ui::TextRange{offsets[1].first, offsets[3].second}});
    viewer->selectionController().selectAll(two, two.first().front(), 0);
    for (const auto &[name, brightness] :
         {std::pair{"editor_light.png", ui::Brightness::light}, std::pair{"editor_dark.png", ui::Brightness::dark}}) {
        theme->setBrightness(brightness);
        settle(10);
        // Fake time stands still unless it is advanced, so half a second is played for whatever
        // the theme change has timed by it.
        m_timers.advance(std::chrono::milliseconds(500));
        settle(10);
        EXPECT_TRUE(window->grab().save(QDir(dir).filePath(QString::fromLatin1(name))));
    }
}

// The played word of the transcript: the state index the viewer's
// paragraphs mark as playing, if any paragraph shows it.
std::optional<qint64> playedWordOf(ui::EditorTranscriptViewer *viewer)
{
    for (auto *text : viewer->findChildren<ui::WordHighlightedText *>()) {
        const auto &c = text->config();
        // A paragraph may be given the active index without holding that word. The index counts
        // only if it is also found among the words this paragraph shows.
        if (c.activeStateIndex && ui::activeShownWordIndex(c.passed.words, c.activeStateIndex))
            return c.activeStateIndex;
    }
    return std::nullopt;
}

TEST_F(EditorViewSessionTest, PlaysTheRecordingForFiveSecondsWithThePlayedWordFollowing)
{
    open();
    // The engine's editing model with the same recording, its transport on
    // the fake clock.
    engine::model::ModelOptions options;
    // The model expects seconds while the test's clock counts milliseconds: 1500 ms becomes 1.5.
    options.steadyClock = [this] { return m_clock.steadyMs() / 1000.0; };
    engine::model::EditorModel model(options);
    engine::model::ImportRequest request;
    request.audioPath = path("speech.wav").toStdString();
    request.transcriptPath = path("speech.json").toStdString();
    // The model gets a directory of its own below the project's, so that it and the open session
    // do not write to the same place.
    request.projectDir = (projectDir() + "/model").toStdString();
    model.importRecording(request);

    ui::EditorView c = config();
    // The handle from config() is wrapped and then replaced by the wrapper, so queries that are
    // not about playback still reach the session.
    c.editorHandle = std::make_shared<FakeClockPlaybackHandle>(model, c.editorHandle);
    // As the page does: reports go on to the session, which the transcript follows.
    c.onPositionChanged = [this](const ui::PositionReport &r) {
        positions << r.seconds;
        // This link is what moves the highlighted word. The transcript follows the session's
        // playback state, so without it the transport would play while no word changed.
        m_session->playback().updatePosition(r.seconds, r.stateIndex ? std::optional<int>(int(*r.stateIndex)) : std::nullopt,
                                             r.isSeek);
    };
    c.onPlayingChanged = [this](bool playing) { m_session->playback().updatePlayingState(playing); };
    auto level = std::make_unique<RealNotifier>(80.0);
    // The configuration holds a bare pointer, so level must live as long as the view does. The
    // test deletes the view at its end, before the local goes away.
    c.outputLevelNotifier = level.get();
    c.topics = {ui::EditorTopic{0, QStringLiteral("Welcome"), {}, 0, std::nullopt},
                ui::EditorTopic{6000, QStringLiteral("The rest"), {}, 1, std::nullopt}};
    show(c);
    waitForTranscript();
    ui::VeskAudioPlayer *player = view->transport();
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->isInitialized(); }, 5000));
    EXPECT_DOUBLE_EQ(player->duration(), model.getTotalDuration());

    focusRegion();
    key(Qt::Key_Space);
    ASSERT_TRUE(view->reportedPlaying());
    ASSERT_TRUE(player->positionPolling());

    // Five seconds in 100 ms frames: the playhead and the played word move
    // on together and never go back.
    const auto all = words();
    QList<qint64> played;
    double last = 0;
    // Fifty frames of 100 ms make the five seconds. Small steps show each word change on its way,
    // where one large step would jump over words.
    for (int frame = 1; frame <= 50; ++frame) {
        m_timers.advance(std::chrono::milliseconds(100));
        settle(2);
        ASSERT_GE(player->position(), last) << frame;
        last = player->position();
        const std::optional<qint64> word = playedWordOf(view->transcriptViewer());
        // The highlighted word is read from the screen and the expected one from the model at the
        // same position, so the two are found independently of each other.
        const std::optional<uint64_t> engineWord = model.getUnitIndexAtPosition(last);
        // A pause between words marks none; a spoken word is marked.
        ASSERT_TRUE(engineWord) << frame;
        // During a silence no paragraph may mark a word. The frame is then skipped, so a silence
        // adds nothing to the list of played words.
        if (all[size_t(*engineWord)].isSilence) {
            EXPECT_EQ(word, std::nullopt) << frame;
            continue;
        }
        ASSERT_EQ(word, std::optional<qint64>(qint64(*engineWord))) << frame;
        // A word usually lasts several frames and is noted only when it changes. Each new index
        // must be higher than the last, so a jump back is caught at the frame where it happens.
        if (played.isEmpty() || played.last() != *word) {
            if (!played.isEmpty()) {
                EXPECT_GT(*word, played.last()) << frame;
            }
            played << *word;
        }
    }
    // The tolerance is one frame of 0.1 s plus a millisecond, since the reported position can lag
    // the clock by up to one polling step.
    EXPECT_NEAR(player->position(), 5.0, 0.101);
    EXPECT_NEAR(view->reportedPosition(), 5.0, 0.101);
    // The words of the first five seconds, each in turn.
    QList<qint64> spoken;
    // The expected list is built from the timings alone: spoken units that start before the
    // playhead, silences left out. Equality with played means that no word was skipped.
    for (size_t i = 0; i < all.size(); ++i)
        if (!all[i].isSilence && startOf(qint64(i)) < player->position())
            spoken << qint64(i);
    EXPECT_EQ(played, spoken);
    // Guards against a recording with so few words at its start that the comparison above would
    // prove little.
    EXPECT_GE(played.size(), 5);
    EXPECT_EQ(player->timeCounter()->text(), ui::TimeFormatUtils::formatAudioTime(player->position()) +
                                                 QStringLiteral(" / ") +
                                                 ui::TimeFormatUtils::formatAudioTime(player->duration()));

    // Pictures of the editor while it plays, light and dark.
    QDir().mkpath(QStringLiteral(CORVANE_GALLERY_DIR));
    for (const auto &[name, brightness] : {std::pair{"editor_playing_light.png", ui::Brightness::light},
                                           std::pair{"editor_playing_dark.png", ui::Brightness::dark}}) {
        // Fake time is not advanced between the pictures, so both show the same moment of playback
        // in the two themes.
        theme->setBrightness(brightness);
        settle(10);
        EXPECT_TRUE(window->grab().save(QDir(QStringLiteral(CORVANE_GALLERY_DIR)).filePath(QString::fromLatin1(name))));
    }

    key(Qt::Key_Space);
    EXPECT_FALSE(view->reportedPlaying());
    // The second value is the paused flag, so Space has paused the transport and not merely ended
    // playback.
    EXPECT_TRUE(std::get<1>(model.getPlaybackState()));
    // The view goes before the model its handle reads.
    delete view;
    view = nullptr;
}

TEST_F(EditorViewSessionTest, TheTopBarAndTheSearchAreWiredToTheSession)
{
    open();
    show(config());
    waitForTranscript();
    ui::EditorTopBar *bar = view->editorTopBar();
    ASSERT_NE(bar, nullptr);
    // Compares pointers: the bar must hold the very indicator the view owns, not one of its own.
    EXPECT_EQ(bar->config().syncIndicator.data(), view->syncIndicator());
    EXPECT_EQ(bar->compositionSelector()->chip()->label(), "Original");
    EXPECT_EQ(bar->config().title, "Episode 12");

    // Searching a word of the transcript finds it in the session's paragraphs.
    QString word;
    // Takes the first word of at least three characters after trimming. The isEmpty() test keeps
    // later words from replacing it.
    for (const auto &w : words())
        if (word.isEmpty() && QString::fromStdString(w.text).trimmed().size() >= 3)
            word = QString::fromStdString(w.text).trimmed();
    ASSERT_FALSE(word.isEmpty());
    view->transcriptSearch()->open();
    ASSERT_NE(view->searchField(), nullptr);
    view->searchField()->input()->setText(word);
    ASSERT_TRUE(waitUntil([&] { return !view->transcriptSearch()->matches().isEmpty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(view->searchQuery(), word);
    // The first match becomes active as soon as there are results, without a step to the next one.
    EXPECT_EQ(view->activeSearchMatch(), 0);
}

} // namespace
} // namespace corvane::testing
