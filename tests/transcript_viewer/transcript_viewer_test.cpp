/*
 * Runs whole transcript viewers against a fake session delegate, a fake clock and real Qt events,
 * and checks loading, rebuilding, selection, playback and edit handlers. A test typically fills
 * the delegate's segments, makes a viewer, marks the editor ready, which starts the first load,
 * and waits for the paragraphs it needs. Later changes are written to the delegate first and then
 * announced through one of its streams; dataChanged makes the viewer load again. Many expected
 * numbers rest on word w of paragraph p having state index p * 1000 + w, so 1002 is the third word
 * of the second paragraph.
 */
#include "ui_test_util.h"

#include "fake_viewer_delegate.h"

#include "editor_ui/editor/editor_viewer_commands.h"
#include "editor_ui/selection/in_editor_copy_marker.h"
#include "editor_ui/selection/paragraph_text_view.h"
#include "editor_ui/transcript/silence_chip.h"
#include "editor_ui/transcript/transcript_paragraph_item.h"
#include "editor_ui/transcript/transcript_viewer.h"
#include "editor_ui/transcript/transcript_viewer_actions.h"
#include "editor_ui/transcript/transcript_viewer_scrolling.h"

#include "fake_clock.h"
#include "run_task.h"

#include <QApplication>
#include <QClipboard>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <map>
#include <set>

using namespace corvane::ui;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using corvane::testing::processEventsUntil;

namespace {

// Paragraphs numbered from 0, with the same number of words in each. Tests pass small word counts
// where the text does not matter and keep twelve where the list has to be long enough to scroll.
QList<TranscriptSegment> paragraphs(int count, int words = 12)
{
    QList<TranscriptSegment> out;
    for (int i = 0; i < count; ++i)
        out.append(numberedParagraph(i, words));
    return out;
}

// Four paragraphs of five words with the third word of the second deleted,
// as the session reports such a delete: that paragraph's text without it and
// the later paragraphs' state indices one lower.
QList<TranscriptSegment> afterDeletingTheSecondParagraphsThirdWord()
{
    // Starts from the same paragraphs(4, 5) the tests load first, so that the deletion is the sole
    // difference. A test that begins with other paragraphs would see more of them change than it
    // expects.
    QList<TranscriptSegment> next = paragraphs(4, 5);
    next[1].words.removeAt(2);
    QStringList texts;
    for (const TranscriptWord &w : next[1].words)
        texts << w.text;
    // The text has to be joined again from the remaining words; with the old text the paragraph
    // would still show the deleted one.
    next[1].text = texts.join(QLatin1Char(' '));
    // The first word of paragraph 2 goes from state 2000 to 1999.
    for (int p = 2; p < 4; ++p)
        for (TranscriptWord &w : next[p].words)
            w.stateIndex -= 1;
    return next;
}

// Supplies the fake session, the fake time and a way to make viewers. The viewers are locals of
// the tests, so they are gone before the delegate and the clock they refer to.
class ViewerTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        ensureSystemUiFont();
        BrandThemePalette::activate(BrandThemePalette::blue());
        strings.errorPrefix = QStringLiteral("Error:");
        strings.unknownSpeakerLabel = QStringLiteral("Unknown");
    }
    // Shows a viewer of 900 by 600 but leaves the editor not ready, so a test can still set hooks,
    // a config or held loads before the first load begins.
    std::unique_ptr<EditorTranscriptViewer> makeViewer()
    {
        auto viewer = std::make_unique<EditorTranscriptViewer>(delegate, TranscriptViewerConfig{}, strings, nullptr,
                                                               nullptr, KitTime{clock, timers});
        viewer->resize(900, 600);
        // Connected before any load, so the first batch is recorded too. Every viewer made here
        // appends to the same list, so a test that compares counts clears it first.
        QObject::connect(viewer.get(), &EditorTranscriptViewer::renderedCountChanged,
                         [this](int n) { counts.push_back(n); });
        viewer->show();
        return viewer;
    }
    // Processes events for up to five seconds of real time and returns false if the condition has
    // not come true, which is why callers wrap it in an assertion. Fake timers do not move
    // meanwhile unless a test advances them.
    bool waitFor(const std::function<bool()> &done)
    {
        return processEventsUntil(done, std::chrono::milliseconds(5000));
    }

    FakeClock clock;
    FakeTimerFactory timers{clock};
    FakeViewerDelegate delegate;
    EditorStrings strings;
    std::vector<int> counts;
};

} // namespace

TEST_F(ViewerTest, ParagraphsAreHandedOverInBatchesAndAReloadShowsAll)
{
    struct Row {
        int paragraphs;
        std::vector<int> batches;
    };
    // The first batch holds up to 30 paragraphs and later ones add up to 50. With 200 the running
    // totals are 30, 80, 130 and 180, and the last batch brings the remaining 20; with 31 the
    // second batch is a single paragraph.
    const Row rows[] = {
        {30, {30}},
        {31, {30, 31}},
        {200, {30, 80, 130, 180, 200}},
    };
    for (const Row &row : rows) {
        delegate.segments = paragraphs(row.paragraphs, 4);
        counts.clear();
        auto viewer = makeViewer();
        viewer->setEditorReady(true);
        ASSERT_TRUE(waitFor([&] { return viewer->isFullyRendered(); })) << row.paragraphs;
        EXPECT_EQ(counts, row.batches) << row.paragraphs;
        EXPECT_EQ(viewer->list()->config().count, row.paragraphs);

        // Once complete, a reload hands everything over at once.
        counts.clear();
        // The first load was generation 1, so generation 2 together with a new count means that
        // the reload has been applied.
        delegate.dataChanged.add(std::nullopt);
        ASSERT_TRUE(waitFor([&] { return viewer->loadGeneration() == 2 && !counts.empty(); }));
        // One more pass of the event loop, so that a reload handed over in batches would show its
        // further counts here.
        QTest::qWait(0);
        EXPECT_EQ(counts, std::vector<int>{row.paragraphs}) << row.paragraphs;
    }
}

// Starts three loads that overlap and lets the newest finish first. Each load is given its outcome
// before it is asked for, and the gates are numbered in the order of the calls, so gate 2 belongs
// to load 3.
TEST_F(ViewerTest, OnlyTheNewestLoadAppliesAndItsFailureAloneShowsTheError)
{
    // Loads now wait at their gates until released, which lets the test choose the order in which
    // they end.
    delegate.holdLoads = true;
    delegate.segments = paragraphs(3);
    auto viewer = makeViewer();
    viewer->setEditorReady(true); // load 1: three paragraphs
    delegate.segments = paragraphs(5);
    delegate.failWith = QStringLiteral("engine gone");
    viewer->loadSegments(); // load 2 fails
    delegate.failWith.reset();
    viewer->loadSegments(); // load 3: five paragraphs
    ASSERT_EQ(delegate.gates.size(), 3u);

    delegate.release(2);
    ASSERT_TRUE(waitFor([&] { return viewer->renderedSegments().size() == 5; }));
    // The stale three paragraphs and the stale failure arrive after the newest result is already
    // shown, which is the case under test.
    delegate.release(0);
    delegate.release(1);
    // The checks below expect that nothing changes, so both stale loads must really have ended
    // first; the pass of events after it lets the viewer react to them.
    ASSERT_TRUE(waitFor([&] { return delegate.finished == 3; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(viewer->renderedSegments().size(), 5) << "a stale load changes nothing";
    EXPECT_FALSE(viewer->loadError()) << "nor does a stale failure";
    EXPECT_FALSE(viewer->retryButton()->isVisible());
}

// Goes from a failed load through Retry to the paragraphs, and then takes a second viewer through
// loading to the empty notice.
TEST_F(ViewerTest, ErrorRetryAndEmptyStates)
{
    delegate.failWith = QStringLiteral("engine gone");
    delegate.segments = paragraphs(2);
    auto viewer = makeViewer();
    viewer->setEditorReady(true);
    ASSERT_TRUE(waitFor([&] { return viewer->loadError().has_value(); }));
    EXPECT_TRUE(viewer->retryButton()->isVisible());
    bool shown = false;
    // The message is the errorPrefix set in SetUp, a space and the session's own error text. It
    // must be found on a label that is visible, not merely present.
    for (QLabel *label : viewer->findChildren<QLabel *>())
        shown = shown || (label->isVisible() && label->text() == QStringLiteral("Error: engine gone"));
    EXPECT_TRUE(shown);

    // The failure is lifted before the click, because Retry asks the same delegate again.
    delegate.failWith.reset();
    QTest::mouseClick(viewer->retryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return viewer->renderedSegments().size() == 2; }));
    EXPECT_FALSE(viewer->retryButton()->isVisible());
    EXPECT_TRUE(viewer->list()->isVisible());

    // Empty: blank while loading, then the notice.
    delegate.segments.clear();
    // Held so that the loading state lasts long enough to look at. The first viewer's loads passed
    // without a gate, so gate 0 is this viewer's load.
    delegate.holdLoads = true;
    auto empty = makeViewer();
    empty->setEditorReady(true);
    EXPECT_TRUE(empty->isLoading());
    // An empty list during a load may still fill, so the notice has to wait for the load to end.
    EXPECT_FALSE(empty->emptyLabel()->isVisible());
    delegate.release(0);
    ASSERT_TRUE(waitFor([&] { return !empty->isLoading(); }));
    EXPECT_TRUE(empty->emptyLabel()->isVisible());
    EXPECT_EQ(empty->emptyLabel()->text(), QStringLiteral("No transcript segments"));
}

// Heights of rows are measured once and kept. A paragraph with new text must be measured again,
// while its unchanged neighbour keeps its height.
TEST_F(ViewerTest, AChangedParagraphLosesItsMeasuredHeight)
{
    delegate.segments = paragraphs(3, 3);
    auto viewer = makeViewer();
    viewer->setEditorReady(true);
    ASSERT_TRUE(waitFor([&] { return viewer->renderedSegments().size() == 3; }));
    const int before = viewer->list()->rowRect(1).height();
    const int first = viewer->list()->rowRect(0).height();

    // Grows paragraph 1 from 3 words to 300, so a height kept from before could not pass the check
    // for more than three times the old one.
    delegate.segments[1] = numberedParagraph(1, 300, QStringLiteral("longer"));
    delegate.dataChanged.add(std::nullopt);
    ASSERT_TRUE(waitFor([&] { return viewer->renderedSegments()[1].words.size() == 300; }));
    TranscriptParagraphItem *item = viewer->item(1);
    ASSERT_NE(item, nullptr);
    EXPECT_GT(viewer->list()->rowRect(1).height(), before * 3);
    // Growth alone could come from an estimate; the row must have the exact height the item asks
    // for at its present width.
    EXPECT_EQ(viewer->list()->rowRect(1).height(), item->heightForWidth(item->width()));
    EXPECT_EQ(viewer->list()->rowRect(0).height(), first);
}

// A word deleted from paragraph 1: only that paragraph is laid out again,
// in its own widget; paragraph 3, which another speaker took, is built
// anew. The others keep their widget and layout and show the new state: the
// later words' new indices and times.
TEST_F(ViewerTest, AReloadBuildsAgainOnlyTheParagraphsThatChanged)
{
    delegate.segments = paragraphs(4, 5);
    auto viewer = makeViewer();
    viewer->setEditorReady(true);
    ASSERT_TRUE(waitFor([&] { return viewer->isFullyRendered() && viewer->item(3) != nullptr; }));
    // Guarded pointers turn null when a paragraph is destroyed, so a new widget that happens to
    // get the old address is not taken for the old one.
    std::vector<QPointer<TranscriptParagraphItem>> before;
    std::vector<int> layouts;
    for (int p = 0; p < 4; ++p) {
        before.emplace_back(viewer->item(p));
        // The count of layouts before the reload; a paragraph was laid out again if its count
        // differs afterwards.
        layouts.push_back(viewer->item(p)->selectableText()->textView().layoutCount());
    }

    QList<TranscriptSegment> next = afterDeletingTheSecondParagraphsThirdWord();
    // 75,000 ms is one minute and fifteen seconds. Paragraph 2 thus changes in its header and its
    // state indices but not in its text.
    next[2].startMs = 75'000; // the header's time moves to 01:15
    SpeakerContact ada;
    ada.id = QStringLiteral("c2");
    ada.displayName = QStringLiteral("Ada");
    // The contact is in place before the reload is announced, so the paragraph built for the new
    // speaker finds the name.
    delegate.contacts.insert(QStringLiteral("s2"), ada);
    next[3].speakerId = QStringLiteral("s2");
    delegate.segments = next;
    delegate.dataChanged.add(std::nullopt);
    ASSERT_TRUE(waitFor([&] { return viewer->renderedSegments()[1].words.size() == 4 && viewer->item(1); }));

    struct Row {
        int paragraph;
        bool kept;
        bool laidOutAgain;
    };
    // Paragraph 1 keeps its widget but gets a new layout, paragraph 2 keeps both, and paragraph 3
    // loses its widget to the change of speaker.
    for (const Row row : {Row{0, true, false}, Row{1, true, true}, Row{2, true, false}, Row{3, false, true}}) {
        TranscriptParagraphItem *item = viewer->item(row.paragraph);
        // A missing item must stop the test here: a null item would equal a guarded pointer that
        // has become null and would pass as kept.
        ASSERT_NE(item, nullptr) << row.paragraph;
        EXPECT_EQ(before[size_t(row.paragraph)] == item, row.kept) << row.paragraph;
        // A paragraph built anew counts its layouts from its own start, so comparing it with the
        // old count would mean nothing.
        if (row.kept) {
            EXPECT_EQ(item->selectableText()->textView().layoutCount() != layouts[size_t(row.paragraph)],
                      row.laidOutAgain)
                << row.paragraph;
        }
        EXPECT_EQ(item->selectableText()->segmentText(), next[row.paragraph].text) << row.paragraph;
    }
    const WordSelectableText *moved = viewer->item(2)->selectableText();
    ASSERT_EQ(moved->config().words.size(), 5);
    // Was 2000 before the deletion. The kept widget must hold the new index, or later edits
    // through it would name the wrong word.
    EXPECT_EQ(moved->config().words.first().stateIndex, 1999);
    QStringList labels;
    for (const QLabel *label : viewer->item(2)->findChildren<QLabel *>()) {
        labels << label->text();
        EXPECT_EQ(label->size().width(), label->sizeHint().width()) << "the time's box fits its new text";
    }
    EXPECT_TRUE(labels.contains(QStringLiteral("01:15"))) << labels.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(viewer->item(3)->speakerButton()->config().name, QStringLiteral("Ada"));
}

// A word deleted from paragraph 1: the frame after the reload paints that
// paragraph and none of the others, whose words only moved (new state
// indices and times) and which draw as they did. They still hold the new
// state, as a viewer built from scratch would.
TEST_F(ViewerTest, AReloadRepaintsOnlyTheParagraphsThatChanged)
{
    delegate.segments = paragraphs(4, 5);
    auto viewer = makeViewer();
    viewer->setEditorReady(true);
    ASSERT_TRUE(waitFor([&] { return viewer->isFullyRendered() && viewer->item(3) != nullptr; }));
    // Looks the view up at each call, so it gives the view shown at that moment, after a reload as
    // well as before.
    const auto textOf = [&](int p) -> const QObject * { return &viewer->item(p)->selectableText()->textView(); };
    // Counts the paint events of paragraph texts by object. Installed on the application it sees
    // the events of all widgets, and by returning false it lets them go on to their receivers.
    struct PaintLog : QObject {
        std::map<const QObject *, int> paints;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Paint && qobject_cast<ParagraphTextView *>(watched))
                ++paints[watched];
            return false;
        }
    } log;
    // The last paragraph must have been laid out and its first frame painted before counting
    // starts, or those first paints would be taken for the reload's.
    ASSERT_TRUE(waitFor([&] { return viewer->item(3)->selectableText()->textView().layoutCount() > 0; }));
    QCoreApplication::processEvents(); // the first frame is out
    qApp->installEventFilter(&log);
    // Paragraphs 0, 2 and 3, the ones the deletion leaves looking the same.
    std::vector<const QObject *> kept;
    for (int p : {0, 2, 3})
        kept.push_back(textOf(p));

    QList<TranscriptSegment> next = afterDeletingTheSecondParagraphsThirdWord();
    // Moves the later words 300 ms earlier as well, so the kept paragraphs receive new times along
    // with new indices and still have nothing new to draw.
    for (int p = 2; p < 4; ++p)
        for (TranscriptWord &w : next[p].words) {
            w.startMs -= 300;
            w.endMs -= 300;
        }
    delegate.segments = next;
    delegate.dataChanged.add(std::nullopt);
    // Waits for the changed paragraph's own paint, which shows that the frame after the reload has
    // come; zero paints of the others mean something only from then on.
    ASSERT_TRUE(waitFor([&] {
        return viewer->renderedSegments()[1].words.size() == 4 && viewer->item(1) && log.paints[textOf(1)] > 0;
    }));
    // One more pass, so that a late paint of another paragraph is still counted.
    QCoreApplication::processEvents();
    qApp->removeEventFilter(&log);

    for (size_t k = 0; k < kept.size(); ++k) {
        // Translates the position in `kept` back to a paragraph for the message: 0 stays 0, while
        // 1 and 2 stand for paragraphs 2 and 3.
        EXPECT_EQ(log.paints[kept[k]], 0) << "paragraph " << (k == 0 ? 0 : k + 1);
    }
    for (int p = 0; p < 4; ++p) {
        const QList<TranscriptWord> &shown = viewer->item(p)->selectableText()->config().words;
        // The sizes must agree before the loop below reads the expected words by the same
        // position.
        ASSERT_EQ(shown.size(), next[p].words.size()) << p;
        for (qsizetype w = 0; w < shown.size(); ++w)
            EXPECT_TRUE(shown[w].sameFields(next[p].words[w])) << p << " " << w;
        EXPECT_EQ(viewer->item(p)->selectableText()->segmentText(), next[p].text) << p;
    }
}

// Turns the third word of paragraph 0 into a silence and checks its chip, first as built and then
// after a reload that changes its length but not the paragraph's text.
TEST_F(ViewerTest, ASilenceShowsAsItsChipWithItsLength)
{
    delegate.segments = paragraphs(2, 4);
    TranscriptWord &silence = delegate.segments[0].words[2];
    silence.isSilence = true;
    silence.silenceDurationMs = 1500;
    auto viewer = makeViewer();
    viewer->setEditorReady(true);
    ASSERT_TRUE(waitFor([&] { return viewer->item(0) && viewer->item(1); }));
    // A separate wait, because the chip may come later than the paragraph item that holds it.
    ASSERT_TRUE(waitFor([&] { return !viewer->item(0)->findChildren<TranscriptSilenceMarker *>().isEmpty(); }));
    const auto chips = viewer->item(0)->findChildren<TranscriptSilenceMarker *>();
    ASSERT_EQ(chips.size(), 1);
    EXPECT_EQ(chips.first()->label(), QStringLiteral("1.5s"));
    EXPECT_TRUE(viewer->item(1)->findChildren<TranscriptSilenceMarker *>().isEmpty());

    // A reload that leaves the paragraph's text as it was (its words moved by
    // an edit ahead of them) keeps its chip and shows the length now reported.
    const QPointer<TranscriptSilenceMarker> chip = chips.first();
    // Moves the indices as a deletion ahead of the paragraph would, and leaves the text alone.
    for (TranscriptWord &w : delegate.segments[0].words)
        w.stateIndex -= 1;
    delegate.segments[0].words[2].silenceDurationMs = 2000;
    delegate.dataChanged.add(std::nullopt);
    ASSERT_TRUE(waitFor([&] { return viewer->renderedSegments()[0].words[2].silenceDurationMs == 2000; }));
    // The same chip object must survive and show the new length. The list compared below has that
    // chip as its one entry, so it was neither replaced nor doubled.
    ASSERT_FALSE(chip.isNull());
    EXPECT_EQ(chip->label(), formatSilenceSeconds(2000));
    EXPECT_EQ(viewer->item(0)->findChildren<TranscriptSilenceMarker *>(), QList<TranscriptSilenceMarker *>{chip.data()});
}

namespace {

// Two clicks on the word at `index` of a shown paragraph: the word's range.
TextRange doubleClickWord(WordSelectableText &text, int index)
{
    // `index` must be a valid position among the word boundaries, and the word must be laid out,
    // since its rectangle is used unchecked.
    const TextRange word = text.config().wordBoundaries[index];
    // The rectangle is in the coordinates of the text view, while the clicks go to the widget
    // around it, so the point is taken through global coordinates.
    const QPoint at =
        text.mapFromGlobal(text.textView().mapToGlobal(text.textView().wordRenderedRect(word)->center())).toPoint();
    QTest::mouseClick(&text, Qt::LeftButton, {}, at);
    QTest::mouseClick(&text, Qt::LeftButton, {}, at);
    return word;
}

} // namespace

// A word selected with a double click stays selected when the list builds
// its paragraphs anew over the same words: on the editor's settings given
// again (as each change of its state gives them), a larger text or a new
// width, and when only the marks drawn on the words change (a search typed,
// a breath marked, a correction elsewhere given up, the end of the undo
// highlight), and when the paragraph goes to another speaker with the same
// words. Delete and the menus read the selection from the paragraph shown:
// Delete takes that word.
TEST_F(ViewerTest, ASelectedWordStaysSelectedWhenTheParagraphsAreBuiltAnew)
{
    using namespace std::chrono_literals;
    // `before` prepares a state that has to exist ahead of the selection, and `rebuild` then makes
    // the list build its paragraphs anew. Both get the viewer, and both may use assertions, which
    // the loop checks for after each.
    struct Row {
        const char *what;
        // Before the word is selected.
        std::function<void(EditorTranscriptViewer &)> before;
        std::function<void(EditorTranscriptViewer &)> rebuild;
    };
    const auto nothing = [](EditorTranscriptViewer &) {};
    const Row rows[] = {
        {"the same settings again", nothing, [](EditorTranscriptViewer &v) { v.setConfig(v.config()); }},
        {"a larger text", nothing,
         [](EditorTranscriptViewer &v) {
             TranscriptViewerConfig c = v.config();
             // A larger text changes the size and place of the words but not their characters, so
             // the selected range stays valid as it is.
             c.textScale = 1.25;
             v.setConfig(c);
         }},
        {"a narrower column", nothing, [](EditorTranscriptViewer &v) { v.resize(700, v.height()); }},
        {"a column wider than the text's", nothing, [](EditorTranscriptViewer &v) { v.resize(1200, v.height()); }},
        {"a search typed that marks the selected word", nothing,
         [](EditorTranscriptViewer &v) { v.scrolling().setSearch(QStringLiteral("word2"), 1); }},
        {"a breath marked in the selected word's paragraph", nothing,
         [this](EditorTranscriptViewer &v) {
             // The annotation is tied to the first word of paragraph 1 by state index and unit id.
             // The selected word is the third, so the mark falls in its paragraph but not on it.
             TranscriptUnitAnnotation breath;
             const TranscriptWord &word = delegate.segments[1].words[0];
             breath.stateIndex = word.stateIndex;
             breath.unitId = *word.unitId;
             breath.key = QStringLiteral("breath-1");
             // The marker is created with the given parent, which then owns and deletes it.
             breath.markerBuilder = [](QWidget *parent) {
                 auto *dot = new QWidget(parent);
                 dot->setFixedSize(10, 10);
                 return dot;
             };
             v.scrolling().setAnnotations({breath}, std::nullopt);
         }},
        {"a correction of another paragraph given up",
         [this](EditorTranscriptViewer &v) {
             // The gate keeps the correction in progress, so paragraph 0 shows a processing range
             // while the word in paragraph 1 is being selected.
             delegate.replaceGate = Completion();
             delegate.replaceFailure = QStringLiteral("TTS_CANCELLED");
             const TextRange first = v.item(0)->selectableText()->config().wordBoundaries[0];
             v.actions().handleCorrect(0, first, QStringLiteral("fixed"), true);
             ASSERT_EQ(v.actions().processingRangeFor(0), first);
         },
         [this](EditorTranscriptViewer &v) {
             // Opening the gate ends the correction with the cancelled failure set above. The
             // processing range is gone by the next line, with no event loop in between.
             delegate.replaceGate->complete({});
             ASSERT_EQ(v.actions().processingRangeFor(0), std::nullopt);
         }},
        {"the end of the highlight of the word an undo brought back",
         [this](EditorTranscriptViewer &v) {
             // Two reloads: the first takes the word away, and the second brings it back marked as
             // an undo, which starts the highlight on paragraph 1. By the time the word is
             // selected the text is whole again.
             delegate.segments = afterDeletingTheSecondParagraphsThirdWord();
             delegate.dataChanged.add(std::nullopt);
             ASSERT_TRUE(waitFor([&] { return v.renderedSegments()[1].words.size() == 4 && v.item(1); }));
             delegate.segments = paragraphs(4, 5);
             delegate.dataChanged.add(UndoRedoEventType::undo);
             ASSERT_TRUE(waitFor([&] { return v.scrolling().changeHighlight().segmentIndex() == 1 && v.item(1); }));
         },
         [this](EditorTranscriptViewer &v) {
             // Moves the fake clock 950 ms in one step, enough for the highlight to end without
             // any real waiting.
             timers.advance(250ms + 700ms);
             ASSERT_EQ(v.scrolling().changeHighlight().segmentIndex(), std::nullopt);
         }},
        {"the selected word's paragraph given another speaker, then linked to a contact", nothing,
         [this](EditorTranscriptViewer &v) {
             // Two changes in a row: the reload gives the paragraph to s2, who has no contact yet,
             // and the link then gives s2 a name. The selection has to last through both.
             const QString speaker = QStringLiteral("s2");
             delegate.segments[1].speakerId = speaker;
             delegate.dataChanged.add(std::nullopt);
             ASSERT_TRUE(waitFor([&] { return v.renderedSegments()[1].speakerId == speaker && v.item(1); }));
             const QString name = QStringLiteral("Ada");
             // The loop does not remove this contact again, so a row added below this one would
             // start with s2 already linked.
             delegate.contacts.insert(speaker, SpeakerContact{QStringLiteral("c2"), name, {}});
             delegate.speakerLinksChanged.add({});
             ASSERT_TRUE(waitFor([&] { return v.item(1)->speakerButton()->config().name == name; }));
         }},
    };
    for (const Row &row : rows) {
        // The delegate is shared by the rows, so its segments, recorded deletes, gate and failure
        // are set back before each viewer is made.
        delegate.segments = paragraphs(4, 5);
        delegate.deletes.clear();
        delegate.replaceGate.reset();
        delegate.replaceFailure.reset();
        auto viewer = makeViewer();
        viewer->setEditorReady(true);
        ASSERT_TRUE(waitFor([&] { return viewer->isFullyRendered() && viewer->item(3) != nullptr; })) << row.what;
        row.before(*viewer);
        // An assertion inside a lambda leaves the lambda and not the test, so its failure has to
        // be picked up here; the same goes for the rebuild step.
        ASSERT_FALSE(HasFatalFailure()) << row.what;
        WordSelectableText *text = viewer->item(1)->selectableText();
        const TextRange word = doubleClickWord(*text, 2);
        const SelectionMap selected = viewer->selectionController().currentSelections();
        ASSERT_EQ(selected.value(1), std::vector<TextRange>{word}) << row.what;

        // Turns null when the old paragraph is destroyed. If it did not, the row would not have
        // caused a rebuild and the checks after it would prove nothing.
        const QPointer<WordSelectableText> before(text);
        row.rebuild(*viewer);
        ASSERT_FALSE(HasFatalFailure()) << row.what;
        ASSERT_TRUE(before.isNull()) << row.what << ": the paragraph was not built anew";
        ASSERT_NE(viewer->item(1), nullptr) << row.what;
        // The selection is kept in two places that must agree: the paragraph now shown, which
        // draws it, and the controller, which commands read.
        EXPECT_EQ(viewer->item(1)->selectableText()->selectedRanges(), std::vector<TextRange>{word}) << row.what;
        EXPECT_EQ(viewer->selectionController().currentSelections(), selected) << row.what;

        EXPECT_TRUE(runViewerCommand(*viewer, EditorCommand::forwardDelete)) << row.what;
        QCoreApplication::processEvents();
        // The third word of paragraph 1, state 1002. The delete names the first and last state
        // index, so a single word appears as the same number twice.
        const qint64 state = delegate.segments[1].words[2].stateIndex;
        EXPECT_EQ(delegate.deletes, (std::vector<QList<qint64>>{{state, state}})) << row.what;
    }
}

// A selected word scrolled just out of view keeps its paragraph built; when
// the list builds its rows anew, that paragraph is built again only after the
// frame, and shows the selection again then, unless Escape ended it meanwhile.
TEST_F(ViewerTest, ASelectedWordOutOfViewStaysSelectedWhenItsParagraphIsBuiltAfterTheFrame)
{
    // Each row rebuilds the list while the selected paragraph is scrolled out of view, and the
    // last one also ends the selection in the time before that paragraph is built again.
    struct Row {
        const char *what;
        std::function<void(EditorTranscriptViewer &)> rebuild;
        bool escapeBeforeTheFrame = false;
    };
    const Row rows[] = {
        {"the same settings again", [](EditorTranscriptViewer &v) { v.setConfig(v.config()); }},
        {"a search typed", [](EditorTranscriptViewer &v) { v.scrolling().setSearch(QStringLiteral("word7"), 0); }},
        {"a search typed, then Escape",
         [](EditorTranscriptViewer &v) { v.scrolling().setSearch(QStringLiteral("word7"), 0); }, true},
    };
    for (const Row &row : rows) {
        // Thirty paragraphs make the list longer than its view, so that paragraph 1 can be
        // scrolled away.
        delegate.segments = paragraphs(30, 12);
        delegate.deletes.clear();
        auto viewer = makeViewer();
        viewer->setEditorReady(true);
        ASSERT_TRUE(waitFor([&] { return viewer->isFullyRendered() && viewer->item(1) != nullptr; })) << row.what;
        WordSelectableText *text = viewer->item(1)->selectableText();
        const TextRange word = doubleClickWord(*text, 2);
        ASSERT_EQ(text->selectedRanges(), std::vector<TextRange>{word}) << row.what;
        // Puts the top of the view 40 pixels past the row's lower edge: out of sight, but near
        // enough for the row to remain built, as the next assertion requires.
        viewer->list()->verticalScrollBar()->setValue(viewer->list()->rowRect(1).bottom() + 40);
        QCoreApplication::processEvents();
        ASSERT_EQ(viewer->item(1) ? viewer->item(1)->selectableText() : nullptr, text)
            << row.what << ": the paragraph out of view is still built";

        const QPointer<WordSelectableText> before(text);
        row.rebuild(*viewer);
        ASSERT_TRUE(before.isNull()) << row.what;
        // The old paragraph is gone and the new one is not there yet. In this gap no widget holds
        // the selection, so it has to be remembered elsewhere.
        EXPECT_EQ(viewer->item(1), nullptr) << row.what << ": built after the frame";
        if (row.escapeBeforeTheFrame) {
            // Returns true although the selected paragraph is not built at this moment: the
            // remembered selection still counts as one to end.
            EXPECT_TRUE(runViewerCommand(*viewer, EditorCommand::deselect)) << row.what;
        }
        ASSERT_TRUE(waitFor([&] { return viewer->item(1) != nullptr; })) << row.what;
        const std::vector<TextRange> shown =
            row.escapeBeforeTheFrame ? std::vector<TextRange>{} : std::vector<TextRange>{word};
        EXPECT_EQ(viewer->item(1)->selectableText()->selectedRanges(), shown) << row.what;

        // With the selection ended, the delete command reports that it did nothing, and the list
        // of deletes must stay empty.
        EXPECT_EQ(runViewerCommand(*viewer, EditorCommand::forwardDelete), !row.escapeBeforeTheFrame) << row.what;
        QCoreApplication::processEvents();
        const std::vector<QList<qint64>> deleted =
            row.escapeBeforeTheFrame ? std::vector<QList<qint64>>{} : std::vector<QList<qint64>>{{1002, 1002}};
        EXPECT_EQ(delegate.deletes, deleted) << row.what;
    }
}

// Presses on the empty space beside a paragraph. A movement of 7 pixels must leave the selection
// empty, while a long drag into the text selects from the near end of the line.
TEST_F(ViewerTest, ABlankSpaceDragSelectsOnlyAfterEightPixels)
{
    delegate.segments = paragraphs(2, 6);
    auto viewer = makeViewer();
    viewer->setEditorReady(true);
    ASSERT_TRUE(waitFor([&] { return viewer->item(0) != nullptr; }));
    WordSelectableText *text = viewer->item(0)->selectableText();
    QWidget *viewport = viewer->list()->viewport();
    // Beside the paragraph, level with its text.
    const QPoint textCentre = viewport->mapFromGlobal(text->mapToGlobal(QPoint(30, text->height() / 2)));
    // Four pixels inside the right edge of the viewport and level with the text. The assertion
    // below makes sure that this point is really outside the paragraph's text widget.
    const QPoint blank(viewport->width() - 4, textCentre.y());
    ASSERT_FALSE(text->geometry().contains(text->parentWidget()->mapFrom(viewport, blank)));

    // The mouse events go to the viewport, as it is the widget under a point where no paragraph
    // lies.
    QTest::mousePress(viewport, Qt::LeftButton, {}, blank);
    QTest::mouseMove(viewport, blank - QPoint(7, 0));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, blank - QPoint(7, 0));
    EXPECT_TRUE(text->selectedRanges().empty());
    EXPECT_FALSE(text->isDragging());

    QTest::mousePress(viewport, Qt::LeftButton, {}, blank);
    // A single jump from the right edge to 30 pixels inside the text, far beyond the threshold, so
    // the drag begins with this one move.
    QTest::mouseMove(viewport, textCentre);
    EXPECT_TRUE(text->isDragging());
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, textCentre);
    EXPECT_FALSE(text->isDragging());
    ASSERT_EQ(text->selectedRanges().size(), 1u);
    EXPECT_EQ(text->selectedRanges().front().end, int(delegate.segments[0].text.size()))
        << "from the last word (nearest the blank on the right) back to the pointer";
}

namespace {

// Records every hand-over of the viewer, one line each.
struct HookLog : TranscriptTopicPositions {
    std::vector<QString> lines;
    // The answer to the viewer's question whether following the playback is suppressed just now.
    bool suppressed = false;
    // The groups for which applySelectedGroup reports success. For another id it returns false,
    // and the viewer then keeps that id as deferred.
    QSet<GroupId> knownGroups;
    std::optional<QList<TranscriptTopic>> previews;

    bool hasTopics() const override { return false; }
    void scheduleTopicUpdate() override {}
    void setTopicJump(int segmentIndex, std::optional<int> charOffset) override
    {
        // A missing offset is written as -1, so it can be told from offset 0.
        lines.push_back(QStringLiteral("jump %1 %2").arg(segmentIndex).arg(charOffset.value_or(-1)));
    }
    std::optional<QList<TranscriptTopic>> rebuildPreviews() override
    {
        lines.push_back(QStringLiteral("previews"));
        return previews;
    }

    // The lambdas hold a pointer to this log, so the log must outlive the viewer. The tests see to
    // this by declaring the log first.
    TranscriptViewerHooks hooks()
    {
        TranscriptViewerHooks h;
        h.scrollToActiveSegment = [this](int i) { lines.push_back(QStringLiteral("active %1").arg(i)); };
        h.scrollToTime = [this](double s) { lines.push_back(QStringLiteral("time %1").arg(s)); };
        h.scrollToSegment = [this](int i) { lines.push_back(QStringLiteral("segment %1").arg(i)); };
        h.scrollToSegmentIndex = [this](int i, std::optional<int> c) {
            lines.push_back(QStringLiteral("glide %1 %2").arg(i).arg(c.value_or(-1)));
        };
        h.endUserScroll = [this] { lines.push_back(QStringLiteral("endUser")); };
        h.followingSuppressed = [this] { return suppressed; };
        h.insertPendingImportAtMidpoint = [this] { lines.push_back(QStringLiteral("import")); };
        h.applySelectedGroup = [this](GroupId id) {
            lines.push_back(QStringLiteral("apply %1").arg(id));
            return knownGroups.contains(id);
        };
        h.hideAllPersistentDiscardMenus = [this] { lines.push_back(QStringLiteral("hideMenus")); };
        h.acceptGroup = [this](const TextEdit &) { lines.push_back(QStringLiteral("accept")); };
        h.restoreEdit = [this](const TextEdit &) { lines.push_back(QStringLiteral("restore")); };
        return h;
    }
};

} // namespace

// Fires the delegate's streams one at a time and compares the hooks called, in order. Some rows
// leave state behind for the rows after them, so their order is part of the test.
TEST_F(ViewerTest, EachSessionStreamReachesItsHandOver)
{
    delegate.segments = paragraphs(5, 4);
    // Imported audio without words, so no state index leads to paragraph 4. The seek to 41 seconds
    // names state 3001, a word of paragraph 3, and must still go to paragraph 4 by its time.
    TranscriptSegment &import = delegate.segments[4];
    import.isImported = true;
    import.words.clear();
    import.text.clear();
    HookLog log;
    log.knownGroups = {7};
    auto viewer = makeViewer();
    viewer->setTopicPositions(&log);
    viewer->setHooks(log.hooks());
    viewer->setEditorReady(true);
    ASSERT_TRUE(waitFor([&] { return viewer->renderedSegments().size() == 5; }));

    struct Row {
        const char *what;
        std::function<void()> fire;
        std::vector<QString> expected;
        std::optional<GroupId> deferred{};
    };
    // The row that sets `suppressed` leaves it set, so the row expecting a playing tick to be
    // followed has to come earlier. Group 8 remains deferred until the last row, where having no
    // selected group clears it. Topic scrolls give the offset first and the paragraph second: {7,
    // 3} jumps to character 7 of paragraph 3, and {9, 5} names a paragraph past the last one, 4.
    const Row rows[] = {
        {"seek by state index", [&] { delegate.seekEvents.add({12.0, 2001}); }, {"active 2"}},
        {"seek by time", [&] { delegate.seekEvents.add({25.5, std::nullopt}); }, {"time 25.5"}},
        {"seek to an unknown state index goes by time", [&] { delegate.seekEvents.add({15.0, 999'999}); }, {"time 15"}},
        {"seek into imported audio", [&] { delegate.seekEvents.add({41.0, 3001}); }, {"segment 4"}},
        {"paused tick", [&] { delegate.playbackTicks.add({false, 1001}); }, {}},
        {"tick without a state index", [&] { delegate.playbackTicks.add({true, std::nullopt}); }, {}},
        {"playing tick", [&] { delegate.playbackTicks.add({true, 3002}); }, {"active 3"}},
        {"tick just after a user scroll",
         [&] {
             log.suppressed = true;
             delegate.playbackTicks.add({true, 3002});
         },
         {}},
        {"topic scroll outside the paragraphs", [&] { delegate.topicScrolls.add({9, 5}); }, {}},
        {"topic scroll", [&] { delegate.topicScrolls.add({7, 3}); }, {"endUser", "jump 3 7", "glide 3 7"}},
        {"topic scroll without an offset",
         [&] { delegate.topicScrolls.add({std::nullopt, 1}); },
         {"endUser", "jump 1 -1", "glide 1 -1"}},
        {"pending import ready", [&] { delegate.pendingImportReady.add({}); }, {"import"}},
        {"selected group shown", [&] { delegate.selectedGroupChanged.add(GroupId(7)); }, {"apply 7"}},
        {"selected group not found yet", [&] { delegate.selectedGroupChanged.add(GroupId(8)); }, {"apply 8"}, 8},
        {"no selected group", [&] { delegate.selectedGroupChanged.add(std::nullopt); }, {"hideMenus"}},
    };
    for (const Row &row : rows) {
        log.lines.clear();
        row.fire();
        // Two passes, because handling the first event may queue more work. Rows that expect an
        // empty log need this as much as the others, or a late call would escape them.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        std::vector<QString> expected(row.expected.begin(), row.expected.end());
        EXPECT_EQ(log.lines, expected) << row.what;
        EXPECT_EQ(viewer->deferredSelectedGroupId(), row.deferred) << row.what;
    }

    // An import already pending when the viewer starts is placed after its first frame.
    delegate.pendingImport = true;
    HookLog early;
    // Built by hand because makeViewer shows the viewer at once, and here the hooks must be set,
    // and the log seen to be empty, before the first frame.
    auto second = std::make_unique<EditorTranscriptViewer>(delegate, TranscriptViewerConfig{}, strings, nullptr, nullptr,
                                                           KitTime{clock, timers});
    second->setHooks(early.hooks());
    EXPECT_TRUE(early.lines.empty());
    second->resize(600, 400);
    second->show();
    ASSERT_TRUE(waitFor([&] { return !early.lines.empty(); }));
    EXPECT_EQ(early.lines, std::vector<QString>{QStringLiteral("import")});
}

// Moves the playhead between paragraphs and onto a silence. The mark must follow it while the
// number of layouts of each paragraph stays as it was.
TEST_F(ViewerTest, PlaybackMovesThePlayedWordWithoutLayingTheTextOutAgain)
{
    delegate.segments = paragraphs(3, 6);
    TranscriptWord &silence = delegate.segments[2].words[3];
    silence.isSilence = true;
    silence.silenceDurationMs = 800;
    auto viewer = makeViewer();
    viewer->setEditorReady(true);
    ASSERT_TRUE(waitFor([&] { return viewer->item(2) != nullptr; }));
    ASSERT_TRUE(waitFor([&] { return viewer->item(2)->findChild<TranscriptSilenceMarker *>() != nullptr; }));
    // The position of the played word in the paragraph, or none if the playhead is elsewhere.
    const auto played = [&](int p) { return viewer->item(p)->selectableText()->config().activeWordIndex; };
    const auto layouts = [&](int p) { return viewer->item(p)->selectableText()->textView().layoutCount(); };
    // Taken after the silence's chip exists, so that a layout made while the chip is built is not
    // blamed on playback.
    const int before[] = {layouts(0), layouts(1), layouts(2)};

    delegate.playing = true;
    // The playhead is set on the delegate as well as sent with the tick, so both sources agree.
    // State 1002 is position 2 of paragraph 1.
    delegate.activeStateIndex = 1002;
    delegate.playbackTicks.add({true, 1002});
    ASSERT_TRUE(waitFor([&] { return played(1) == 2; }));
    EXPECT_EQ(played(0), std::nullopt);
    delegate.activeStateIndex = 2001;
    delegate.playbackTicks.add({true, 2001});
    ASSERT_TRUE(waitFor([&] { return played(2) == 1; }));
    // The paragraph the playhead left must drop its mark, otherwise two words would look played at
    // once.
    EXPECT_EQ(played(1), std::nullopt);
    EXPECT_TRUE(viewer->item(2)->selectableText()->config().isPlaying);
    for (int p = 0; p < 3; ++p)
        EXPECT_EQ(layouts(p), before[p]) << "paragraph " << p;

    // A played silence shows on its chip.
    delegate.activeStateIndex = 2003;
    delegate.playbackTicks.add({true, 2003});
    // State 2003 is the silence. It is not a played word, so the paragraph has no active word, and
    // the chip carries the mark in its place.
    ASSERT_TRUE(waitFor([&] { return played(2) == std::nullopt; }));
    ASSERT_TRUE(waitFor([&] {
        const auto *chip = viewer->item(2)->findChild<TranscriptSilenceMarker *>();
        return chip && chip->config().isPlayed;
    }));
}

// Adds a contact for one of two speakers and announces the link. Only the header of that speaker
// may change, and the topics are handed to the session again.
TEST_F(ViewerTest, NewSpeakerLinksRenameTheHeadersAndHandTheTopicsOn)
{
    delegate.segments = paragraphs(2, 3);
    delegate.segments[1].speakerId = QStringLiteral("s2");
    HookLog log;
    TranscriptTopic topic;
    topic.title = QStringLiteral("Intro");
    // What the topic positions give back when asked to rebuild, and so what the session should be
    // handed in the end.
    log.previews = QList<TranscriptTopic>{topic};
    auto viewer = makeViewer();
    viewer->setTopicPositions(&log);
    viewer->setEditorReady(true);
    ASSERT_TRUE(waitFor([&] { return viewer->item(1) != nullptr; }));
    // Without a contact the header falls back to the unknownSpeakerLabel set in SetUp.
    EXPECT_EQ(viewer->item(0)->speakerButton()->config().name, QStringLiteral("Unknown"));

    // A synced name is shown as typed, markup and all.
    const QString name = QStringLiteral("<b>Ada</b>");
    delegate.contacts.insert(QStringLiteral("s1"), SpeakerContact{QStringLiteral("c1"), name, {}});
    delegate.speakerLinksChanged.add({});
    ASSERT_TRUE(waitFor([&] { return viewer->item(0)->speakerButton()->config().name == name; }));
    EXPECT_TRUE(viewer->item(0)->speakerButton()->config().hasContact);
    EXPECT_EQ(viewer->item(1)->speakerButton()->config().name, QStringLiteral("Unknown"));
    EXPECT_FALSE(viewer->item(1)->speakerButton()->config().hasContact);
    // Every load hands the topics on too; the last hand-over is the rebuilt previews.
    ASSERT_FALSE(delegate.topicsSet.empty());
    EXPECT_EQ(delegate.topicsSet.back().first().title, QStringLiteral("Intro"));
}

// Paragraph 0 has a speaker without a contact and paragraph 1 a linked one. A click on the button
// opens assignment for both, and the cross for unlinking exists for the second alone.
TEST_F(ViewerTest, TheSpeakerButtonOpensAssignmentAndUnlinksOnlyALinkedContact)
{
    delegate.segments = paragraphs(2, 3);
    delegate.segments[1].speakerId = QStringLiteral("s2");
    delegate.contacts.insert(QStringLiteral("s2"), SpeakerContact{QStringLiteral("c2"), QStringLiteral("Ada"), {}});
    std::vector<std::pair<int, QWidget *>> taps;
    std::vector<int> unlinks;
    TranscriptViewerConfig config;
    config.onSpeakerTap = [&](TranscriptSegment segment, QWidget *context) { taps.emplace_back(segment.index, context); };
    config.onSpeakerUnlink = [&](TranscriptSegment segment) { unlinks.push_back(segment.index); };
    auto viewer = makeViewer();
    viewer->setConfig(config);
    viewer->setEditorReady(true);
    ASSERT_TRUE(waitFor([&] { return viewer->item(1) != nullptr; }));
    // The link may be shown later than the paragraph itself, and the cross checked below depends
    // on it.
    ASSERT_TRUE(waitFor([&] { return viewer->item(1)->speakerButton()->config().hasContact; }));

    for (int p = 0; p < 2; ++p) {
        SpeakerButton *button = viewer->item(p)->speakerButton();
        const QPointF inside(2, button->height() / 2);
        // The entry of the pointer is sent directly, so the button counts as hovered without a
        // real cursor over it.
        QEnterEvent enter(inside, inside, button->mapToGlobal(inside));
        QApplication::sendEvent(button, &enter);
        ASSERT_TRUE(button->isHovered()) << "paragraph " << p;
        // Six pixels from the left edge, on the button itself and away from the cross.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
        ASSERT_EQ(taps.size(), std::size_t(p + 1));
        EXPECT_EQ(taps.back().first, p);
        EXPECT_EQ(taps.back().second, button);
        // The cross is there only with a linked contact, and takes its own taps.
        EXPECT_EQ(button->crossRect().has_value(), p == 1);
        if (const std::optional<QRect> cross = button->crossRect())
            QTest::mouseClick(button, Qt::LeftButton, {}, cross->center());
    }
    EXPECT_EQ(unlinks, std::vector<int>{1});
    // Three clicks were made in all, and still there are two taps: the one on the cross went to
    // unlinking and did not open assignment as well.
    EXPECT_EQ(taps.size(), std::size_t(2));
}

// Compares the clipboard's marker with the id of the session's last copy. Pasting units needs a
// matching marker and copied units in the session, so every row is checked before and after the
// session reports such units.
TEST_F(ViewerTest, TheCopyBufferAndTheClipboardDecideWhatCanBePasted)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    delegate.segments = paragraphs(2, 3);
    delegate.lastCopy = QStringLiteral("0badcafe");
    struct Row {
        const char *what;
        QString clipboardText;
        bool ours, hasText;
        bool pasteAfterCopy, textAfterCopy;
    };
    // An older marker of ours counts as plain text, like a text from elsewhere. In the last row
    // the clipboard is empty, yet clipboardHasText in the paragraph's config becomes true once
    // units have been copied.
    const Row rows[] = {
        {"our last copy", embedCopyMarker(QStringLiteral("hello"), QStringLiteral("0badcafe"), QStringLiteral("Show")),
         true, true, true, true},
        {"an older copy of ours", embedCopyMarker(QStringLiteral("hello"), QStringLiteral("12345678"), {}), false, true,
         false, true},
        {"someone else's text", QStringLiteral("from elsewhere"), false, true, false, true},
        {"an empty clipboard", QString(), false, false, false, true},
    };
    for (const Row &row : rows) {
        clipboard->setText(row.clipboardText);
        delegate.copiedUnits = false;
        auto viewer = makeViewer();
        viewer->setEditorReady(true);
        ASSERT_TRUE(waitFor([&] { return viewer->item(0) != nullptr; })) << row.what;
        EXPECT_EQ(viewer->clipboardIsOurLastCopy(), row.ours) << row.what;
        EXPECT_EQ(viewer->clipboardHasText(), row.hasText) << row.what;
        // Even with our own marker on the clipboard there is nothing to paste while the session
        // holds no copied units.
        EXPECT_FALSE(viewer->item(0)->selectableText()->config().canPasteUnits) << row.what;

        delegate.copiedUnits = true;
        // The stream tells the viewer to ask the delegate again; the flag alone would go
        // unnoticed.
        delegate.copyBufferChanged.add({});
        ASSERT_TRUE(waitFor([&] { return viewer->hasCopiedUnits(); })) << row.what;
        const WordSelectableTextConfig &config = viewer->item(0)->selectableText()->config();
        EXPECT_EQ(config.canPasteUnits, row.pasteAfterCopy) << row.what;
        EXPECT_EQ(config.clipboardHasText, row.textAfterCopy) << row.what;
        EXPECT_EQ(viewer->selectionController().hasCopiedUnits(), row.pasteAfterCopy) << row.what;
    }
    // The clipboard belongs to the whole application, so nothing of this test is left in it for
    // the next.
    clipboard->clear();
}

// Reads the handlers a paragraph is given under three configs and calls some of them. Editing and
// View changes are separate switches: restoring goes with View changes, accepting with its
// absence, and resizing or inserting a silence with editing.
TEST_F(ViewerTest, EditHandlersFollowEditingAndViewChanges)
{
    delegate.segments = paragraphs(1, 4);
    QList<TranscriptWord> &words = delegate.segments[0].words;
    words[0].isPendingDelete = true;
    words[0].groupId = GroupId(5);
    words[2].isSilence = true;
    words[2].silenceDurationMs = 1200; // the second shown word
    words[3].hasMusic = true;
    struct Row {
        bool editingAllowed, viewChanges;
        bool resizable, refusesDelete, restores, accepts;
    };
    // With editing off, the delete and correct handlers are still present but refuse, whether or
    // not View changes is on.
    const Row rows[] = {
        {true, false, true, false, false, true},
        {false, true, false, true, true, false},
        {false, false, false, true, false, true},
    };
    for (const Row &row : rows) {
        const QString what = QStringLiteral("editing %1, changes %2").arg(row.editingAllowed).arg(row.viewChanges);
        int refused = 0;
        // Declared ahead of the viewer, whose hooks point to it.
        HookLog log;
        TranscriptViewerConfig config;
        config.editingAllowed = row.editingAllowed;
        config.viewChanges = row.viewChanges;
        config.onEditRefused = [&refused] { ++refused; };
        delegate.silenceResizes.clear();
        // Made directly and not through makeViewer, so the viewer has this row's config from the
        // start.
        EditorTranscriptViewer viewer(delegate, config, strings, nullptr, nullptr, KitTime{clock, timers});
        viewer.setHooks(log.hooks());
        viewer.resize(900, 600);
        viewer.show();
        viewer.setEditorReady(true);
        ASSERT_TRUE(waitFor([&] { return viewer.item(0) && viewer.item(0)->findChild<TranscriptSilenceMarker *>(); }))
            << qPrintable(what);
        const auto *chip = viewer.item(0)->findChild<TranscriptSilenceMarker *>();
        EXPECT_EQ(chip->isResizable(), row.resizable) << qPrintable(what);
        if (chip->isResizable()) {
            chip->config().onResize(2000, {});
            QCoreApplication::processEvents();
            EXPECT_EQ(delegate.silenceResizes, (std::vector<std::pair<qint64, int>>{{words[2].stateIndex, 2000}}))
                << "the position counts the words pending deletion out";
        }
        const WordSelectableTextConfig &text = viewer.item(0)->selectableText()->config();
        if (row.refusesDelete) {
            ASSERT_TRUE(text.onDelete) << qPrintable(what);
            // The delete is a coroutine; it is run to its end here and must answer false, so its
            // caller knows that nothing was deleted.
            EXPECT_FALSE(corvane::testing::runTask(text.onDelete(TextRange{0, 3})));
            ASSERT_TRUE(text.onCorrect);
            text.onCorrect(TextRange{0, 3}, QStringLiteral("x"), false);
            // One refusal from the delete and one from the correction.
            EXPECT_EQ(refused, 2) << qPrintable(what);
        }
        EXPECT_EQ(bool(text.onRestoreEdit), row.restores) << qPrintable(what);
        EXPECT_EQ(bool(text.onAcceptEdit), row.accepts) << qPrintable(what);
        EXPECT_EQ(bool(text.onInsertSilence), row.resizable) << qPrintable(what);
        ASSERT_TRUE(text.onLockedSelectionAttempt) << "a paragraph with music words";
        // Compared as a difference, because rows that refuse deletes have already counted two. An
        // attempt to select locked words is reported as a refused edit only when editing is not
        // allowed.
        const int refusedBefore = refused;
        text.onLockedSelectionAttempt(QPointF(1, 1));
        EXPECT_EQ(refused - refusedBefore, row.editingAllowed ? 0 : 1) << qPrintable(what);
    }
}

// Building paragraphs is costly, so rows near the view are built ahead, after a frame. A scroll
// step should then find the rows it shows already built.
TEST_F(ViewerTest, AScrollStepBuildsNoParagraphInItsFrame)
{
    delegate.segments = paragraphs(400, 12);
    auto viewer = makeViewer();
    viewer->setEditorReady(true);
    VirtualList *list = viewer->list();
    ASSERT_TRUE(waitFor([&] {
        // Asks for a new frame on each try, since deferred rows are built after frames and an idle
        // viewer might not paint again by itself.
        viewer->update();
        return viewer->isFullyRendered() && list->deferredRowCount() == 0;
    }));
    // The paragraphs that have a widget at this moment.
    const auto built = [&] {
        std::set<int> out;
        for (int i = 0; i < viewer->renderedCount(); ++i)
            if (viewer->item(i))
                out.insert(i);
        return out;
    };
    const std::set<int> before = built();
    // One step of 600 pixels, the height the viewer was given. `stepped` is taken before events
    // are processed, so it shows what the step itself did.
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->value() + 600);
    const std::set<int> stepped = built();
    // The step may drop rows but must not add one, so what is built now has to be a subset of what
    // was built before.
    EXPECT_TRUE(std::includes(before.begin(), before.end(), stepped.begin(), stepped.end()))
        << "the rows shown were built ahead; none is built in the frame";
    ASSERT_TRUE(waitFor([&] {
        viewer->update();
        return list->deferredRowCount() == 0;
    }));
    EXPECT_GT(*built().rbegin(), *before.rbegin()) << "the rows entering the extent follow after the frame";
}
