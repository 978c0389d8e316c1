// What the application puts into the editor view's transcript besides words:
// the chip of each imported-audio paragraph (its width, its row, its drag
// reaching the transcript's drop) and the annotation markers with their
// review popover.

#include "corvane/notifier.h"
#include "editor_ui/editor/editor_view.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/runtime/virtual_list.h"
#include "editor_ui/selection/word_selectable_text.h"
#include "editor_ui/tokens/brand_theme_palette.h"
#include "editor_ui/transcript/transcript_drop_placement.h"
#include "editor_ui/transcript/transcript_paragraph_item.h"
#include "editor_ui/transcript/transcript_viewer.h"
#include "editor_ui/transcript/transcript_viewer_scrolling.h"
#include "editor_ui/views/picker_popover.h"
#include "fake_clock.h"
#include "fake_viewer_delegate.h"

#include <QApplication>
#include <QLabel>
#include <QMimeData>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace corvane::testing {
namespace {

// Shows an editor view over a three-paragraph fake transcript and checks how the imported
// paragraph's chip and the annotation markers behave in it. The fixture gives the view a link.
// When a delegate is requested, the link fills it with paragraphs and writes its address back to
// the fixture, where a test can read the recorded moves. A test adjusts config(), calls show(),
// which waits for the three rows, and then sends mouse or drag events to the widgets. The clock is
// fake, so frames() moves time on and lets Qt deliver events and paint.
ui::TranscriptSegment insertsParagraph(int index, int words)
{
    ui::TranscriptSegment s;
    s.index = index;
    // Paragraphs start 10 s apart and last 9 s, which leaves 1 s between them: index 2 runs from
    // 20,000 to 29,000 ms.
    s.startMs = index * 10'000;
    s.endMs = s.startMs + 9'000;
    s.speakerId = QStringLiteral("s1");
    QStringList texts;
    for (int w = 0; w < words; ++w) {
        ui::TranscriptWord word;
        word.text = QStringLiteral("word%1").arg(w);
        // The unit id below is one higher than the state index: word 2 of paragraph 0 has state
        // index 2 and unit id 3. Numbers stay distinct across paragraphs up to 100 words each.
        word.stateIndex = index * 100 + w;
        word.startMs = s.startMs + w * 300;
        word.endMs = word.startMs + 250;
        word.unitId = ui::UnitId(index * 100 + w + 1);
        s.words.append(word);
        texts << word.text;
    }
    s.text = texts.join(QLatin1Char(' '));
    return s;
}

class MovingDelegate final : public FakeViewerDelegate {
public:
    std::vector<std::pair<ui::UnitId, qint64>> moved;
    QCoro::Task<void> moveImport(ui::UnitId unit, qint64 at) override
    {
        // The move is only recorded, so the paragraphs stay as they were. The coroutine has
        // nothing to await, so the entry can be checked right after the drop.
        moved.emplace_back(unit, at);
        co_return;
    }
};

class DelegateLink final : public ui::EditingSessionLink {
public:
    // Holds a reference to the caller's pointer, not a copy: the pointer is filled in when
    // createViewerDelegate() runs, and it has to outlive this link.
    explicit DelegateLink(MovingDelegate *&made) : m_made(made) {}
    std::unique_ptr<ui::TranscriptViewerDelegate> createViewerDelegate(ui::ViewerDelegateInputs) override
    {
        auto delegate = std::make_unique<MovingDelegate>();
        delegate->segments = {insertsParagraph(0, 6), insertsParagraph(1, 1), insertsParagraph(2, 6)};
        delegate->segments[1].isImported = true;
        delegate->segments[1].importFilename = QStringLiteral("Jingle");
        // Replaces the 101 that insertsParagraph(1, 1) gives, so the drag test can tell the
        // import's unit from the regular numbering.
        delegate->segments[1].words[0].unitId = 77;
        // The address is taken before the return hands ownership over; it is valid only while the
        // new owner keeps the delegate.
        m_made = delegate.get();
        return delegate;
    }
    QCoro::Task<void> separateMusic(qint64, qint64) override { co_return; }

private:
    MovingDelegate *&m_made;
};

class TranscriptInsertsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(1200, 800);
        theme = std::make_unique<ui::ThemeManager>(ui::Brightness::light, ui::BrandThemePalette::active());
        theme->attach(&window);
        new QVBoxLayout(&window);
        window.layout()->setContentsMargins(0, 0, 0, 0);
    }
    void TearDown() override
    {
        // The view is a child of the window, but the window is destroyed after the theme, the
        // notifier and the link, which are declared later. Deleting the view here ends it while
        // they still exist.
        delete view;
        // Carries out pending deleteLater() calls while the clock and the timers are still there.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    ui::EditorView config()
    {
        ui::EditorView c;
        c.editingSession = link;
        c.editorReady = &ready;
        c.isEditorInitialized = true;
        c.strings = std::make_shared<ui::EditorStrings>();
        return c;
    }
    ui::EditorViewState *show(ui::EditorView c)
    {
        view = new ui::EditorViewState(std::move(c), &window, ui::KitTime{clock, timers});
        window.layout()->addWidget(view);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        // qWaitFor() only lets real time pass, so the condition itself steps the fake clock on
        // each try. These checks are EXPECT because ASSERT needs a function returning void; a
        // timeout therefore fails the test without stopping it.
        EXPECT_TRUE(QTest::qWaitFor([this] {
            frames();
            ui::EditorTranscriptViewer *v = view->transcriptViewer();
            return v && v->renderedSegments().size() == 3 && v->list()->rowWidget(2);
        }));
        return view;
    }
    void frames(int rounds = 3)
    {
        // A round is 16 ms of fake time, so the default is 48 ms. Events run before and after the
        // repaint, so what painting posts is handled before the next round.
        for (int i = 0; i < rounds; ++i) {
            timers.advance(std::chrono::milliseconds(16));
            QCoreApplication::processEvents();
            window.repaint();
            QCoreApplication::processEvents();
        }
    }
    // Dereferences without a check, so call it only after show() has succeeded.
    ui::EditorTranscriptViewer &viewer() const { return *view->transcriptViewer(); }

    FakeClock clock;
    // Built from the clock, which therefore has to be declared first.
    FakeTimerFactory timers{clock};
    QWidget window;
    std::unique_ptr<ui::ThemeManager> theme;
    BoolNotifier ready{true};
    MovingDelegate *delegate = nullptr;
    std::shared_ptr<DelegateLink> link = std::make_shared<DelegateLink>(delegate);
    ui::EditorViewState *view = nullptr;
};

// The chip stands alone in its row at the paragraph width, 40 px above the
// next paragraph, follows the width, and its drag is the transcript's.
TEST_F(TranscriptInsertsTest, TheImportedParagraphIsTheChipAcrossTheParagraphWidth)
{
    struct Built {
        int index;
        double contentWidth;
    };
    // Rows can be built more than once, so all builds are recorded and checked, while started and
    // ended keep the callbacks of the latest chip.
    std::vector<Built> built;
    std::function<void()> started, ended;
    ui::EditorView c = config();
    c.importChipBuilder = [&](QWidget *parent, const ui::TranscriptSegment &segment, double contentWidth,
                              std::function<void()> onDragStarted, std::function<void()> onDragEnded) {
        built.push_back({int(segment.index), contentWidth});
        started = std::move(onDragStarted);
        ended = std::move(onDragEnded);
        auto *chip = new QLabel(segment.importFilename.value_or(QString()), parent);
        chip->setObjectName(QStringLiteral("chip"));
        chip->setFixedHeight(44);
        return chip;
    };
    show(std::move(c));

    ASSERT_FALSE(built.empty());
    for (const Built &b : built) {
        EXPECT_EQ(b.index, 1) << "only the imported paragraph gets a chip";
        EXPECT_DOUBLE_EQ(b.contentWidth, viewer().paragraphWidth());
    }
    // The cast gives null for any other kind of row, so the assertion below also checks the row's
    // type.
    auto *row = qobject_cast<ui::TranscriptImportItem *>(viewer().list()->rowWidget(1));
    ASSERT_TRUE(row);
    ASSERT_TRUE(row->chip());
    EXPECT_EQ(row->chip()->objectName(), "chip");
    // The row keeps the paragraphs' room on the left for a speaker's pill.
    const int inset = ui::TranscriptParagraphItem::inset;
    EXPECT_EQ(row->chip()->geometry(), QRect(inset, 0, row->width() - inset, 44));
    // The paragraph width, less what the list's scroll bar takes of it.
    const auto paragraphWide = [this](int width) {
        return width <= viewer().paragraphWidth() && width >= viewer().paragraphWidth() - 16;
    };
    EXPECT_TRUE(paragraphWide(row->chip()->width())) << row->chip()->width() << " " << viewer().paragraphWidth();
    EXPECT_EQ(viewer().list()->rowRect(1).height(), 44 + ui::TranscriptImportItem::spaceAfter);
    EXPECT_FALSE(viewer().item(1)) << "no speaker header and no paragraph text";
    EXPECT_FALSE(viewer().selectionController().segment(1));

    // A narrower window: the chip follows the paragraph width.
    const double wide = viewer().paragraphWidth();
    window.resize(700, 800);
    frames();
    // Makes sure the resize really narrowed the paragraphs; otherwise the width check below would
    // prove nothing.
    ASSERT_LT(viewer().paragraphWidth(), wide);
    // Fetched again because the resize may have replaced the row widget.
    row = qobject_cast<ui::TranscriptImportItem *>(viewer().list()->rowWidget(1));
    ASSERT_TRUE(row && row->chip());
    EXPECT_TRUE(paragraphWide(row->chip()->width())) << row->chip()->width() << " " << viewer().paragraphWidth();
    // The row's top less the scroll offset is its place in the viewport, so the chip has to sit at
    // the very top of its row.
    EXPECT_EQ(row->chip()->mapTo(viewer().list()->viewport(), QPoint(0, 0)).y(),
              viewer().list()->rowRect(1).top() - viewer().list()->scrollOffset());

    // The chip's drag moves its unit; a drop on the first paragraph's upper
    // half puts it at the start.
    ui::TranscriptImportDrop &drop = viewer().scrolling().importDrop();
    ASSERT_TRUE(started && ended);
    started();
    EXPECT_TRUE(drop.importDragActive());
    // The unit is known from the start callback alone, before any drag event; the data sent below
    // is just an empty object.
    EXPECT_EQ(drop.draggedImportUnitId(), std::optional<ui::UnitId>(77));
    QWidget *viewport = viewer().list()->viewport();
    QWidget *first = viewer().list()->rowWidget(0);
    // Two pixels below the first row's top edge, which is well inside its upper half.
    const QPoint at = viewport->mapFromGlobal(first->mapToGlobal(QPoint(first->width() / 2, 2)));
    QMimeData data;
    data.setData(ui::importChipMimeType(), QByteArray("{}"));
    // The events are made by hand, so no system drag runs. They keep Qt's order of enter, move,
    // drop, and the data has to outlive all three.
    QDragEnterEvent enter(at, Qt::MoveAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(at, Qt::MoveAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(viewport, &move);
    EXPECT_TRUE(drop.dropPlacement());
    QDropEvent dropped(QPointF(at), Qt::MoveAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(viewport, &dropped);
    ASSERT_EQ(delegate->moved.size(), 1u);
    // Paragraph 0 starts at 0 ms, so a drop before it moves unit 77 to 0.
    EXPECT_EQ(delegate->moved[0], (std::pair<ui::UnitId, qint64>(77, 0)));
    EXPECT_FALSE(drop.importDragActive());
    // A drag that ends without a drop leaves nothing behind either.
    started();
    ended();
    EXPECT_FALSE(drop.importDragActive());
    EXPECT_FALSE(drop.draggedImportUnitId());
}

// The configuration's annotations are drawn at their words; a right-click
// opens the review and tells the host, without opening the word menu; the
// same list handed over again leaves the open review alone.
TEST_F(TranscriptInsertsTest, AnnotationsReachTheirWordsAndARightClickOpensTheReview)
{
    ui::TranscriptUnitAnnotation breath;
    // State index 2 and unit id 3 both name the third word of the first paragraph, as
    // insertsParagraph() numbers them.
    breath.stateIndex = 2;
    breath.unitId = 3;
    breath.key = QStringLiteral("breath-1");
    breath.markerBuilder = [](QWidget *parent) {
        auto *tag = new QWidget(parent);
        tag->setObjectName(QStringLiteral("tag"));
        tag->setFixedSize(24, 20);
        return tag;
    };
    int popovers = 0;
    breath.popoverBuilder = [&popovers](QWidget *parent) {
        ++popovers;
        return new QLabel(QStringLiteral("Review"), parent);
    };
    breath.tooltip = QStringLiteral("Right-click to review breath");
    std::vector<ui::TranscriptAnnotationTarget> activated;
    int dismissed = 0;
    ui::EditorView c = config();
    c.annotations = {breath};
    c.onAnnotationActivated = [&](const ui::TranscriptAnnotationTarget &t) { activated.push_back(t); };
    c.onAnnotationReviewDismissed = [&] { ++dismissed; };
    const QList<ui::TranscriptUnitAnnotation> handed = c.annotations;
    // Passed as a copy, since the same configuration is changed and handed over again below.
    show(c);

    const auto tags = [this] {
        QList<QWidget *> out;
        // Hidden tags are left out, so a marker that is no longer shown does not count.
        for (QWidget *w : viewer().findChildren<QWidget *>(QStringLiteral("tag")))
            if (w->isVisible())
                out << w;
        return out;
    };
    ASSERT_EQ(tags().size(), 1);
    QWidget *tag = tags().front();
    // The tooltip is on the widget around the tag, not on the one the builder made.
    EXPECT_EQ(tag->parentWidget()->toolTip(), "Right-click to review breath");
    ui::WordSelectableText *paragraph = viewer().item(0)->selectableText();
    EXPECT_TRUE(paragraph->isAncestorOf(tag)) << "the marker stands in its word's paragraph";

    QTest::mouseClick(tag, Qt::RightButton, {}, QPoint(12, 10));
    frames();
    ASSERT_EQ(activated.size(), 1u);
    EXPECT_EQ(activated[0], (ui::TranscriptAnnotationTarget{2, 3, QStringLiteral("breath-1"), 0, false}));
    EXPECT_FALSE(paragraph->isContextMenuOpen()) << "the marker's right-click is not the word menu's";
    // The popover may take some frames to appear, so each try moves the fake clock by 16 ms.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        frames(1);
        return viewer().scrolling().annotationPopover() != nullptr;
    }));
    EXPECT_EQ(popovers, 1);

    // The host asks for the review it was told about, with the same list:
    // the review goes on.
    c.annotationTarget = activated[0];
    c.annotations = handed;
    view->setConfig(c);
    frames();
    ASSERT_TRUE(viewer().scrolling().annotationPopover());
    EXPECT_EQ(dismissed, 0);
    EXPECT_TRUE(viewer().scrolling().annotations().reviewedKey());
    // Later rebuilds hand over the same list and target: nothing is made again.
    const QPointer<ui::PickerPopover> open = viewer().scrolling().annotationPopover();
    const int made = popovers;
    // Only the title differs, so the view gets a changed configuration with the same annotations
    // and target.
    c.title = QStringLiteral("rebuilt");
    view->setConfig(c);
    frames();
    EXPECT_EQ(viewer().scrolling().annotationPopover(), open.data());
    EXPECT_EQ(popovers, made);
    EXPECT_EQ(tags().size(), 1) << "the marker is drawn again with the rebuilt paragraph";

    // The user closes it: the host hears of it once.
    open->dismiss();
    frames();
    // The count was 0 through both handovers, so this one call comes from the dismissal.
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(viewer().scrolling().annotations().reviewedKey());
}

} // namespace
} // namespace corvane::testing
