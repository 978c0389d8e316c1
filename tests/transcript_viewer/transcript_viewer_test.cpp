#include "ui_test_util.h"

#include "fake_viewer_delegate.h"

#include "editor_ui/transcript/silence_chip.h"
#include "editor_ui/transcript/transcript_paragraph_item.h"
#include "editor_ui/transcript/transcript_viewer.h"

#include "fake_clock.h"
#include "run_task.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace corvane::ui;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;
using corvane::testing::processEventsUntil;

namespace {

TranscriptSegment paragraph(int index, int words, const QString &stem = QStringLiteral("word"))
{
    TranscriptSegment s;
    s.index = index;
    s.startMs = index * 10'000;
    s.endMs = s.startMs + 9'000;
    s.speakerId = QStringLiteral("s1");
    QStringList texts;
    for (int w = 0; w < words; ++w) {
        TranscriptWord word;
        word.text = QStringLiteral("%1%2").arg(stem).arg(w);
        word.stateIndex = index * 1000 + w;
        word.startMs = s.startMs + w * 300;
        word.endMs = word.startMs + 250;
        word.unitId = UnitId(index * 1000 + w + 1);
        s.words.append(word);
        texts << word.text;
    }
    s.text = texts.join(QLatin1Char(' '));
    return s;
}

QList<TranscriptSegment> paragraphs(int count, int words = 12)
{
    QList<TranscriptSegment> out;
    for (int i = 0; i < count; ++i)
        out.append(paragraph(i, words));
    return out;
}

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
    std::unique_ptr<EditorTranscriptViewer> makeViewer()
    {
        auto viewer = std::make_unique<EditorTranscriptViewer>(delegate, TranscriptViewerConfig{}, strings, nullptr,
                                                               nullptr, KitTime{clock, timers});
        viewer->resize(900, 600);
        QObject::connect(viewer.get(), &EditorTranscriptViewer::renderedCountChanged,
                         [this](int n) { counts.push_back(n); });
        viewer->show();
        return viewer;
    }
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
        delegate.dataChanged.add(std::nullopt);
        ASSERT_TRUE(waitFor([&] { return viewer->loadGeneration() == 2 && !counts.empty(); }));
        QTest::qWait(0);
        EXPECT_EQ(counts, std::vector<int>{row.paragraphs}) << row.paragraphs;
    }
}

TEST_F(ViewerTest, OnlyTheNewestLoadAppliesAndItsFailureAloneShowsTheError)
{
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
    delegate.release(0);
    delegate.release(1);
    ASSERT_TRUE(waitFor([&] { return delegate.finished == 3; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(viewer->renderedSegments().size(), 5) << "a stale load changes nothing";
    EXPECT_FALSE(viewer->loadError()) << "nor does a stale failure";
    EXPECT_FALSE(viewer->retryButton()->isVisible());
}

TEST_F(ViewerTest, ErrorRetryAndEmptyStates)
{
    delegate.failWith = QStringLiteral("engine gone");
    delegate.segments = paragraphs(2);
    auto viewer = makeViewer();
    viewer->setEditorReady(true);
    ASSERT_TRUE(waitFor([&] { return viewer->loadError().has_value(); }));
    EXPECT_TRUE(viewer->retryButton()->isVisible());
    bool shown = false;
    for (QLabel *label : viewer->findChildren<QLabel *>())
        shown = shown || (label->isVisible() && label->text() == QStringLiteral("Error: engine gone"));
    EXPECT_TRUE(shown);

    delegate.failWith.reset();
    QTest::mouseClick(viewer->retryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return viewer->renderedSegments().size() == 2; }));
    EXPECT_FALSE(viewer->retryButton()->isVisible());
    EXPECT_TRUE(viewer->list()->isVisible());

    // Empty: blank while loading, then the notice.
    delegate.segments.clear();
    delegate.holdLoads = true;
    auto empty = makeViewer();
    empty->setEditorReady(true);
    EXPECT_TRUE(empty->isLoading());
    EXPECT_FALSE(empty->emptyLabel()->isVisible());
    delegate.release(0);
    ASSERT_TRUE(waitFor([&] { return !empty->isLoading(); }));
    EXPECT_TRUE(empty->emptyLabel()->isVisible());
    EXPECT_EQ(empty->emptyLabel()->text(), QStringLiteral("No transcript segments"));
}

TEST_F(ViewerTest, AChangedParagraphLosesItsMeasuredHeight)
{
    delegate.segments = paragraphs(3, 3);
    auto viewer = makeViewer();
    viewer->setEditorReady(true);
    ASSERT_TRUE(waitFor([&] { return viewer->renderedSegments().size() == 3; }));
    const int before = viewer->list()->rowRect(1).height();
    const int first = viewer->list()->rowRect(0).height();

    delegate.segments[1] = paragraph(1, 300, QStringLiteral("longer"));
    delegate.dataChanged.add(std::nullopt);
    ASSERT_TRUE(waitFor([&] { return viewer->renderedSegments()[1].words.size() == 300; }));
    TranscriptParagraphItem *item = viewer->item(1);
    ASSERT_NE(item, nullptr);
    EXPECT_GT(viewer->list()->rowRect(1).height(), before * 3);
    EXPECT_EQ(viewer->list()->rowRect(1).height(), item->heightForWidth(item->width()));
    EXPECT_EQ(viewer->list()->rowRect(0).height(), first);
}

TEST_F(ViewerTest, ASilenceShowsAsItsChipWithItsLength)
{
    delegate.segments = paragraphs(2, 4);
    TranscriptWord &silence = delegate.segments[0].words[2];
    silence.isSilence = true;
    silence.silenceDurationMs = 1500;
    auto viewer = makeViewer();
    viewer->setEditorReady(true);
    ASSERT_TRUE(waitFor([&] { return viewer->item(0) && viewer->item(1); }));
    ASSERT_TRUE(waitFor([&] { return !viewer->item(0)->findChildren<TranscriptSilenceMarker *>().isEmpty(); }));
    const auto chips = viewer->item(0)->findChildren<TranscriptSilenceMarker *>();
    ASSERT_EQ(chips.size(), 1);
    EXPECT_EQ(chips.first()->label(), QStringLiteral("1.5s"));
    EXPECT_TRUE(viewer->item(1)->findChildren<TranscriptSilenceMarker *>().isEmpty());
}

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
    const QPoint blank(viewport->width() - 4, textCentre.y());
    ASSERT_FALSE(text->geometry().contains(text->parentWidget()->mapFrom(viewport, blank)));

    QTest::mousePress(viewport, Qt::LeftButton, {}, blank);
    QTest::mouseMove(viewport, blank - QPoint(7, 0));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, blank - QPoint(7, 0));
    EXPECT_TRUE(text->selectedRanges().empty());
    EXPECT_FALSE(text->isDragging());

    QTest::mousePress(viewport, Qt::LeftButton, {}, blank);
    QTest::mouseMove(viewport, textCentre);
    EXPECT_TRUE(text->isDragging());
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, textCentre);
    EXPECT_FALSE(text->isDragging());
    ASSERT_EQ(text->selectedRanges().size(), 1u);
    EXPECT_EQ(text->selectedRanges().front().end, int(delegate.segments[0].text.size()))
        << "from the last word (nearest the blank on the right) back to the pointer";
}
