// The transcript viewer's parts wired to each other: the word-gap drop place,
// the topic previews, the annotation review against paragraph
// interaction, menus and pending groups, the selected group's scroll, and the
// selection's time range and clipboard state.

#include "ui_test_util.h"

#include "fake_viewer_delegate.h"

#include "editor_ui/selection/paragraph_text_view.h"
#include "editor_ui/selection/word_selectable_text.h"
#include "editor_ui/transcript/pending_edit_groups.h"
#include "editor_ui/transcript/transcript_caret_commands.h"
#include "editor_ui/transcript/transcript_paragraph_item.h"
#include "editor_ui/transcript/transcript_placement_indicator.h"
#include "editor_ui/transcript/transcript_viewer.h"
#include "editor_ui/transcript/transcript_viewer_scrolling.h"

#include "fake_clock.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QScrollBar>

using namespace corvane::ui;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using corvane::testing::processEventsUntil;

namespace {

// Builds a paragraph whose times and ids follow from its index. Words start 300 ms apart and last
// 250 ms, so the 9 s paragraph holds at most 30 of them: word 29 ends at 8700 + 250 = 8950 ms.
// State indices step by 1000 per paragraph and unit ids are one higher, so word 2 of paragraph 1
// has state index 1002 and unit 1003; both stay unique while a paragraph has no more than 1000
// words. Even paragraphs speak as s1, odd ones as s2.
TranscriptSegment wiredParagraph(int index, int words, std::optional<QString> topic = std::nullopt)
{
    TranscriptSegment s;
    s.index = index;
    s.startMs = index * 10'000;
    s.endMs = s.startMs + 9'000;
    s.speakerId = index % 2 ? QStringLiteral("s2") : QStringLiteral("s1");
    QStringList texts;
    for (int w = 0; w < words; ++w) {
        TranscriptWord word;
        word.text = QStringLiteral("word%1").arg(w);
        word.stateIndex = index * 1000 + w;
        word.startMs = s.startMs + w * 300;
        word.endMs = word.startMs + 250;
        word.unitId = UnitId(index * 1000 + w + 1);
        word.topic = topic;
        s.words.append(word);
        texts << word.text;
    }
    s.text = texts.join(QLatin1Char(' '));
    return s;
}

// Start of word `w` in a paragraph built above.
int wordStart(const TranscriptSegment &s, int w)
{
    // Each word before `w` counts with the one space that joins it to the next. With five-letter
    // words, word 3 starts at 3 * (5 + 1) = 18.
    int offset = 0;
    for (int i = 0; i < w; ++i)
        offset += int(s.words[i].text.size()) + 1;
    return offset;
}

// Holds a viewer without a host widget, driven by a fake clock. A test fills `delegate` first,
// then calls open(); later steps wait with waitFor() or settle().
class ViewerWiringTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        ensureSystemUiFont();
        BrandThemePalette::activate(BrandThemePalette::blue());
        // Set before open(), which hands the strings to the viewer's constructor; the topic
        // preview test expects this label for a speaker without a contact.
        strings.unknownSpeakerLabel = QStringLiteral("Unknown");
    }
    // Needs at least one paragraph in `delegate`: the wait also asks for the text of paragraph 0,
    // so an empty transcript would run into the timeout. A fatal assertion here only leaves this
    // function, which is why callers wrap the call in ASSERT_NO_FATAL_FAILURE.
    void open(TranscriptViewerConfig config = {}, int height = 600)
    {
        viewer = std::make_unique<EditorTranscriptViewer>(delegate, std::move(config), strings, nullptr, nullptr,
                                                          KitTime{clock, timers});
        viewer->resize(900, height);
        viewer->show();
        viewer->setEditorReady(true);
        ASSERT_TRUE(waitFor([&] { return viewer->isFullyRendered() && text(0); }));
        settle();
    }
    // Waits up to 5 s of real time and leaves the fake clock alone. A condition that depends on a
    // fake timer has to advance `timers` itself.
    bool waitFor(const std::function<bool()> &done)
    {
        return processEventsUntil(done, std::chrono::milliseconds(5000));
    }
    // Alternates the two kinds of time: each round moves the fake clock by 50 ms, then runs the Qt
    // event loop for about 10 ms, since its condition never holds. Work that events start in one
    // round can so meet its timers in the next. The default four rounds make 200 ms of fake time.
    void settle(int rounds = 4)
    {
        for (int i = 0; i < rounds; ++i) {
            timers.advance(std::chrono::milliseconds(50));
            processEventsUntil([] { return false; }, std::chrono::milliseconds(10));
        }
    }
    // Null while the paragraph has no built item. wordBox() doesn't check for that, so it may only
    // be asked about built paragraphs.
    WordSelectableText *text(int index) const
    {
        TranscriptParagraphItem *item = viewer->item(index);
        return item ? item->selectableText() : nullptr;
    }
    // The global box of word `w` of paragraph `index`.
    QRectF wordBox(int index, int w) const
    {
        const ParagraphTextView &view = text(index)->textView();
        const TextRange range = text(index)->config().wordBoundaries[size_t(w)];
        // A word without a drawn box gives an empty rectangle, which the caller has to check
        // before computing a position from it.
        const QRectF local = view.wordRenderedRect(range).value_or(QRectF());
        return QRectF(view.mapToGlobal(local.topLeft()), local.size());
    }

    // The order matters: `timers` is built on `clock`, and `viewer`, declared last, is destroyed
    // first, while the clock, timers and delegate it was given still exist.
    FakeClock clock;
    FakeTimerFactory timers{clock};
    FakeViewerDelegate delegate;
    EditorStrings strings;
    std::unique_ptr<EditorTranscriptViewer> viewer;
};

} // namespace

TEST_F(ViewerWiringTest, AMovedClipDroppedBetweenTwoWordsGoesIntoThatGapWithAVerticalCaret)
{
    for (int i = 0; i < 3; ++i)
        delegate.segments.append(wiredParagraph(i, 8));
    ASSERT_NO_FATAL_FAILURE(open());
    TranscriptImportDrop &drop = viewer->scrolling().importDrop();
    // Unit 77 belongs to no word here: the three paragraphs use units 1 to 8, 1001 to 1008 and
    // 2001 to 2008.
    drop.onImportDragStarted(UnitId(77));

    // Between the third and the fourth word of the second paragraph.
    const QRectF third = wordBox(1, 2);
    const QRectF fourth = wordBox(1, 3);
    ASSERT_FALSE(third.isEmpty());
    // Halfway between the two boxes and at mid-height of the line, in global coordinates as
    // wordBox() returns them.
    const QPointF gap((third.right() + fourth.left()) / 2 + 0.5, third.center().y());
    drop.updateDropPlacement(gap);
    const std::optional<TranscriptDropPlacement> placement = drop.dropPlacement();
    ASSERT_TRUE(placement.has_value());
    ASSERT_TRUE(placement->caretCenter.has_value()) << "a word gap, not a paragraph boundary";
    EXPECT_NEAR(placement->caretCenter->y(), third.center().y(), third.height() / 2);
    // The gap before word 3 is named by that word's start offset, 18 in this paragraph.
    EXPECT_EQ(placement->stateIndex, stateIndexForWordGap(viewer->renderedSegments(), 1, wordStart(delegate.segments[1], 3)));
    ASSERT_NE(viewer->scrolling().placementIndicator(), nullptr);
    EXPECT_GT(viewer->scrolling().placementIndicator()->height(), viewer->scrolling().placementIndicator()->width())
        << "the caret between words stands upright";

    // Below the text of a paragraph's last line there is no word gap: the
    // boundary between paragraphs takes over.
    drop.onImportDragEnded();
    EXPECT_EQ(viewer->scrolling().placementIndicator(), nullptr);
}

TEST_F(ViewerWiringTest, TopicPreviewsCarryTheSpeakersNameAndColour)
{
    // Both paragraphs carry the same topic, so one topic with two previews is expected. Only s1
    // gets a contact below; s2, who speaks in the second paragraph, has to fall back to the
    // unknown label.
    delegate.segments = {wiredParagraph(0, 4, QStringLiteral("Intro")), wiredParagraph(1, 4, QStringLiteral("Intro"))};
    delegate.contacts.insert(QStringLiteral("s1"), SpeakerContact{QStringLiteral("c1"), QStringLiteral("Ada"), {}});
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_FALSE(delegate.topicsSet.empty());
    const QList<TranscriptTopic> topics = delegate.topicsSet.back();
    ASSERT_EQ(topics.size(), 1);
    ASSERT_EQ(topics[0].previews.size(), 2);
    EXPECT_EQ(topics[0].previews[0].speakerName, QStringLiteral("Ada"));
    EXPECT_EQ(topics[0].previews[1].speakerName, QStringLiteral("Unknown"));
    EXPECT_EQ(topics[0].previews[0].speakerColor, QColor(Qt::darkBlue).rgba());
}

TEST_F(ViewerWiringTest, AnAnnotationReviewEndsOnInteractionMenusAndASelectedGroup)
{
    for (int i = 0; i < 3; ++i)
        delegate.segments.append(wiredParagraph(i, 6));
    // A pending deletion in the second paragraph, group 5.
    delegate.segments[1].words[2].isPendingDelete = true;
    delegate.segments[1].words[2].groupId = GroupId(5);
    ASSERT_NO_FATAL_FAILURE(open());
    auto *groups = new PendingEditGroups(*viewer, delegate, KitTime{clock, timers});
    groups->attach();
    int menusHidden = 0;
    TranscriptViewerHooks hooks = viewer->hooks();
    // The hook in place after attach() is kept and called from the counting one, so the menus are
    // still hidden while the test counts.
    const auto hideAll = hooks.hideAllPersistentDiscardMenus;
    hooks.hideAllPersistentDiscardMenus = [&menusHidden, hideAll] {
        ++menusHidden;
        hideAll();
    };
    viewer->setHooks(hooks);

    TranscriptViewerScrolling &scrolling = viewer->scrolling();
    int dismissed = 0;
    scrolling.onAnnotationReviewDismissed = [&] { ++dismissed; };
    const TranscriptWord &breathWord = delegate.segments[0].words[1];
    TranscriptUnitAnnotation breath;
    breath.stateIndex = breathWord.stateIndex;
    breath.unitId = *breathWord.unitId;
    breath.key = QStringLiteral("breath-1");
    // The target repeats the annotation's state index, unit and key, so that it points at that
    // very annotation.
    TranscriptAnnotationTarget target;
    target.stateIndex = breath.stateIndex;
    target.unitId = breath.unitId;
    target.key = breath.key;

    struct Case {
        const char *name;
        std::function<void()> act;
    };
    // Each action concerns a paragraph other than the reviewed one: the annotation lies in
    // paragraph 0, the interaction and the menu in paragraph 2, group 5 in paragraph 1.
    const Case cases[] = {
        {"the user starts interacting with a paragraph", [&] { text(2)->config().onInteractionStart(); }},
        {"a paragraph opens its word menu", [&] { viewer->caret().hideOtherContextMenus(2); }},
        {"a pending group is selected", [&] { groups->applySelectedGroup(GroupId(5)); }},
    };
    int revision = 0;
    for (const Case &c : cases) {
        // The same annotation is opened again for each case; only the revision, 1 to 3, tells the
        // requests apart.
        target.revision = ++revision;
        const int hiddenBefore = menusHidden;
        scrolling.setAnnotations({breath}, target);
        ASSERT_TRUE(scrolling.annotations().reviewedKey().has_value()) << c.name;
        EXPECT_EQ(menusHidden, hiddenBefore + 1) << "opening the review hides the discard menus: " << c.name;
        // Read after the review has opened, so that only a dismissal caused by the action counts.
        const int before = dismissed;
        c.act();
        EXPECT_FALSE(scrolling.annotations().reviewedKey().has_value()) << c.name;
        EXPECT_EQ(dismissed, before + 1) << "the host hears of it: " << c.name;
    }
}

TEST_F(ViewerWiringTest, TheSelectedGroupGlidesThroughTheScrollOwnerNotAsAUserScroll)
{
    // Twelve paragraphs of 30 words in a view 400 pixels high leave paragraph 9 below the visible
    // part, so selecting its group needs a scroll.
    for (int i = 0; i < 12; ++i)
        delegate.segments.append(wiredParagraph(i, 30));
    delegate.segments[9].words[4].isPendingDelete = true;
    delegate.segments[9].words[4].groupId = GroupId(9);
    ASSERT_NO_FATAL_FAILURE(open({}, 400));
    auto *groups = new PendingEditGroups(*viewer, delegate, KitTime{clock, timers});
    groups->attach();
    TranscriptScrollOwner &owner = viewer->scrolling().owner();
    std::vector<TranscriptScrollOwner::Owner> owners;
    // Notes who owns the scroll at the moment of each change of the bar's value; looking only
    // afterwards would show none.
    QObject::connect(viewer->list()->verticalScrollBar(), &QScrollBar::valueChanged,
                     [&] { owners.push_back(owner.owner()); });

    ASSERT_TRUE(groups->applySelectedGroup(GroupId(9)));
    // The fake clock moves 20 ms at each poll, or the glide's timers would never fire. A value
    // above 0 is asked for as well, because having no owner alone could also describe the view
    // before the glide.
    ASSERT_TRUE(waitFor([&] {
        timers.advance(std::chrono::milliseconds(20));
        return viewer->list()->verticalScrollBar()->value() > 0 && owner.owner() == TranscriptScrollOwner::Owner::none;
    }));
    ASSERT_FALSE(owners.empty());
    for (TranscriptScrollOwner::Owner o : owners)
        EXPECT_NE(o, TranscriptScrollOwner::Owner::user) << "the view's own scroll is never the user's";
    EXPECT_GT(owners.size(), 2u) << "an eased glide, not one jump";
}

TEST_F(ViewerWiringTest, TheSelectionsTimeRangeIsSentAgainAfterAReloadAndTheClipboardIsReadOnChange)
{
    for (int i = 0; i < 3; ++i)
        delegate.segments.append(wiredParagraph(i, 6));
    std::vector<std::pair<std::optional<qint64>, std::optional<qint64>>> ranges;
    TranscriptViewerConfig config;
    config.onSelectionTimeRange = [&](std::optional<qint64> a, std::optional<qint64> b) { ranges.emplace_back(a, b); };
    // Emptied before the viewer opens, so that the later true can only come from the text set
    // after that.
    QGuiApplication::clipboard()->clear();
    ASSERT_NO_FATAL_FAILURE(open(config));
    ASSERT_FALSE(viewer->clipboardHasText());

    // Text copied elsewhere is seen when the selection changes.
    QGuiApplication::clipboard()->setText(QStringLiteral("from another program"));
    const TranscriptSegment &second = delegate.segments[1];
    // Covers "word1 word2": from offset 6 to 18 - 1 = 17, leaving out the space before word 3.
    const TextRange words{wordStart(second, 1), wordStart(second, 3) - 1};
    viewer->selectionController().selectAll({{1, {words}}}, words, 1);
    settle();
    EXPECT_TRUE(viewer->clipboardHasText());
    ASSERT_FALSE(ranges.empty());
    const auto selectedRange = ranges.back();
    ASSERT_TRUE(selectedRange.first.has_value());

    // Forgets the ranges sent so far, so that what arrives from here on belongs to the reload.
    ranges.clear();
    delegate.dataChanged.add(std::nullopt);
    // The first load was generation 1. Waiting for 2 as well as for the end of loading keeps the
    // test from passing on the state before the reload began.
    ASSERT_TRUE(waitFor([&] { return viewer->loadGeneration() == 2 && !viewer->isLoading(); }));
    settle();
    ASSERT_FALSE(ranges.empty()) << "a reload sends the selection's range again";
    EXPECT_EQ(ranges.back(), selectedRange);
    // The clipboard is shared by the whole application, so the text is not left behind for later
    // tests.
    QGuiApplication::clipboard()->clear();
}
