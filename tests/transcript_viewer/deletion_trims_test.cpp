// Dragging the edges of a pending deletion: how far each edge may travel,
// where a dragged edge lands across paragraphs, the live preview, the
// retarget request and what a refusal or a reload during the drag leaves.

#include "ui_test_util.h"

#include "fake_viewer_delegate.h"

#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/selection/deletion_edge_handles.h"
#include "editor_ui/selection/paragraph_text_view.h"
#include "editor_ui/selection/word_selectable_text.h"
#include "editor_ui/transcript/transcript_deletion_trims.h"
#include "editor_ui/transcript/transcript_viewer.h"

#include "fake_clock.h"
#include "run_task.h"

#include <QDir>
#include <QTest>

using namespace corvane::ui;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using corvane::testing::processEventsUntil;

namespace {

// Checks trimming of a pending deletion on two levels. The first tests call the span, preview and
// geometry functions directly on two small paragraphs; the later ones run a shown viewer against a
// fake delegate, with a fake clock driving its timers. There a drag starts, updates a live preview
// in the rendered segments, and on release sends a retarget request through the delegate if the
// span changed. Expectations are written as word state indices, where the tens digit is the
// paragraph and the last digit the word.
constexpr GroupId kGroup = 7;
constexpr GroupId kOther = 8;

// Numbers the words from the paragraph index, so index 1 yields state indices 10, 11, 12, unit ids
// 11, 12, 13 and starts at 10000, 10300, 10600 ms. More than ten texts would run into the next
// paragraph's numbers, and an empty list has no last word to take the end time from.
TranscriptSegment trimParagraph(int index, const QStringList &texts)
{
    TranscriptSegment s;
    s.index = index;
    s.startMs = index * 10'000;
    s.speakerId = QStringLiteral("s1");
    for (int w = 0; w < texts.size(); ++w) {
        TranscriptWord word;
        word.text = texts[w];
        word.stateIndex = index * 10 + w;
        word.startMs = s.startMs + w * 300;
        // Each word lasts 250 ms of its 300 ms slot, which leaves a gap of 50 ms before the next
        // one.
        word.endMs = word.startMs + 250;
        word.unitId = UnitId(index * 10 + w + 1);
        s.words.append(word);
    }
    s.text = QStringList(texts).join(QLatin1Char(' '));
    s.endMs = s.words.last().endMs;
    return s;
}

// p0 "alpha beta gamma delta" (0..3), p1 "echo foxtrot golf" (10..12).
QList<TranscriptSegment> twoParagraphs()
{
    return {trimParagraph(0, {"alpha", "beta", "gamma", "delta"}), trimParagraph(1, {"echo", "foxtrot", "golf"})};
}

// Sets both the flag and the group, because deletedIn and the trim look for the pair; a pending
// word without a group is a separate case in the table below. A state index that matches no word
// changes nothing.
void markDeleted(QList<TranscriptSegment> &segments, qint64 stateIndex, GroupId group)
{
    for (TranscriptSegment &s : segments)
        for (TranscriptWord &w : s.words)
            if (w.stateIndex == stateIndex) {
                w.isPendingDelete = true;
                w.groupId = group;
            }
}

// The state indices pending deletion under a group, in order.
QList<qint64> deletedIn(const QList<TranscriptSegment> &segments, GroupId group)
{
    QList<qint64> out;
    for (const TranscriptSegment &s : segments)
        for (const TranscriptWord &w : s.words)
            if (w.isPendingDelete && w.groupId == group)
                out << w.stateIndex;
    return out;
}

} // namespace

// Each row starts from the same two paragraphs, changes them through setUp and states the trim
// expected for kGroup. The trim's numbers after the group are the run's first and last word, then
// the furthest word the start edge and the end edge may reach. So {2, 3, 0, 12} is a run over
// "gamma delta" whose edges may travel to "alpha" and to "golf".
TEST(DeletionTrimMath, TrimsAndTravelBoundsTable)
{
    struct Row {
        const char *what;
        // Takes the edits as well as the segments, since the last two rows differ from an ordinary
        // deletion only by the edit they append.
        std::function<void(QList<TranscriptSegment> &, QList<TextEdit> &)> setUp;
        std::optional<TranscriptDeletionTrim> trim;
    };
    const Row rows[] = {
        {"ordinary words around it: across the paragraph boundary to both ends",
         [](QList<TranscriptSegment> &s, QList<TextEdit> &) {
             markDeleted(s, 2, kGroup);
             markDeleted(s, 3, kGroup);
         },
         TranscriptDeletionTrim{kGroup, 2, 3, 0, 12}},
        {"another pending edit on either side stops the edges before it",
         [](QList<TranscriptSegment> &s, QList<TextEdit> &) {
             markDeleted(s, 2, kGroup);
             // Word 0 belongs to another group, so the start edge stops at 1. The pending insert
             // on word 11 likewise holds the end edge at 10, although 12 beyond it is an ordinary
             // word.
             markDeleted(s, 0, kOther);
             s[1].words[1].isPendingInsert = true;
             s[1].words[1].groupId = kOther;
         },
         TranscriptDeletionTrim{kGroup, 2, 2, 1, 10}},
        {"a pending word without a group does not block",
         [](QList<TranscriptSegment> &s, QList<TextEdit> &) {
             markDeleted(s, 2, kGroup);
             // Sets the flag alone and leaves groupId empty, which is why markDeleted isn't used
             // here. The start edge still reaches 0.
             s[0].words[0].isPendingDelete = true;
         },
         TranscriptDeletionTrim{kGroup, 2, 2, 0, 12}},
        {"silences at the far ends are never reached",
         [](QList<TranscriptSegment> &s, QList<TextEdit> &) {
             markDeleted(s, 2, kGroup);
             // With 0 and 12 silent, the outermost words an edge can land on are 1 and 11.
             s[0].words[0].isSilence = true;
             s[1].words[2].isSilence = true;
         },
         TranscriptDeletionTrim{kGroup, 2, 2, 1, 11}},
        {"silences inside the run do not count as its ends",
         [](QList<TranscriptSegment> &s, QList<TextEdit> &) {
             for (qint64 i : {1, 2, 3})
                 markDeleted(s, i, kGroup);
             // The run covers 1 to 3, but its first word is a silence, so the reported start is 2.
             // The silence doesn't limit travel either: the start edge may still go to 0.
             s[0].words[1].isSilence = true;
         },
         TranscriptDeletionTrim{kGroup, 2, 3, 0, 12}},
        {"only silences: no trim",
         [](QList<TranscriptSegment> &s, QList<TextEdit> &) {
             markDeleted(s, 2, kGroup);
             s[0].words[2].isSilence = true;
         },
         std::nullopt},
        {"a correction (inserted text in the group): no trim",
         [](QList<TranscriptSegment> &s, QList<TextEdit> &edits) {
             markDeleted(s, 2, kGroup);
             TextEdit e;
             // Inserted text under the same group is enough to rule out a trim, even though word 2
             // is still marked as deleted.
             e.insertedText = QStringLiteral("new");
             e.groupIds = QList<quint64>{kGroup};
             edits << e;
         },
         std::nullopt},
        {"voice takes in the group: no trim",
         [](QList<TranscriptSegment> &s, QList<TextEdit> &edits) {
             markDeleted(s, 2, kGroup);
             TextEdit e;
             e.deletedText = QStringLiteral("gamma");
             e.groupIds = QList<quint64>{kGroup};
             // This edit has deleted text and no inserted text, so the preview count is what sets
             // it apart from a plain deletion.
             e.previewCount = 2;
             edits << e;
         },
         std::nullopt},
    };
    for (const Row &row : rows) {
        // Built anew for each row, so that marks set by one row don't leak into the next.
        QList<TranscriptSegment> segments = twoParagraphs();
        QList<TextEdit> edits;
        row.setUp(segments, edits);
        EXPECT_EQ(DeletionTrimMath::resolve(segments, edits, kGroup), row.trim) << row.what;
    }
}

TEST(DeletionTrimMath, SpanPreviewMovesTheGroupAndLeavesOtherWordsAlone)
{
    QList<TranscriptSegment> segments = twoParagraphs();
    markDeleted(segments, 2, kGroup);
    markDeleted(segments, 3, kGroup);
    // A foreign deletion just outside the new span; it shows that moving kGroup leaves the marks
    // of other groups in place.
    markDeleted(segments, 12, kOther);
    // Shrunk at the start and grown into the next paragraph.
    const QList<TranscriptSegment> moved = DeletionTrimMath::segmentsWithSpan(segments, kGroup, 3, 10);
    // The old span was 2 to 3 and the new one is 3 to 10: word 2 leaves the group, 3 stays, and 10
    // joins it from the next paragraph.
    EXPECT_EQ(deletedIn(moved, kGroup), (QList<qint64>{3, 10}));
    EXPECT_FALSE(moved[0].words[2].isPendingDelete);
    EXPECT_FALSE(moved[0].words[2].groupId.has_value()); // given back as an ordinary word
    EXPECT_EQ(deletedIn(moved, kOther), QList<qint64>{12});
    // The preview changes the marks on words, not the paragraph's text, and the input list is
    // still there to compare with because the result is a separate list.
    EXPECT_EQ(moved[0].text, segments[0].text);
    EXPECT_EQ(moved[1].index, 1);
}

TEST(DeletionTrimMath, EdgeTargetAcrossParagraphsTable)
{
    // The candidates jump from 3 to 10 at the paragraph boundary, so a step to the neighbour has
    // to go through this list; adding or subtracting one would give 4 or 9, which are no words.
    const std::vector<qint64> all{0, 1, 2, 3, 10, 11, 12};
    struct Row {
        const char *what;
        // An answer holds the distance to the pointer, whether it lies past the paragraph's end,
        // whether it lies past its start, and the word found there. For example {0, false, true,
        // 10} is a pointer before "echo", which resolves to 3, the last word of the paragraph
        // above.
        std::vector<EdgeTargetAnswer> answers;
        std::optional<qint64> target;
    };
    const Row rows[] = {
        {"no paragraph answers", {}, std::nullopt},
        {"the nearest paragraph wins", {{30, false, false, 2}, {0, false, false, 11}}, 11},
        {"on equal distance the first found stays", {{5, false, false, 2}, {5, false, false, 11}}, 2},
        {"past the start steps to the candidate before", {{0, false, true, 10}}, 3},
        {"past the end steps to the candidate after", {{0, true, false, 3}}, 10},
        {"past the start of the very first candidate stays", {{0, false, true, 0}}, 0},
        {"past the end of the very last candidate stays", {{0, true, false, 12}}, 12},
    };
    for (const Row &row : rows)
        EXPECT_EQ(DeletionTrimMath::chooseEdgeTarget(row.answers, [&] { return all; }), row.target) << row.what;
}

// The strip is 16 wide and centred on the edge, then clamped to the box; circleX is the edge
// measured from the strip's left. For an edge at 398 in a box of 400 the centred left of 390
// becomes 384, and the circle sits at 398 - 384 = 14. In a box of 12 the left stays at 0 instead
// of going negative.
TEST(DeletionEdgeStrip, StripStaysInsideTheBoxAndTheCircleOnTheEdge)
{
    struct Row {
        double edgeX;
        double width;
        double left;
        double circleX;
    };
    const Row rows[] = {
        {100, 400, 92, 8},  // centred on the edge
        {3, 400, 0, 3},     // at the left edge the strip starts at 0
        {-2, 400, 0, -2},   // a first word at the very left: the circle leaves the strip
        {398, 400, 384, 14}, // at the right edge the strip ends at the box's right
        {10, 12, 0, 10},    // a box narrower than the strip
    };
    for (const Row &row : rows) {
        const EdgeStrip strip = edgeHandleStrip(row.edgeX, row.width);
        EXPECT_DOUBLE_EQ(strip.left, row.left) << row.edgeX;
        EXPECT_DOUBLE_EQ(strip.circleX, row.circleX) << row.edgeX;
    }
}

namespace {

// Shows a viewer in which "gamma delta" is already pending deletion under kGroup. The helpers read
// positions and edits from the viewer at the moment of the call, so they reflect the current
// layout, preview included.
class TrimViewerTest : public UiTest {
public:
    void SetUp() override
    {
        UiTest::SetUp();
        ensureSystemUiFont();
        BrandThemePalette::activate(BrandThemePalette::blue());
        QList<TranscriptSegment> segments = twoParagraphs();
        markDeleted(segments, 2, kGroup);
        markDeleted(segments, 3, kGroup);
        // Filled before the viewer is built, so its first load already finds the deletion.
        delegate.segments = segments;
        viewer = std::make_unique<EditorTranscriptViewer>(delegate, TranscriptViewerConfig{}, EditorStrings{},
                                                          nullptr, nullptr, KitTime{clock, timers});
        viewer->resize(900, 600);
        viewer->show();
        viewer->setEditorReady(true);
        // Waits for the second paragraph too, because tests measure its words. If the wait times
        // out, the fatal failure keeps the test body from running.
        ASSERT_TRUE(waitFor([&] { return viewer->isFullyRendered() && paragraph(1); }));
    }
    void TearDown() override
    {
        // Destroys the viewer while the delegate, clock and timers it refers to still exist, and
        // before the base fixture is torn down.
        viewer.reset();
        UiTest::TearDown();
    }
    bool waitFor(const std::function<bool()> &done) { return processEventsUntil(done, std::chrono::milliseconds(5000)); }
    WordSelectableText *paragraph(int index) { return viewer->selectionController().segment(index); }
    TextEdit deletion() const
    {
        for (const TextEdit &e : viewer->textEdits())
            if (e.groupIds && e.groupIds->contains(kGroup) && !e.deletedText.isEmpty())
                return e;
        // A non-fatal failure, as the fatal macros can't be used in a function that returns a
        // value. The caller goes on with an empty edit.
        ADD_FAILURE() << "no deletion";
        return {};
    }
    // Global centre of word `w` (a shown word's index) of paragraph `p`.
    QPointF wordAt(int p, int w)
    {
        WordSelectableText *paragraph = this->paragraph(p);
        const TextRange range = paragraph->config().wordBoundaries[size_t(w)];
        return paragraph->textView().mapToGlobal(paragraph->textView().wordRenderedRect(range)->center());
    }
    // Global centre of a struck (pending-deleted) word of paragraph 0.
    QPointF struckCentre()
    {
        WordSelectableText *p = paragraph(0);
        // Measures the first three rendered characters of the deletion. Its start is an offset in
        // the original text and has to be mapped to the rendered text first.
        const auto rects = p->textView().renderedRangeRects(
            {p->textView().map().originalToRendered(deletion().range.start), p->textView().map().originalToRendered(deletion().range.start) + 3});
        return p->textView().mapToGlobal(rects->first.center());
    }
    DeletionEdgeHandle *handle(int p, TranscriptTrimEdge edge)
    {
        // Returns null while no visible handle exists for that edge, which lets callers poll it
        // inside waitFor.
        for (DeletionEdgeHandle *h : paragraph(p)->edgeHandles())
            if (h->edgeSpec().edge == edge && h->isVisibleTo(paragraph(p)))
                return h;
        return nullptr;
    }

    // The order matters: timers is built from clock, and the viewer, declared last, is destroyed
    // before everything it uses.
    FakeClock clock;
    FakeTimerFactory timers{clock};
    FakeViewerDelegate delegate;
    std::unique_ptr<EditorTranscriptViewer> viewer;
};

} // namespace

TEST_F(TrimViewerTest, HandlesShowOnHoverAndADragAcrossParagraphsPreviewsThenARefusalRestores)
{
    const std::optional<TranscriptDeletionTrim> trim = viewer->trims().deletionTrimForEdit(deletion());
    ASSERT_EQ(trim, (TranscriptDeletionTrim{kGroup, 2, 3, 0, 12}));

    // Both edges lie in the first paragraph, hidden until the pointer is over the deletion.
    ASSERT_TRUE(waitFor([&] { return handle(0, TranscriptTrimEdge::start) && handle(0, TranscriptTrimEdge::end); }));
    EXPECT_TRUE(paragraph(1)->edgeSpecs().empty());
    DeletionEdgeHandle *end = handle(0, TranscriptTrimEdge::end);
    EXPECT_FALSE(end->markerVisible());
    paragraph(0)->hoverAt(struckCentre());
    EXPECT_TRUE(end->markerVisible());
    EXPECT_EQ(end->cursor().shape(), Qt::SizeHorCursor);
    // Pictures of the handles, to be looked at.
    QDir().mkpath(QStringLiteral(CORVANE_GRAB_DIR));
    ThemeManager theme(Brightness::light, BrandThemePalette::active());
    theme.attach(viewer.get());
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        theme.setBrightness(brightness);
        // The fade runs on the fake clock, so it has to be moved on by hand before the picture is
        // taken.
        timers.advance(std::chrono::milliseconds(200)); // the circles' fade
        QTest::qWait(0);
        const QString name = QStringLiteral("%1/edge_handles_%2.png")
                                 .arg(CORVANE_GRAB_DIR, brightness == Brightness::dark ? "dark" : "light");
        ASSERT_TRUE(viewer->grab().save(name)) << name.toStdString();
    }

    // The end edge dragged onto "foxtrot" of the next paragraph.
    const QPointF from = end->mapToGlobal(QPointF(end->width() / 2.0, end->height() / 2.0));
    // The drag stays with the handle of paragraph 0 even when the pointer is over paragraph 1,
    // which is why edgeDrag and dragSegmentIndex are checked on paragraph 0 below.
    end->pressAt(from);
    end->moveTo(wordAt(1, 1));
    ASSERT_TRUE(paragraph(0)->edgeDrag().has_value());
    EXPECT_FALSE(end->markerVisible()); // circles hide while dragging
    EXPECT_EQ(viewer->trims().dragSegmentIndex(), 0);
    // "echo" (10) is included although the pointer went straight to "foxtrot": the span is filled
    // between its two ends.
    EXPECT_EQ(deletedIn(viewer->renderedSegments(), kGroup), (QList<qint64>{2, 3, 10, 11}));
    EXPECT_TRUE(paragraph(1)->edgeSpecs().empty()); // no handles where the drag does not run

    // Dragging the end before the start never crosses it.
    end->moveTo(wordAt(0, 0));
    // The pointer is on word 0, but the end edge stops at the start edge, which leaves one deleted
    // word, 2.
    EXPECT_EQ(deletedIn(viewer->renderedSegments(), kGroup), QList<qint64>{2});
    // Moves back to "foxtrot", so that the release sends 2 to 11 and not the collapsed span.
    end->moveTo(wordAt(1, 1));

    end->release();
    ASSERT_TRUE(waitFor([&] { return delegate.retargets.size() == 1; }));
    EXPECT_EQ(delegate.retargets[0].group, kGroup);
    EXPECT_EQ(delegate.retargets[0].start, 2);
    EXPECT_EQ(delegate.retargets[0].end, 11);
    // Refused: the paragraphs are back as they were when the drag began.
    ASSERT_TRUE(waitFor([&] { return deletedIn(viewer->renderedSegments(), kGroup) == QList<qint64>{2, 3}; }));
    EXPECT_FALSE(viewer->trims().isDragging());
    EXPECT_FALSE(viewer->trims().dragSegmentIndex().has_value());
}

TEST_F(TrimViewerTest, ReleasingWhereItStartedSendsNothingAndViewChangesHasNoTrim)
{
    const TextEdit edit = deletion();
    // Drives the drag calls directly, without a handle. The start goes out to 1 and returns to 2,
    // so the final span equals the one the drag began with.
    viewer->trims().dragStarted(edit);
    viewer->trims().dragUpdated(edit, 1, 3);
    viewer->trims().dragUpdated(edit, 2, 3);
    viewer->trims().dragEnded(edit, 2, 3);
    // Lets queued work run first; otherwise the empty list could just mean that a request had not
    // gone out yet.
    QTest::qWait(0);
    EXPECT_TRUE(delegate.retargets.empty());

    TranscriptViewerConfig config = viewer->config();
    config.viewChanges = true;
    viewer->setConfig(config);
    // The same edit that could be dragged above gives no trim once viewChanges is on.
    EXPECT_FALSE(viewer->trims().deletionTrimForEdit(edit).has_value());
}

// A reload that lands while an edge is dragged becomes the drag's base: the
// preview stays on the new paragraphs, and a refusal brings back those, never
// the older copy taken when the drag began.
TEST_F(TrimViewerTest, AReloadDuringTheDragIsNeverOverwrittenByTheOlderSnapshot)
{
    const TextEdit edit = deletion();
    viewer->trims().dragStarted(edit);
    viewer->trims().dragUpdated(edit, 1, 3);

    QList<TranscriptSegment> newer = twoParagraphs();
    // The reloaded data carries the deletion as 2 to 3, without the dragged start at 1. The 1
    // expected after the reload can therefore come only from the preview being applied again.
    markDeleted(newer, 2, kGroup);
    markDeleted(newer, 3, kGroup);
    newer[1].words[2].text = QStringLiteral("hotel"); // the session changed a word meanwhile
    // The paragraph's text is stored apart from its words, so both have to change together.
    newer[1].text = QStringLiteral("echo foxtrot hotel");
    delegate.segments = newer;
    // Taken before the change is announced, so the wait below can't be satisfied by an earlier
    // load.
    const int loads = viewer->loadGeneration();
    delegate.dataChanged.add(std::nullopt);
    ASSERT_TRUE(waitFor([&] { return viewer->loadGeneration() > loads && !viewer->isLoading()
                                      && viewer->renderedSegments()[1].text.endsWith("hotel"); }));
    EXPECT_EQ(deletedIn(viewer->renderedSegments(), kGroup), (QList<qint64>{1, 2, 3})); // the preview, rebased

    viewer->trims().dragEnded(edit, 1, 3);
    ASSERT_TRUE(waitFor([&] { return delegate.retargets.size() == 1; }));
    ASSERT_TRUE(waitFor([&] { return deletedIn(viewer->renderedSegments(), kGroup) == QList<qint64>{2, 3}; }));
    // "hotel" tells the two possible bases apart: the copy from the drag's start would bring back
    // "golf", while the deletion marks 2 and 3 are the same in both.
    EXPECT_EQ(viewer->renderedSegments()[1].text, QStringLiteral("echo foxtrot hotel"));
}
