// Pending edit groups in the transcript over a real editing session and
// engine: the popover at the session's selected group, and accepting or
// discarding several groups one after the other.

#include "../engine_features/speech_double.h"
#include "app/state/recording/editor_handle_delegate.h"
#include "editing_fixture.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/selection/edit_action_popover.h"
#include "editor_ui/selection/paragraph_text_view.h"
#include "editor_ui/selection/word_selectable_text.h"
#include "editor_ui/tokens/brand_theme_palette.h"
#include "editor_ui/transcript/pending_edit_groups.h"
#include "editor_ui/transcript/transcript_paragraph_item.h"
#include "editor_ui/transcript/transcript_viewer.h"
#include "editor_ui/views/picker_popover.h"
#include "editor_ui/views/preview_orb.h"
#include "editor_ui/views/vesk_button.h"
#include "app/state/recording/session_corrections.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QVBoxLayout>

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

class PendingEditsTest : public EditingSessionTest {
protected:
    void SetUp() override
    {
        EditingSessionTest::SetUp();
        open();
        for (uint64_t i : {1, 4, 7})
            groups.push_back(*runTask(m_handle->deleteRange(i, i)));
        runTask(m_session->refreshEditorState());
        ui::ViewerDelegateInputs inputs;
        inputs.speakerColor = [](const std::optional<QString> &, const std::optional<ui::SpeakerContact> &) {
            return QColor(Qt::gray);
        };
        inputs.loadSpeakerContacts = [](QStringList) -> QCoro::Task<ui::SpeakerContacts> { co_return {}; };
        m_link = std::make_unique<EditingSessionLinkImpl>(*m_session);
        m_delegate = m_link->createViewerDelegate(std::move(inputs));

        window = std::make_unique<QWidget>();
        window->resize(900, 600);
        theme = std::make_unique<ui::ThemeManager>(ui::Brightness::light, ui::BrandThemePalette::active());
        theme->attach(window.get());
        auto *layout = new QVBoxLayout(window.get());
        ui::TranscriptViewerConfig config;
        config.onEngineError = [this](QString op, QString error) { errors << op + ": " + error; };
        viewer = new ui::EditorTranscriptViewer(*m_delegate, config, ui::EditorStrings{},
                                                ui::TranscriptMenuStrings::defaults(), window.get(),
                                                ui::KitTime{m_clock, m_timers});
        layout->addWidget(viewer);
        pending = new ui::PendingEditGroups(*viewer, *m_delegate, ui::KitTime{m_clock, m_timers});
        pending->attach();
        window->show();
        viewer->setEditorReady(true);
        ASSERT_TRUE(QTest::qWaitFor([this] { return !viewer->isLoading() && !viewer->textEdits().isEmpty(); }, 10000));
        settle();
    }
    void TearDown() override
    {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_delegate.reset();
        EditingSessionTest::TearDown();
    }
    void settle(int rounds = 6)
    {
        for (int i = 0; i < rounds; ++i)
            QCoreApplication::processEvents();
    }
    // The viewer's edit of `group`, once the viewer shows it: right after a
    // change it may still show the edits it had before its reload.
    ui::TextEdit editOf(quint64 group) const
    {
        std::optional<ui::TextEdit> edit;
        (void)QTest::qWaitFor(
            [&] {
                edit = ui::PendingEditGroups::editForGroupPreferInsert(viewer->textEdits(), group);
                return edit.has_value();
            },
            5000);
        if (!edit) {
            ADD_FAILURE() << "the viewer shows no edit of group " << group;
            return {};
        }
        return *edit;
    }
    ui::WordSelectableText *paragraphOf(const ui::TextEdit &edit) const
    {
        const auto &segments = viewer->renderedSegments();
        for (int i = 0; i < segments.size(); ++i)
            if (segments[i].index == edit.segmentIndex)
                if (auto *item = viewer->item(i))
                    return item->selectableText();
        return nullptr;
    }

    std::vector<quint64> groups;
    QStringList errors;
    std::unique_ptr<EditingSessionLinkImpl> m_link;
    std::unique_ptr<ui::TranscriptViewerDelegate> m_delegate;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<ui::ThemeManager> theme;
    ui::EditorTranscriptViewer *viewer = nullptr;
    ui::PendingEditGroups *pending = nullptr;
};

TEST_F(PendingEditsTest, SeveralGroupsAreAcceptedAndDiscardedOneAfterTheOther)
{
    // Sent side by side, one request gets through and the other does not.
    // Which one wins depends on which reading of the pending groups the
    // engine answers first.
    auto first = m_delegate->acceptGroup(groups[0]);
    const ui::EditResult second = runTask(m_delegate->acceptGroup(groups[1]));
    const ui::EditResult firstResult = runTask(std::move(first));
    if (firstResult == ui::EditResult::applied && second == ui::EditResult::applied)
        GTEST_SKIP() << "the engine answered the first accept's every call before the second's reading: the two did "
                        "not meet";
    EXPECT_NE(firstResult == ui::EditResult::applied, second == ui::EditResult::applied)
        << "first " << int(firstResult) << ", second " << int(second);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !state().isBusy; }, 5000));
    const quint64 left = firstResult == ui::EditResult::applied ? groups[1] : groups[0];

    // Through the queue, Discard and Apply of an edit holding two groups,
    // asked for at once, all reach the session in order.
    ui::TextEdit both = editOf(left);
    both.groupIds = QList<quint64>{left, groups[2]};
    pending->discardGroups(both);
    EXPECT_EQ(pending->queuedRequests(), 2);
    ASSERT_TRUE(QTest::qWaitFor([this] { return pending->queuedRequests() == 0; }, 10000));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    runTask(m_session->refreshEditorState());
    EXPECT_FALSE(state().hasPendingEdits);
}

TEST_F(PendingEditsTest, TheSelectedGroupsPopoverStandsOverItsEditAndItsDiscardDiscardsTheGroup)
{
    const ui::TextEdit target = editOf(groups[1]);
    m_delegate->selectGroup(groups[1]);
    settle();
    // After a frame the paragraph is found; the popover opens 300 ms later.
    m_timers.advance(0ms);
    ui::WordSelectableText *paragraph = paragraphOf(target);
    ASSERT_NE(paragraph, nullptr);
    EXPECT_EQ(ui::EditActionPopover::existing(*paragraph), nullptr);
    m_timers.advance(300ms);
    settle();
    ui::EditActionPopover *popover = ui::EditActionPopover::existing(*paragraph);
    ASSERT_NE(popover, nullptr);
    ASSERT_NE(popover->popover(), nullptr);
    EXPECT_TRUE(popover->isPersistent());
    const std::optional<QPointF> anchor = popover->discardBarAnchor(target);
    ASSERT_TRUE(anchor);
    EXPECT_TRUE(QRectF(paragraph->mapToGlobal(QPointF(0, 0)), QSizeF(paragraph->size()))
                    .adjusted(0, -1, 0, 1)
                    .contains(*anchor));

    // Selecting none hides it for good.
    m_delegate->selectGroup(std::nullopt);
    settle();
    EXPECT_FALSE(popover->isPersistent());
    EXPECT_EQ(popover->popover(), nullptr);

    // Shown again, its Discard discards the group.
    popover->showDiscardMenuForEdit(target);
    settle();
    ASSERT_NE(popover->popover(), nullptr);
    auto *discard = popover->popover()->panel()->findChild<ui::VeskButton *>(QStringLiteral("discardEdit"));
    ASSERT_NE(discard, nullptr);
    discard->config().onPressed();
    ASSERT_TRUE(QTest::qWaitFor([this] { return pending->queuedRequests() == 0; }, 10000));
    runTask(m_session->refreshEditorState());
    EXPECT_EQ(runTask(m_handle->getPendingGroups()).size(), 2u);
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(PendingEditsTest, ASecondaryClickOnAPendingEditOpensItsPopover)
{
    const ui::TextEdit target = editOf(groups[0]);
    ui::WordSelectableText *paragraph = paragraphOf(target);
    ASSERT_NE(paragraph, nullptr);
    const ui::ParagraphTextView &view = paragraph->textView();
    const std::optional<ui::TextRange> span = ui::discardAnchorRenderedSpan(view.map(), paragraph->edits(), target);
    ASSERT_TRUE(span);
    const auto rects = view.renderedRangeRects(*span);
    ASSERT_TRUE(rects);
    paragraph->secondaryTapAt(view.mapToGlobal(rects->first.center()));
    settle();
    ui::EditActionPopover *popover = ui::EditActionPopover::existing(*paragraph);
    ASSERT_NE(popover, nullptr);
    EXPECT_NE(popover->popover(), nullptr);
    EXPECT_FALSE(paragraph->isContextMenuOpen()); // the edit's popover, not the word menu
}

TEST_F(PendingEditsTest, ASelectedGroupWhoseParagraphIsNotBuiltIsTriedAgainEvery250Ms)
{
    const ui::TextEdit target = editOf(groups[1]);
    const int rows = viewer->renderedCount();
    viewer->list()->setRowCount(0); // no paragraph is built, as far from the viewport
    settle();
    ASSERT_EQ(paragraphOf(target), nullptr);
    m_delegate->selectGroup(groups[1]);
    settle();
    m_timers.advance(0ms); // the frame step finds nothing built: another try in 250 ms
    viewer->list()->setRowCount(rows);
    settle();
    ASSERT_NE(paragraphOf(target), nullptr);
    m_timers.advance(249ms);
    settle();
    EXPECT_EQ(ui::EditActionPopover::existing(*paragraphOf(target)), nullptr);
    m_timers.advance(1ms);
    m_timers.advance(0ms);
    m_timers.advance(300ms);
    settle();
    ui::EditActionPopover *popover = ui::EditActionPopover::existing(*paragraphOf(target));
    ASSERT_NE(popover, nullptr);
    EXPECT_TRUE(popover->isPersistent());

    // Never built: four tries in all, then it gives up quietly.
    m_delegate->selectGroup(std::nullopt);
    settle();
    viewer->list()->setRowCount(0);
    settle();
    m_delegate->selectGroup(groups[2]);
    settle();
    for (int i = 0; i < 6; ++i) {
        m_timers.advance(0ms);
        m_timers.advance(250ms);
    }
    viewer->list()->setRowCount(rows);
    settle();
    m_timers.advance(1000ms);
    settle();
    ui::WordSelectableText *later = paragraphOf(editOf(groups[2]));
    ASSERT_NE(later, nullptr);
    const ui::EditActionPopover *none = ui::EditActionPopover::existing(*later);
    EXPECT_TRUE(!none || !none->isPersistent());
}

// A correction spoken by the speech double: the popover stands over its new
// words, and the take dropdown lists the session's takes, chooses them 1-based
// in the view and 0-based in the session, and renews every orb on regenerate.
TEST_F(PendingEditsTest, TheCorrectionsPopoverAndTakeDropdownFollowTheSessionsTakes)
{
    // The engine answers its own reads, and stems blocked for disk space let
    // the correction go on at once, spoken by the double.
    struct SpeechEnvironment {
        SpeechEnvironment()
        {
            unsetenv("VESKEDITOR_FAULTS");
            setenv("VESKEDITOR_STEM_BLOCKED", "disk_space", 1);
        }
        ~SpeechEnvironment()
        {
            unsetenv("VESKEDITOR_STEM_BLOCKED");
            setenv("VESKEDITOR_FAULTS", emptyRefreshReadFaults().c_str(), 1);
        }
    } environment;
    engine::features::SpeechDouble speech;
    speech.accepted = {"token"};
    runTask(m_handle->setTtsConfig(speech.baseUrl(), std::string("token"),
                                   []() -> QCoro::Task<std::optional<std::string>> { co_return std::string("token"); }));
    qint64 word = -1;
    for (const auto &w : words())
        if (!w.isSilence && !w.text.empty() && w.stateIndex > 9) {
            word = qint64(w.stateIndex);
            break;
        }
    ASSERT_GE(word, 0);
    const CorrectionResult corrected =
        runTask(m_session->corrections().replaceAtIndices({word}, QStringLiteral("marvellous")), std::chrono::seconds(30));
    ASSERT_TRUE(corrected.groupId);
    const quint64 group = *corrected.groupId;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const ui::TextEdit &e : viewer->textEdits())
                if (e.insertedText.contains(QStringLiteral("marvellous")) && e.previewCount.value_or(0) > 0)
                    return true;
            return false;
        },
        10000));
    settle();

    m_delegate->selectGroup(group);
    settle();
    m_timers.advance(0ms);
    m_timers.advance(300ms);
    settle();
    const ui::TextEdit inserted = editOf(group);
    ASSERT_TRUE(inserted.insertedText.contains(QStringLiteral("marvellous")));
    ui::WordSelectableText *paragraph = paragraphOf(inserted);
    ASSERT_NE(paragraph, nullptr);
    ui::EditActionPopover *popover = ui::EditActionPopover::existing(*paragraph);
    ASSERT_NE(popover, nullptr);
    ASSERT_TRUE(popover->persistentEdit());
    EXPECT_EQ(popover->persistentEdit()->insertedText, inserted.insertedText); // over the new words

    // The take dropdown of the group's popover as it stands now, opened when closed.
    const auto openDropdown = [&]() -> ui::TtsPreviewDropdown * {
        ui::TtsPreviewDropdown *open = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                m_timers.advance(300ms);
                const auto edit = ui::PendingEditGroups::editForGroupPreferInsert(viewer->textEdits(), group);
                ui::WordSelectableText *shown = edit ? paragraphOf(*edit) : nullptr;
                ui::EditActionPopover *again = shown ? ui::EditActionPopover::existing(*shown) : nullptr;
                if (!again || !again->popover() || viewer->isLoading())
                    return false;
                if (!again->dropdown())
                    again->togglePreviewDropdown();
                open = again->dropdown();
                return open != nullptr;
            },
            10000);
        return open;
    };
    ui::TtsPreviewDropdown *dropdown = openDropdown();
    ASSERT_NE(dropdown, nullptr);
    const int takes = m_delegate->previewStates().value(group).count;
    ASSERT_GE(takes, 1);
    EXPECT_EQ(dropdown->config().previewCount, takes);
    EXPECT_NE(dropdown->orb(takes), nullptr);
    // Pictures of the correction with its popover and take dropdown, to be looked at.
    QDir().mkpath(QStringLiteral(CORVANE_GRAB_DIR));
    for (const ui::Brightness brightness : {ui::Brightness::light, ui::Brightness::dark}) {
        theme->setBrightness(brightness);
        settle();
        const QString name = QStringLiteral("%1/correction_popover_%2.png")
                                 .arg(CORVANE_GRAB_DIR, brightness == ui::Brightness::dark ? "dark" : "light");
        ASSERT_TRUE(window->grab().save(name)) << name.toStdString();
    }
    theme->setBrightness(ui::Brightness::light);
    settle();

    // Take 2 in the view is the session's take 1.
    ASSERT_GE(takes, 2);
    dropdown->selectTake(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_delegate->previewStates().value(group).selected == 1; }, 5000));
    dropdown = openDropdown(); // the session's answer may have shown the popover anew
    ASSERT_NE(dropdown, nullptr);

    // New takes: the session regenerates them, and every orb of the edit changes.
    const auto lookBefore = dropdown->orb(1)->config();
    const int regenerations = speech.synthesized;
    dropdown->regenerate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return speech.synthesized > regenerations && !state().isBusy; }, 20000));
    settle();
    // The session reloads and shows its selected group again.
    ui::TtsPreviewDropdown *renewed = openDropdown();
    ASSERT_NE(renewed, nullptr);
    EXPECT_EQ(renewed->config().previewCount, m_delegate->previewStates().value(group).count);
    EXPECT_FALSE(renewed->orb(1)->config() == lookBefore);

    // A take plays for the span the session reports, and a second tap stops it.
    runTask(renewed->handlePlayTap(1), std::chrono::seconds(20));
    EXPECT_EQ(renewed->playingTake(), 1);
    EXPECT_TRUE(renewed->playTimerRunning());
    runTask(renewed->handlePlayTap(1), std::chrono::seconds(20));
    EXPECT_FALSE(renewed->playingTake().has_value());
    EXPECT_FALSE(renewed->playTimerRunning());

    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

} // namespace
} // namespace corvane::testing
