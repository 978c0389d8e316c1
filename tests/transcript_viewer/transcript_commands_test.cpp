// The viewer's silence, music and take commands, and the menu of a selection
// across paragraphs.

#include "ui_test_util.h"

#include "fake_viewer_delegate.h"

#include "editor_ui/runtime/toast_presenter.h"
#include "editor_ui/selection/cross_segment_context_menu.h"
#include "editor_ui/selection/paragraph_text_view.h"
#include "editor_ui/selection/word_selectable_text.h"
#include "editor_ui/transcript/transcript_utils.h"
#include "editor_ui/transcript/transcript_viewer.h"
#include "editor_ui/transcript/transcript_viewer_actions.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_toast.h"

#include "fake_clock.h"
#include "run_task.h"

#include <QCoroSignal>
#include <QDir>
#include <QTest>
#include <QTimer>

using namespace corvane::ui;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using corvane::testing::processEventsUntil;

namespace {

// Word w of paragraph `index` gets state index index * 10 + w, so "seven" in paragraph 1 is 11 and
// "eight" is 12, the numbers the tests expect. A paragraph must hold from one to ten words: an
// eleventh would take the first state index of the next paragraph.
TranscriptSegment commandParagraph(int index, const QStringList &texts)
{
    TranscriptSegment s;
    s.index = index;
    s.startMs = index * 10'000;
    s.speakerId = QStringLiteral("s1");
    for (int w = 0; w < texts.size(); ++w) {
        TranscriptWord word;
        word.text = texts[w];
        word.stateIndex = index * 10 + w;
        // Words start 300 ms apart and last 250 ms, which leaves a gap of 50 ms between
        // neighbours.
        word.startMs = s.startMs + w * 300;
        word.endMs = word.startMs + 250;
        // One above the state index, so the two numbers of a word differ and the first unit id is
        // 1, not 0.
        word.unitId = UnitId(index * 10 + w + 1);
        s.words.append(word);
    }
    s.text = QStringList(texts).join(QLatin1Char(' '));
    // Reads the last word, so `texts` must not be empty.
    s.endMs = s.words.last().endMs;
    return s;
}

// Holds a shown viewer of two paragraphs and the toast presenter that serves it. Tests call the
// viewer's actions or its paragraphs' handlers directly, then read the outcome from the lists the
// delegate records and from the toasts.
class CommandsTest : public UiTest {
public:
    void SetUp() override
    {
        UiTest::SetUp();
        ensureSystemUiFont();
        BrandThemePalette::activate(BrandThemePalette::blue());
        VeskToast::resetForTesting();
        // p0: "one two three four five", the second word pending deletion;
        // p1: "six seven eight nine" with music on "seven eight".
        QList<TranscriptSegment> segments{commandParagraph(0, {"one", "two", "three", "four", "five"}),
                                          commandParagraph(1, {"six", "seven", "eight", "nine"})};
        segments[0].words[1].isPendingDelete = true;
        segments[1].words[1].hasMusic = true;
        segments[1].words[2].hasMusic = true;
        delegate.segments = segments;
        viewer = std::make_unique<EditorTranscriptViewer>(delegate, TranscriptViewerConfig{}, EditorStrings{},
                                                          nullptr, nullptr, KitTime{clock, timers});
        viewer->resize(900, 600);
        // Shares the viewer's fake clock and timers, which no test of this fixture moves forward,
        // so time on that clock stands still while a test looks at the toasts.
        presenter = std::make_unique<ToastPresenter>(viewer.get(), ToastPresenterConfig{}, KitTime{clock, timers});
        presenter->makeCurrent();
        viewer->show();
        viewer->setEditorReady(true);
        // Waits for the second paragraph's selectable text too, because the tests reach paragraphs
        // through the selection controller. When this assertion fails, the test body is skipped
        // but TearDown still runs.
        ASSERT_TRUE(processEventsUntil([&] { return viewer->isFullyRendered() && viewer->selectionController().segment(1); },
                                       std::chrono::milliseconds(5000)));
    }
    void TearDown() override
    {
        // The presenter was built with a pointer to the viewer, so it goes first, while the viewer
        // still exists.
        presenter.reset();
        viewer.reset();
        VeskToast::resetForTesting();
        UiTest::TearDown();
    }
    // The characters from the start of word `first` to the end of word `last`, both included. The
    // offsets come from the words the viewer has rendered, so the positions count the word pending
    // deletion: range(0, 2, 4) spans "three four five".
    TextRange range(int s, int first, int last) const
    {
        const auto offsets = computeTranscriptCharOffsets(viewer->renderedSegments()[s].words);
        return {offsets[first].first, offsets[last].second};
    }
    // Makes the map the current selection and passes its first range and first paragraph along
    // with it. The map needs at least one paragraph with at least one range, as both are read
    // unchecked.
    void select(const SelectionMap &map)
    {
        viewer->selectionController().selectAll(map, map.first().front(), map.firstKey());
    }
    // One "title | message" line for each toast shown, with an empty title where there is none.
    // Items whose view is not a toast view are left out.
    QStringList toasts() const
    {
        QStringList out;
        for (const auto &item : presenter->items())
            if (auto *view = qobject_cast<VeskToastView *>(presenter->viewOf(item)))
                out << view->config().title.value_or(QString()) + " | " + view->config().message;
        return out;
    }
    // The centre of a word in global coordinates, the form the music command takes its point in.
    // The word must be laid out, since its rectangle is used without a check.
    QPointF wordAt(int p, int w) const
    {
        WordSelectableText *paragraph = viewer->selectionController().segment(p);
        const TextRange r = range(p, w, w);
        return paragraph->textView().mapToGlobal(paragraph->textView().wordRenderedRect(r)->center());
    }

    // The order of these members matters: the timers refer to the clock, and the viewer is given
    // the delegate, the clock and the timers. Members are destroyed in reverse, so what the viewer
    // refers to outlives it.
    FakeClock clock;
    FakeTimerFactory timers{clock};
    FakeViewerDelegate delegate;
    std::unique_ptr<EditorTranscriptViewer> viewer;
    std::unique_ptr<ToastPresenter> presenter;
};

// Title and message are joined just as toasts() joins them, so that counting this string in its
// result finds the toast.
const QString kMusicToast = QStringLiteral(
    "Background music in selection | Right-click the music to Separate music & speech, then try again.");

} // namespace

TEST_F(CommandsTest, InsertSilenceCommandAndMenuShareTheMusicGate)
{
    using Inserts = std::vector<std::pair<qint64, int>>;
    // A row gives the selection and the playhead, and expects the command's answer, the inserts as
    // pairs of state index and milliseconds, and whether the music toast appeared. A menu row must
    // have a selection, because the loop reads its first range.
    struct Row {
        const char *what;
        std::optional<SelectionMap> selection; // none: nothing selected
        std::optional<qint64> playhead;
        bool viaMenu;
        bool done;
        Inserts inserts;
        bool musicToast;
    };
    // State 3 is "four" and 11 is "seven", which has music. Characters 0 to 13 are "one two
    // three", whose last word is state 2, and that wins over the playhead at 3. Characters 0 to 9
    // of paragraph 1 are "six seven": they take half of the music run "seven eight" and so are
    // refused.
    const Row rows[] = {
        {"playhead on a normal word: 500 ms after it", std::nullopt, 3, false, true, {{3, 500}}, false},
        {"playhead on a music word: refused", std::nullopt, 11, false, false, {}, true},
        {"no selection and no playhead", std::nullopt, std::nullopt, false, false, {}, false},
        {"three words: after the last, deleted words ignored", SelectionMap{{0, {TextRange{0, 13}}}}, 3, false, true,
         {{2, 500}}, false},
        {"selection cutting into music: refused", SelectionMap{{1, {TextRange{0, 9}}}}, std::nullopt, false, false,
         {}, true},
        {"menu over words: after the last", SelectionMap{{0, {TextRange{0, 13}}}}, std::nullopt, true, true,
         {{2, 500}}, false},
        {"menu cutting into music: refused as the command is", SelectionMap{{1, {TextRange{0, 9}}}}, std::nullopt,
         true, false, {}, true},
    };
    // The loop clears the inserts, the toasts and the context menu but has no step that clears the
    // selection. Rows that need nothing selected therefore stand before the first row that
    // selects.
    for (const Row &row : rows) {
        delegate.silenceInserts.clear();
        VeskToast::resetForTesting();
        viewer->selectionController().hideContextMenu();
        delegate.activeStateIndex = row.playhead;
        // Taken before the command, because the check below looks for growth: a count above this
        // one means that this row raised the toast.
        const qsizetype musicToasts = toasts().count(kMusicToast);
        bool done = false;
        if (row.viaMenu) {
            // The menu passes its paragraph and range itself, so nothing is selected here; the
            // shortcut in the other branch works from the current selection or the playhead.
            done = viewer->actions().handleInsertSilence(row.selection->firstKey(), row.selection->first().front());
        } else {
            if (row.selection)
                select(*row.selection);
            done = viewer->actions().handleInsertSilenceShortcut();
        }
        // Lets pending events run, so that work the command left to the event loop is done before
        // the checks.
        QTest::qWait(0);
        EXPECT_EQ(done, row.done) << row.what;
        EXPECT_EQ(delegate.silenceInserts, row.inserts) << row.what;
        EXPECT_EQ(toasts().count(kMusicToast) > musicToasts, row.musicToast) << row.what;
    }

    // Editing not allowed: the command does nothing.
    TranscriptViewerConfig config = viewer->config();
    config.editingAllowed = false;
    viewer->setConfig(config);
    delegate.activeStateIndex = 3;
    delegate.silenceInserts.clear();
    EXPECT_FALSE(viewer->actions().handleInsertSilenceShortcut());
    EXPECT_TRUE(delegate.silenceInserts.empty());
}

// The answer is a pair of first and last state index. Both points in paragraph 1 lead to the same
// pair, since that paragraph is a single block of text.
TEST_F(CommandsTest, SeparatingMusicTakesTheBlockAtThePointOrNothingWithoutAParagraph)
{
    // Over "eight": the paragraph's one block, its music words only.
    viewer->actions().separateMusicInParagraph(1, wordAt(1, 2));
    ASSERT_TRUE(processEventsUntil([&] { return delegate.musicSeparations.size() == 1; }, std::chrono::milliseconds(2000)));
    // States 11 and 12 are "seven" and "eight"; "six" at 10 and "nine" at 13 have no music and
    // stay out of the range.
    EXPECT_EQ(delegate.musicSeparations[0], (std::pair<qint64, qint64>{11, 12}));
    // Away from any word: the whole paragraph.
    viewer->actions().separateMusicInParagraph(1, QPointF(-500, -500));
    ASSERT_TRUE(processEventsUntil([&] { return delegate.musicSeparations.size() == 2; }, std::chrono::milliseconds(2000)));
    EXPECT_EQ(delegate.musicSeparations[1], (std::pair<qint64, qint64>{11, 12}));
    // No paragraph, or one without music: nothing.
    viewer->actions().separateMusicInParagraph(std::nullopt, wordAt(1, 2));
    viewer->actions().separateMusicInParagraph(0, wordAt(0, 0));
    // Gives a separation started by mistake the chance to arrive; without this pass the unchanged
    // count would prove little.
    QTest::qWait(0);
    EXPECT_EQ(delegate.musicSeparations.size(), 2u);
}

// Runs one regeneration for each kind of ending. Success and a cancellation are silent, being
// offline has a message of its own, and another failure gets the general one; the last two are
// also reported to onEngineError.
TEST_F(CommandsTest, RegenerateFailuresTable)
{
    struct Row {
        std::optional<QString> failure;
        QStringList toasts;
        int reported;
    };
    const Row rows[] = {
        {std::nullopt, {}, 0},
        {QStringLiteral("TTS_CANCELLED by the user"), {}, 0},
        {QStringLiteral("TTS_OFFLINE"),
         {QStringLiteral("You're offline | Voice correction needs an internet connection. Reconnect and try again.")}, 1},
        {QStringLiteral("engine busy"),
         {QStringLiteral("Could not regenerate audio | The new take was not produced. The previous one is unchanged")},
         1},
    };
    for (const Row &row : rows) {
        VeskToast::resetForTesting();
        int reported = 0;
        TranscriptViewerConfig config = viewer->config();
        // The handler counts into this row's own variable, which is why the config is set again in
        // each pass.
        config.onEngineError = [&](QString operation, QString) {
            EXPECT_EQ(operation, QStringLiteral("regenerateTtsPreview"));
            ++reported;
        };
        viewer->setConfig(config);
        delegate.regenerateFailure = row.failure;
        const QStringList before = toasts();
        viewer->actions().regenerateTtsPreview(GroupId(5));
        QTest::qWait(0);
        // Takes the earlier toasts away one for one, so a repeat of an older message still counts
        // as added: with one such toast before and two after, one remains.
        QStringList added = toasts();
        for (const QString &old : before)
            added.removeOne(old);
        EXPECT_EQ(added, row.toasts) << row.failure.value_or("none").toStdString();
        EXPECT_EQ(reported, row.reported) << row.failure.value_or("none").toStdString();
    }
}

// The view numbers takes from one and the session from zero, so choosing take 2 of group 9 must
// reach the delegate as take 1 of that group.
TEST_F(CommandsTest, TakesCountFromOneInTheViewAndFromZeroInTheSession)
{
    // The handlers are taken from the paragraph's own config, so the wiring made by the viewer is
    // under test along with the action behind it.
    const WordSelectableTextConfig &config = viewer->selectionController().segment(0)->config();
    TextEdit withGroup;
    withGroup.groupIds = QList<quint64>{9};
    config.onPreviewSelected(withGroup, 2);
    EXPECT_EQ(delegate.takesSelected, (std::vector<std::pair<GroupId, int>>{{9, 1}}));
    // Without a group nothing is chosen, and a play resolves at once with nothing.
    config.onPreviewSelected(TextEdit{}, 1);
    EXPECT_EQ(delegate.takesSelected.size(), 1u);
    bool resolved = false;
    // A coroutine started on the spot. The closure holding its captures is a temporary of this
    // statement, so the body has to finish before the statement ends; no event loop runs before
    // the check below, which is what shows that the play resolved at once.
    [&]() -> QCoro::Task<void> {
        const std::optional<PlayedSpan> span = co_await config.onPlayPreviewVariant(TextEdit{}, 1);
        EXPECT_FALSE(span.has_value());
        resolved = true;
    }();
    EXPECT_TRUE(resolved);
}

// Builds the menu's items straight from a request, with no viewer. The first two rows differ in
// their text alone, so the limit of three words for Correct is counted from the text and not from
// the ranges. A selection over two paragraphs disables Correct as well, and there a tooltip gives
// the reason.
TEST(CrossSegmentMenuItems, ItemsAndTheirGatingTable)
{
    struct Row {
        const char *what;
        SelectionMap selections;
        QString text;
        // In order: units copied in the editor, text on the system clipboard, editing gated, and
        // whether the selection holds edits, which adds Discard.
        bool copied, clipboard, gated, withEdits;
        QStringList labels;
        bool correctEnabled;
        std::optional<QString> correctTooltip;
    };
    const TextRange r{0, 5};
    const Row rows[] = {
        {"three words in one paragraph", {{0, {r}}}, "a b c", false, false, false, false,
         {"Reset", "Copy", "Correct", "Delete"}, true, std::nullopt},
        {"four words in one paragraph", {{0, {r}}}, "a b c d", false, false, false, false,
         {"Reset", "Copy", "Correct", "Delete"}, false, std::nullopt},
        {"two paragraphs", {{0, {r}}, {1, {r}}}, "a b", true, true, false, false,
         {"Reset", "Copy", "Paste", "Correct", "Delete"}, false, "Select within a single segment to correct"},
        {"clipboard text only: paste as speech", {{0, {r}}}, "a", false, true, false, true,
         {"Reset", "Copy", "Paste", "Correct", "Delete", "Discard"}, true, std::nullopt},
        {"gated: no reset, no paste", {{0, {r}}}, "a", true, true, true, true,
         {"Copy", "Correct", "Delete", "Discard"}, true, std::nullopt},
    };
    for (const Row &row : rows) {
        CrossSegmentMenuRequest request;
        request.selections = row.selections;
        request.text = row.text;
        request.hasCopiedUnits = row.copied;
        request.hasOsClipboardText = row.clipboard;
        request.editingGated = row.gated;
        request.menuStrings = TranscriptMenuStrings::defaults();
        // One empty edit is enough for Discard to appear.
        if (row.withEdits)
            request.edits << TextEdit{};
        CrossSegmentMenuActions actions;
        if (!row.gated) { // the viewer gives no reset and no paste in View changes
            actions.onResetSelection = [] {};
            actions.onPasteAfter = [] {};
            actions.onPasteInpaintAfter = [] {};
        }
        const std::vector<PopoverToolbarItem> items = CrossSegmentContextMenu::buildItems(request, actions, [] {});
        QStringList labels;
        for (const PopoverToolbarItem &item : items) {
            labels << item.label.value_or(QString());
            if (item.label == QStringLiteral("Correct")) {
                EXPECT_EQ(item.enabled, row.correctEnabled) << row.what;
                EXPECT_EQ(item.tooltip, row.correctTooltip) << row.what;
            }
            if (item.label == QStringLiteral("Paste")) {
                // Paste has a tooltip when it can draw on clipboard text alone. In the
                // two-paragraph row both sources are present, the copied units win, and there is
                // no tooltip.
                EXPECT_EQ(item.tooltip.has_value(), !row.copied) << row.what;
            }
        }
        EXPECT_EQ(labels, row.labels) << row.what;
    }
}

// Replaces the controller's delete and correct handlers with recording ones and presses the real
// buttons. The delete part goes through a refused and an accepted answer, and the correct part
// then opens the menu again on a new selection.
TEST_F(CommandsTest, CrossMenuDeleteIsSingleFlightAndCorrectRegeneratesTheWordsOwnText)
{
    MultiSegmentSelectionController &c = viewer->selectionController();
    CrossSegmentContextMenu &menu = viewer->crossSegmentMenu();
    // A timer on real time that stays unstarted at first. The delete handler waits for its
    // timeout, so the delete remains pending until the test starts the gate.
    const std::unique_ptr<corvane::Timer> gate = corvane::TimerFactory::system().createTimer();
    int deletes = 0;
    bool answer = false;
    // `answer` is read after the wait, so the value it has when the gate fires decides the result.
    c.onDeleteSelections = [&](SelectionMap) -> QCoro::Task<bool> {
        ++deletes;
        co_await qCoro(gate.get(), &corvane::Timer::timeout);
        co_return answer;
    };
    // Covers "three four five" of the first paragraph and "six" of the second; "six" carries no
    // music.
    const SelectionMap across{{0, {range(0, 2, 4)}}, {1, {range(1, 0, 0)}}};
    select(across);
    ASSERT_TRUE(c.showToolbarForCurrentSelection());
    ASSERT_TRUE(menu.isOpen());
    // Finds the button anew at each use, so no pointer is kept from one opening of the menu to the
    // next.
    const auto button = [&](const char *name) { return menu.toolbar()->findChild<VeskButton *>(name); };
    ASSERT_TRUE(button("cross_menu_delete"));
    // Saving an image does not create folders, so the folder has to exist first.
    QDir().mkpath(QStringLiteral(CORVANE_GRAB_DIR));
    QTest::qWait(20); // the toolbar is measured and placed after its first frame
    ASSERT_TRUE(viewer->window()->grab().save(QStringLiteral(CORVANE_GRAB_DIR "/cross_menu_light.png")));

    // Two quick clicks send one delete; a false answer leaves the menu open.
    button("cross_menu_delete")->accessiblePress();
    button("cross_menu_delete")->accessiblePress();
    EXPECT_EQ(deletes, 1);
    EXPECT_TRUE(menu.deletePending());
    // Lets the waiting delete go on. `answer` is still false, so the pending state ends but the
    // menu remains open for another try.
    gate->start(std::chrono::milliseconds(0), true);
    ASSERT_TRUE(processEventsUntil([&] { return !menu.deletePending(); }, std::chrono::milliseconds(2000)));
    EXPECT_TRUE(menu.isOpen());
    // Chosen again it runs, and a true answer closes the menu.
    answer = true;
    // Works again because the first delete is no longer pending. The handler waits on the same
    // gate, which has to be started once more below.
    button("cross_menu_delete")->accessiblePress();
    EXPECT_EQ(deletes, 2);
    gate->start(std::chrono::milliseconds(0), true);
    ASSERT_TRUE(processEventsUntil([&] { return !menu.isOpen(); }, std::chrono::milliseconds(2000)));

    // Correct within one paragraph holding two ranges: the first range with
    // its own words, audio regenerated, no correction field.
    std::vector<std::tuple<int, TextRange, QString, bool>> corrections;
    c.onCorrect = [&](int index, TextRange r, QString text, bool regenerate) {
        corrections.emplace_back(index, r, text, regenerate);
    };
    // The words "one" and "four", two separate ranges in one paragraph.
    const SelectionMap twoRanges{{0, {range(0, 0, 0), range(0, 3, 3)}}};
    select(twoRanges);
    ASSERT_TRUE(c.showToolbarForCurrentSelection());
    ASSERT_TRUE(menu.isOpen());
    button("cross_menu_correct")->accessiblePress();
    // A single correction for two ranges: "one" is sent with its own text and the regenerate flag,
    // and "four" is left alone.
    ASSERT_EQ(corrections.size(), 1u);
    EXPECT_EQ(std::get<0>(corrections[0]), 0);
    EXPECT_EQ(std::get<1>(corrections[0]), range(0, 0, 0));
    EXPECT_EQ(std::get<2>(corrections[0]), QStringLiteral("one"));
    EXPECT_TRUE(std::get<3>(corrections[0]));
    EXPECT_FALSE(viewer->correctingSegment().has_value());
    EXPECT_FALSE(menu.isOpen());
}
