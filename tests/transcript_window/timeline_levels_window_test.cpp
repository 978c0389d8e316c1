// Levels from the timeline in a real window: a speaker's "Adjust" popup opens
// at the speaker's real gain and a drag on its fader reaches the session; a
// background-music clip's level changes through its own popup. Pictures of
// the speaker popup after a change go to shots/ (light and dark).

#include "app/services/speakers/audio_service.h"
#include "app/state/library/contact_cubit.h"
#include "app/state/recording/session_mix.h"
#include "editor_ui/editor/editor_view.h"
#include "editor_ui/timeline/timeline_geometry.h"
#include "editor_ui/timeline/timeline_lanes.h"
#include "editor_ui/views/control_slider.h"
#include "editor_ui/views/picker_popover.h"
#include "editor_ui/views/vesk_button.h"
#include "tools/engine_fixtures/fixtures.h"
#include "transcript_window_fixture.h"

namespace corvane::testing {
namespace {

class TimelineLevelsWindow : public TranscriptWindowTest {
protected:
    // The visible timeline of the page on top of the navigator.
    ui::VideoTimeline *topTimeline(EditorPage *top) const
    {
        for (auto *t : top->findChildren<ui::VideoTimeline *>())
            if (t->isVisible())
                return t;
        return nullptr;
    }
    // A point of the timeline's lane content (content x, lane y) in the window.
    QPoint lanePoint(ui::VideoTimeline *timeline, double contentX, double laneY) const
    {
        const QPointF local(contentX - timeline->scrollOffset(),
                            laneY + ui::TimelineGeometry::headroom * timeline->laneStack().progress);
        return timeline->mapTo(window.get(), local.toPoint());
    }
    // The visible button of `menu` labelled `label`, as a window point.
    QPoint menuItem(QWidget *menu, const QString &label) const
    {
        if (menu)
            for (auto *b : menu->findChildren<ui::VeskButton *>())
                if (b->isVisible() && b->config().label == label)
                    return b->mapTo(window.get(), b->rect().center());
        return {};
    }
    // The fader of a popup (found by its class name: the fader is the kit's own).
    static ui::ControlSlider *faderIn(QWidget *popup)
    {
        if (popup)
            for (auto *w : popup->findChildren<QWidget *>())
                if (QLatin1String(w->metaObject()->className()) == QLatin1String("corvane::ui::ControlSlider"))
                    return static_cast<ui::ControlSlider *>(w);
        return nullptr;
    }
    // Drags along a fader's track from one fraction of it to another.
    void dragFader(ui::ControlSlider *slider, double from, double to)
    {
        const QRectF track = slider->trackRect();
        const auto at = [&](double f) {
            return slider->mapTo(window.get(), QPointF(track.left() + f * track.width(), track.center().y()).toPoint());
        };
        drag(at(from), at(to));
    }
};

TEST_F(TimelineLevelsWindow, ASpeakersAdjustPopupOpensAtItsGainAndItsChangeReachesTheSession)
{
    // The application's holders over the local database: a speaker linked
    // to a person offers "Adjust" on its pill.
    useLocalDatabase();
    ASSERT_NO_FATAL_FAILURE(openEditor(ui::Brightness::light));
    const engine::VeskEditorHandlePtr handle = session->editorHandle();
    ASSERT_TRUE(handle);
    const std::optional<QString> speaker = viewer()->renderedSegments()[0].speakerId;
    ASSERT_TRUE(speaker);
    const Contact ann = runTask(tree->contacts().createContact(QStringLiteral("Ann"), QStringLiteral("Lee")));
    runTask(tree->audioService().linkSpeaker(*speaker, ann));
    // The speaker's level as the project holds it, then the editor opened
    // over it again.
    runTask(handle->setSpeakerGain(speaker->toStdString(), -9.0));
    EditorPage *top = pushPage();
    ui::VideoTimeline *timeline = nullptr;
    ASSERT_TRUE(waitFor([&] { return (timeline = topTimeline(top)) && !timeline->speakerPills().empty(); }, 15s));
    settle(10);

    // The speaker's first pill opens its actions; "Adjust" its level.
    const ui::TimelineList<ui::VideoTimelineSpeakerSegment> segments = top->editorView()->timelineLanes().speakerSegments;
    ASSERT_TRUE(segments);
    std::optional<ui::SpeakerPillLayout> pill;
    for (const ui::SpeakerPillLayout &p : timeline->speakerPills())
        if ((*segments)[p.index].speakerId == speaker && p.width > 20) {
            pill = p;
            break;
        }
    ASSERT_TRUE(pill);
    const ui::TimelineLaneStack lanes = timeline->laneStack();
    click(lanePoint(timeline, pill->left + pill->width / 2, lanes.speakerTop() + lanes.laneHeight() / 2));
    // The rows of a linked speaker's menu: "Change speaker", "Adjust",
    // "Unlink voice".
    QPoint adjust;
    const bool opened = waitFor([&] {
        for (auto *w : window->findChildren<QWidget *>())
            if (w->isVisible() && QLatin1String(w->metaObject()->className()) == QLatin1String("corvane::ui::PopoverToolbar")) {
                QList<QWidget *> rows = w->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
                std::sort(rows.begin(), rows.end(), [](QWidget *a, QWidget *b) { return a->y() < b->y(); });
                if (rows.size() == 3) {
                    adjust = rows[1]->mapTo(window.get(), rows[1]->rect().center());
                    return true;
                }
            }
        return false;
    }, 5s);
    ASSERT_TRUE(opened) << "a click on the pill opens its menu";
    click(adjust);
    ASSERT_TRUE(waitFor([&] { return timeline->speakerPopup() != nullptr; }, 5s)) << "Adjust opens the level popup";
    ui::ControlSlider *fader = faderIn(timeline->speakerPopup()->panel());
    ASSERT_TRUE(fader);
    EXPECT_NEAR(fader->config().value, -9.0, 0.05) << "the popup opens at the speaker's gain";

    // A drag to the right raises the level in the session and the engine.
    dragFader(fader, 0.5, 0.95);
    settle();
    const double shown = fader->config().value;
    EXPECT_GT(shown, -8.0);
    EXPECT_NEAR(session->mix().speakerGainNotifierFor(*speaker).value(), shown, 0.05);
    EXPECT_NEAR(runTask(handle->getSpeakerGain(speaker->toStdString())), shown, 0.05);
    saveShot(QStringLiteral("speaker_gain_popup_light"));
    setBrightness(ui::Brightness::dark);
    saveShot(QStringLiteral("speaker_gain_popup_dark"));
}

TEST_F(TimelineLevelsWindow, ABackgroundClipsLevelChangesThroughItsPopup)
{
    ASSERT_NO_FATAL_FAILURE(openEditor(ui::Brightness::light));
    const engine::VeskEditorHandlePtr handle = session->editorHandle();
    const QString bed = projectDir() + "/bed.wav";
    fx::writeLongWorkingWav(bed.toStdString(), 4.0);
    const QString clipId =
        QString::fromStdString(runTask(handle->importBackgroundMusicClip(bed.toStdString(), 2.0, std::nullopt)));
    runTask(session->refreshEditorState(session->state().currentCommitId));
    ui::VideoTimeline *timeline = timelineView();
    ASSERT_TRUE(timeline);
    ASSERT_TRUE(waitFor([&] { return timeline->shownBackgroundSpan(clipId).has_value(); }, 10s));
    settle(10);

    const ui::TimelineClipSpan span = *timeline->shownBackgroundSpan(clipId);
    const ui::TimelineLaneStack lanes = timeline->laneStack();
    const double middle = timeline->timeToContentX((span.start + span.end) / 2);
    click(lanePoint(timeline, middle, lanes.backgroundTop() + lanes.laneHeight() / 2));
    QPoint adjust;
    ASSERT_TRUE(waitFor([&] { return !(adjust = menuItem(window.get(), QStringLiteral("Adjust"))).isNull(); }, 5s))
        << "a click opens the clip's menu";
    click(adjust);
    ASSERT_TRUE(waitFor([&] { return page()->editorView()->clipGainPopup() != nullptr; }, 5s));
    ui::ControlSlider *fader = faderIn(page()->editorView()->clipGainPopup()->panel());
    ASSERT_TRUE(fader);
    const double before = fader->config().value;
    EXPECT_NEAR(before, runTask(handle->getBackgroundClipGainDb(clipId.toStdString())), 0.05);

    dragFader(fader, 0.7, 0.2);
    settle();
    const double after = fader->config().value;
    EXPECT_LT(after, before - 1.0);
    EXPECT_TRUE(waitFor([&] {
        return std::abs(runTask(handle->getBackgroundClipGainDb(clipId.toStdString())) - after) < 0.05;
    }, 5s)) << "the clip's level in the engine follows the popup";
}

} // namespace
} // namespace corvane::testing
