// Pending edit groups in the transcript over a real editing session and
// engine: the popover at the session's selected group, and accepting or
// discarding several groups one after the other.

#include "app/state/recording/editor_handle_delegate.h"
#include "editing_fixture.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/selection/edit_action_popover.h"
#include "editor_ui/selection/word_selectable_text.h"
#include "editor_ui/tokens/brand_theme_palette.h"
#include "editor_ui/transcript/pending_edit_groups.h"
#include "editor_ui/transcript/transcript_paragraph_item.h"
#include "editor_ui/transcript/transcript_viewer.h"
#include "editor_ui/views/picker_popover.h"
#include "editor_ui/views/vesk_button.h"

#include <QApplication>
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
    ui::TextEdit editOf(quint64 group) const
    {
        return *ui::PendingEditGroups::editForGroupPreferInsert(viewer->textEdits(), group);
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
    // Sent side by side, the second request does not get through.
    auto first = m_delegate->acceptGroup(groups[0]);
    EXPECT_NE(runTask(m_delegate->acceptGroup(groups[1])), ui::EditResult::applied);
    EXPECT_EQ(runTask(std::move(first)), ui::EditResult::applied);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !state().isBusy; }, 5000));

    // Through the queue, Discard and Apply of an edit holding two groups,
    // asked for at once, all reach the session in order.
    ui::TextEdit both = editOf(groups[1]);
    both.groupIds = QList<quint64>{groups[1], groups[2]};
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

} // namespace
} // namespace corvane::testing
