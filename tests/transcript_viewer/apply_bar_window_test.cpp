// The bar over a pending correction (its take, Discard and Apply) opened the
// way a user opens it, by a secondary click on the corrected words through
// the top-level window, with the transcript pane framed by other bars and
// panels as in the editor. Runs on a real X server (xvfb, xcb).

#include "ui_test_util.h"

#include "fake_viewer_delegate.h"

#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/selection/edit_action_popover.h"
#include "editor_ui/selection/paragraph_text_view.h"
#include "editor_ui/selection/word_selectable_text.h"
#include "editor_ui/transcript/pending_edit_groups.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/transcript/transcript_paragraph_item.h"
#include "editor_ui/transcript/transcript_viewer.h"
#include "editor_ui/views/picker_popover.h"

#include "run_task.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QTest>
#include <QWindow>

using namespace corvane::ui;
using corvane::testing::processEventsUntil;
using namespace std::chrono_literals;

namespace {

constexpr GroupId kCorrection{7};

// A filled box standing in for the bars and panels around the transcript.
QWidget *frameBox(QWidget *parent, const QRect &geometry)
{
    auto *box = new QWidget(parent);
    box->setAutoFillBackground(true);
    box->setGeometry(geometry);
    return box;
}

class ApplyBarWindowTest : public UiTest {
protected:
    void TearDown() override
    {
        PickerPopover::dismissAll();
        viewer = nullptr;
        host.reset();
        theme.reset();
        QTest::qWait(0);
        UiTest::TearDown();
    }

    // The window: a top bar 120 px tall, a panel on the left 220 px wide and
    // one on the right; the transcript fills the rest. The first word of the
    // first paragraph is replaced by a pending correction.
    void open(Brightness brightness)
    {
        ensureSystemUiFont();
        BrandThemePalette::activate(BrandThemePalette::blue());
        delegate.segments.clear();
        for (int i = 0; i < 3; ++i)
            delegate.segments.append(numberedParagraph(i, 8));
        TranscriptSegment &first = delegate.segments[0];
        first.words[0].isPendingDelete = true;
        first.words[0].groupId = kCorrection;
        TranscriptWord inserted = first.words[0];
        inserted.text = QStringLiteral("garden");
        inserted.isPendingDelete = false;
        inserted.isPendingInsert = true;
        inserted.stateIndex = 900;
        inserted.unitId = UnitId(900);
        first.words.insert(1, inserted);
        QStringList texts;
        for (const TranscriptWord &w : first.words)
            texts << w.text;
        first.text = texts.join(QLatin1Char(' '));

        host = std::make_unique<QWidget>();
        host->resize(1100, 600);
        OverlayHost::install(host.get());
        theme = std::make_unique<ThemeManager>(brightness, BrandThemePalette::blue());
        theme->attach(host.get());
        frameBox(host.get(), QRect(0, 0, 1100, 120));
        frameBox(host.get(), QRect(0, 120, 220, 480));
        frameBox(host.get(), QRect(800, 120, 300, 480));
        TranscriptViewerConfig config;
        config.editingAllowed = true;
        viewer = new EditorTranscriptViewer(delegate, config, EditorStrings{}, nullptr, host.get());
        viewer->setGeometry(QRect(220, 120, 580, 480));
        // The editor's group handling, with the session's accepting counted here.
        (new PendingEditGroups(*viewer, delegate))->attach();
        TranscriptViewerHooks hooks = viewer->hooks();
        hooks.acceptGroup = [this](const TextEdit &) { ++accepted; };
        hooks.discardGroup = [](const TextEdit &) {};
        viewer->setHooks(std::move(hooks));
        host->show();
        host->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(host.get(), 5000));
        viewer->setEditorReady(true);
        ASSERT_TRUE(processEventsUntil([&] { return paragraph0() && paragraph0()->isVisible(); }, 5000ms));
        QTest::qWait(50);
    }

    QWindow *window() const { return host->windowHandle(); }
    WordSelectableText *paragraph0() const
    {
        TranscriptParagraphItem *item = viewer ? viewer->item(0) : nullptr;
        return item ? item->selectableText() : nullptr;
    }
    // The transcript's visible box in window coordinates.
    QRect pane() const
    {
        auto *area = viewer->findChild<QAbstractScrollArea *>();
        QWidget *port = area ? area->viewport() : viewer;
        return QRect(port->mapTo(host.get(), QPoint(0, 0)), port->size());
    }
    // The struck word the correction replaced, in window coordinates.
    QRect struckWord() const
    {
        const ParagraphTextView &view = paragraph0()->textView();
        const auto box = view.wordRenderedRect(paragraph0()->config().wordBoundaries.at(0));
        return box ? QRect(view.mapTo(host.get(), box->topLeft().toPoint()), box->size().toSize()) : QRect();
    }
    // Shown word `i` of the first paragraph (words waiting to be deleted are
    // not counted), in window coordinates.
    QRect shownWord(int i) const
    {
        const ParagraphTextView &view = paragraph0()->textView();
        const auto box = view.wordRenderedRect(paragraph0()->config().wordBoundaries.at(size_t(i)));
        return box ? QRect(view.mapTo(host.get(), box->topLeft().toPoint()), box->size().toSize()) : QRect();
    }
    // The correction's new words, in window coordinates.
    QRect newWords() const
    {
        WordSelectableText *text = paragraph0();
        for (const TextEdit &edit : text->edits())
            if (!edit.insertedText.isEmpty()) {
                const ParagraphTextView &view = text->textView();
                const auto span = discardAnchorRenderedSpan(view.map(), text->edits(), edit);
                const auto rects = span ? view.renderedRangeRects(*span) : std::nullopt;
                if (rects)
                    return QRect(view.mapTo(host.get(), rects->first.topLeft().toPoint()),
                                 rects->first.size().toSize());
            }
        return {};
    }
    void rightClick(QPoint at)
    {
        QTest::mouseMove(window(), at);
        QTest::mouseClick(window(), Qt::RightButton, {}, at);
    }
    // The bar's box in window coordinates, once it is placed.
    std::optional<QRect> bar() const
    {
        EditActionPopover *popover = paragraph0() ? EditActionPopover::existing(*paragraph0()) : nullptr;
        PickerPopover *shown = popover ? popover->popover() : nullptr;
        if (!shown || !shown->panel() || !shown->panel()->isVisible())
            return std::nullopt;
        const QRect content = shown->contentGeometry();
        QWidget *layer = shown->panel()->parentWidget();
        return QRect(layer->mapTo(host.get(), content.topLeft()), content.size());
    }

    FakeViewerDelegate delegate;
    std::unique_ptr<ThemeManager> theme;
    std::unique_ptr<QWidget> host;
    EditorTranscriptViewer *viewer = nullptr;
    int accepted = 0;
};

TEST_F(ApplyBarWindowTest, TheBarOverACorrectionOnTheFirstLineStaysInsideTheTranscriptPane)
{
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        const char *name = brightness == Brightness::light ? "light" : "dark";
        ASSERT_NO_FATAL_FAILURE(open(brightness));
        const QRect word = struckWord();
        ASSERT_FALSE(word.isEmpty()) << name;
        ASSERT_TRUE(pane().contains(word)) << name;
        // Little room above the first line inside the pane, plenty in the window.
        ASSERT_LT(word.top() - pane().top(), 40) << name;

        QTest::mouseMove(window(), word.center());
        QTest::mouseClick(window(), Qt::RightButton, {}, word.center());
        ASSERT_TRUE(processEventsUntil([&] { return bar().has_value(); }, 3000ms)) << name;
        QTest::qWait(50);
        const QRect box = *bar();
        const QString shot = QDir(QStringLiteral(CORVANE_GRAB_DIR)).filePath(QStringLiteral("apply_bar_first_line_%1.png").arg(name));
        QDir().mkpath(QStringLiteral(CORVANE_GRAB_DIR));
        EXPECT_TRUE(host->grab().save(shot));

        EXPECT_TRUE(pane().contains(box)) << name << ": the bar " << box.x() << "," << box.y() << " " << box.width()
                                          << "x" << box.height() << " leaves the pane " << pane().x() << ","
                                          << pane().y() << " " << pane().width() << "x" << pane().height();
        EXPECT_GE(box.top(), word.bottom()) << name << ": with no room above, it stands below the words";
        EXPECT_FALSE(box.intersects(word)) << name;
        PickerPopover::dismissAll();
        QTest::qWait(20);
        viewer = nullptr;
        host.reset();
        theme.reset();
        QTest::qWait(0);
    }
}

// The editor's own path: the correction is the session's selected group, so
// its bar is already open over the new words when the user right-clicks them;
// the bar shows again there, inside the pane, and its Apply accepts.
TEST_F(ApplyBarWindowTest, ARightClickOnANewWordWhoseBarIsOpenShowsTheBarAndApplyAccepts)
{
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        const char *name = brightness == Brightness::light ? "light" : "dark";
        ASSERT_NO_FATAL_FAILURE(open(brightness));
        delegate.selectedGroup = kCorrection;
        delegate.selectedGroupChanged.add(kCorrection);
        ASSERT_TRUE(processEventsUntil([&] { return bar().has_value(); }, 3000ms)) << name;
        const QRect words = newWords();
        ASSERT_FALSE(words.isEmpty()) << name;

        rightClick(words.center());
        QTest::qWait(50);
        ASSERT_TRUE(processEventsUntil([&] { return bar().has_value(); }, 3000ms)) << name;
        const QRect box = *bar();
        EXPECT_TRUE(pane().contains(box)) << name;
        EXPECT_FALSE(box.intersects(words)) << name;
        const QString shot = QDir(QStringLiteral(CORVANE_GRAB_DIR)).filePath(QStringLiteral("apply_bar_selected_%1.png").arg(name));
        QDir().mkpath(QStringLiteral(CORVANE_GRAB_DIR));
        EXPECT_TRUE(host->grab().save(shot));

        EditActionPopover *popover = EditActionPopover::existing(*paragraph0());
        QWidget *apply = popover->popover()->panel()->findChild<QWidget *>(QStringLiteral("applyEdit"));
        ASSERT_NE(apply, nullptr) << name;
        const QPoint at = apply->mapTo(host.get(), apply->rect().center());
        QTest::mouseMove(window(), at);
        QTest::mouseClick(window(), Qt::LeftButton, {}, at);
        ASSERT_TRUE(processEventsUntil([&] { return accepted == 1; }, 3000ms)) << name;
        EXPECT_FALSE(bar().has_value()) << name;
        accepted = 0;
        PickerPopover::dismissAll();
        QTest::qWait(20);
        viewer = nullptr;
        host.reset();
        theme.reset();
        QTest::qWait(0);
    }
}

// A correction whose audio was generated: the bar's take button opens the
// dropdown of takes, a card as wide as the popover that holds it, with no
// strip of the popover's own background beside it.
TEST_F(ApplyBarWindowTest, TheTakeDropdownIsExactlyAsWideAsItsCard)
{
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        const char *name = brightness == Brightness::light ? "light" : "dark";
        delegate.previews = {{kCorrection, EditorPreviewState{kCorrection, 3, 0}}};
        ASSERT_NO_FATAL_FAILURE(open(brightness));
        delegate.selectedGroup = kCorrection;
        delegate.selectedGroupChanged.add(kCorrection);
        ASSERT_TRUE(processEventsUntil([&] { return bar().has_value(); }, 3000ms)) << name;
        QTest::qWait(50);
        EditActionPopover *popover = EditActionPopover::existing(*paragraph0());
        QWidget *takes = popover->popover()->panel()->findChild<QWidget *>(QStringLiteral("previewButton"));
        ASSERT_NE(takes, nullptr) << name;
        const QPoint at = takes->mapTo(host.get(), takes->rect().center());
        QTest::mouseMove(window(), at);
        QTest::mouseClick(window(), Qt::LeftButton, {}, at);
        ASSERT_TRUE(processEventsUntil([&] { return popover->dropdown() && popover->dropdown()->isVisible(); }, 3000ms))
            << name;
        QTest::qWait(50);
        TtsPreviewDropdown *card = popover->dropdown();
        PickerPopover *holder = nullptr;
        for (PickerPopover *shown : PickerPopover::stack())
            if (shown->panel() && shown->panel()->isAncestorOf(card))
                holder = shown;
        ASSERT_NE(holder, nullptr) << name;
        const QString shot = QDir(QStringLiteral(CORVANE_GRAB_DIR)).filePath(QStringLiteral("take_dropdown_%1.png").arg(name));
        QDir().mkpath(QStringLiteral(CORVANE_GRAB_DIR));
        EXPECT_TRUE(host->grab().save(shot));
        EXPECT_EQ(card->size().width(), int(TtsPreviewDropdown::width)) << name;
        EXPECT_EQ(holder->contentGeometry().width(), card->size().width())
            << name << ": the popover is " << holder->contentGeometry().width() << " wide around a card of "
            << card->size().width();
        PickerPopover::dismissAll();
        QTest::qWait(20);
        viewer = nullptr;
        host.reset();
        theme.reset();
        QTest::qWait(0);
    }
}

// Regenerate in the take dropdown, pressed through the window, while the
// session answers at once with a reload of the transcript (as the editor's
// session does when it turns busy): the paragraph that held the bar and the
// dropdown may go in that reload, and the press still ends cleanly.
TEST_F(ApplyBarWindowTest, RegenerateWhoseReloadTakesTheParagraphEndsCleanly)
{
    delegate.previews = {{kCorrection, EditorPreviewState{kCorrection, 3, 0}}};
    ASSERT_NO_FATAL_FAILURE(open(Brightness::light));
    delegate.selectedGroup = kCorrection;
    delegate.selectedGroupChanged.add(kCorrection);
    ASSERT_TRUE(processEventsUntil([&] { return bar().has_value(); }, 3000ms));
    QTest::qWait(50);
    EditActionPopover *popover = EditActionPopover::existing(*paragraph0());
    QWidget *takes = popover->popover()->panel()->findChild<QWidget *>(QStringLiteral("previewButton"));
    ASSERT_NE(takes, nullptr);
    QPoint at = takes->mapTo(host.get(), takes->rect().center());
    QTest::mouseMove(window(), at);
    QTest::mouseClick(window(), Qt::LeftButton, {}, at);
    ASSERT_TRUE(processEventsUntil([&] { return popover->dropdown() && popover->dropdown()->isVisible(); }, 3000ms));
    QTest::qWait(50);
    QWidget *regenerate = popover->dropdown()->findChild<QWidget *>(QStringLiteral("regenerateTakes"));
    ASSERT_NE(regenerate, nullptr);
    at = regenerate->mapTo(host.get(), regenerate->rect().center());

    int regenerations = 0;
    bool menuOpenWhenAsked = true;
    QPointer<WordSelectableText> held = paragraph0();
    delegate.onRegenerate = [&] {
        ++regenerations;
        // Nothing of the menu is left for the press to touch once the
        // session has answered: it closed before the session was asked.
        menuOpenWhenAsked = !PickerPopover::stack().empty() || EditActionPopover::existing(*held)->isPersistent();
        // The reload: this transcript's paragraphs give way to new ones.
        delegate.previews.clear();
        delegate.segments[0].words.removeAt(1);
        delegate.segments[0].words[0].isPendingDelete = false;
        delegate.segments[0].words[0].groupId.reset();
        delete viewer->item(0);
    };
    QTest::mouseMove(window(), at);
    QTest::mouseClick(window(), Qt::LeftButton, {}, at);
    QTest::qWait(50);
    EXPECT_EQ(regenerations, 1);
    EXPECT_FALSE(menuOpenWhenAsked) << "the bar and the dropdown were still open when the session was asked";
    EXPECT_FALSE(held) << "the reload took the paragraph";
    EXPECT_TRUE(PickerPopover::stack().empty()) << "the bar and the dropdown closed";
}

// The words just beside the bar take their clicks: the room around the bar
// where its shadow falls is not part of it.
TEST_F(ApplyBarWindowTest, AClickOnAWordBesideTheBarReachesTheWord)
{
    ASSERT_NO_FATAL_FAILURE(open(Brightness::light));
    rightClick(newWords().center());
    ASSERT_TRUE(processEventsUntil([&] { return bar().has_value(); }, 3000ms));
    QTest::qWait(50);
    const QRect box = *bar();
    // A word on the correction's line (the new words are shown word 0), beside
    // the bar that stands below the line.
    const QRect next = shownWord(2);
    ASSERT_FALSE(next.isEmpty());
    ASSERT_FALSE(box.contains(next.center()));
    ASSERT_LT(std::abs(next.center().y() - box.top()), 24) << "the word is not close to the bar";

    QTest::mouseMove(window(), next.center());
    QTest::mouseDClick(window(), Qt::LeftButton, {}, next.center());
    EXPECT_TRUE(processEventsUntil([&] { return paragraph0()->selectedText().trimmed() == QStringLiteral("word2"); }, 3000ms))
        << "selected: " << paragraph0()->selectedText().toStdString();
    EXPECT_FALSE(bar().has_value()) << "a press outside the bar closes it";
}

} // namespace
