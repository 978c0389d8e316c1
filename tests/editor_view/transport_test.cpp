// The transport player on a fake engine and a fake clock: start-up, the
// polls, seeking with its throttle, play/pause with a selection, the speed,
// the topics and the picker.

#include "../editor_ui/ui_test_util.h"
#include "app_window_tree.h"
#include "fake_clock.h"
#include "fake_transport_handle.h"

#include "editor_ui/editor/transport/audio_player.h"
#include "editor_ui/editor/transport/timeline_time_counter.h"
#include "editor_ui/editor/transport/topic_picker.h"
#include "editor_ui/editor/transport/transport_trailing.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/views/picker_popover.h"
#include "editor_ui/views/vesk_button.h"

#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<ui::EditorStrings> transportStrings()
{
    auto s = std::make_shared<ui::EditorStrings>();
    s->playLabel = QStringLiteral("Play");
    s->pauseLabel = QStringLiteral("Pause");
    s->skipBackLabel = QStringLiteral("Skip back 15s");
    s->skipForwardLabel = QStringLiteral("Skip forward 15s");
    s->playbackSpeedLabel = QStringLiteral("Playback speed");
    s->previousTopicLabel = QStringLiteral("Previous topic");
    s->nextTopicLabel = QStringLiteral("Next topic");
    s->topicsLabel = QStringLiteral("Topics");
    return s;
}

ui::EditorTopic topicAt(int startMs, const QString &title, QList<ui::TopicPreviewSegment> previews = {})
{
    ui::EditorTopic t;
    t.startMs = startMs;
    t.title = title;
    t.previews = std::move(previews);
    t.startSegmentIndex = startMs / 1000;
    return t;
}

class TransportTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        window = AppWindowTree::build(theme, QSize(1000, 600), &root);
        handle = std::make_shared<FakeTransportHandle>();
    }
    void TearDown() override
    {
        ui::PickerPopover::dismissAll();
        delete player;
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        UiTest::TearDown();
    }

    ui::VeskAudioPlayerConfig config()
    {
        ui::VeskAudioPlayerConfig c;
        c.handle = handle;
        c.totalDuration = 120;
        c.transitionComplete = &transition;
        c.onPositionChanged = [this](const ui::PositionReport &r) { reports << r; };
        c.onPlayingChanged = [this](bool playing) { playingReports << playing; };
        c.strings = transportStrings();
        c.selectionRange = &selection;
        c.browsedTimeMs = &browsed;
        c.onTopicNavigated = [this](const ui::EditorTopic &t) { navigated << t.startMs; };
        return c;
    }
    // A started player, shown in the window.
    ui::VeskAudioPlayer *make(ui::VeskAudioPlayerConfig c)
    {
        player = new ui::VeskAudioPlayer(std::move(c), nullptr, ui::KitTime{clock, timers});
        root->layout()->addWidget(player);
        window->show();
        QApplication::setActiveWindow(window.get());
        QCoreApplication::processEvents();
        return player;
    }
    ui::VeskAudioPlayer *started(ui::VeskAudioPlayerConfig c)
    {
        transition.setValue(true);
        make(std::move(c));
        EXPECT_TRUE(player->isInitialized());
        return player;
    }
    // Starts playback from `at` on the engine's side, as another part of
    // the editor would, and lets the state poll notice it.
    void playingFrom(double at)
    {
        handle->position = at;
        handle->playing = true;
        handle->paused = false;
        timers.advance(250ms);
        ASSERT_TRUE(player->isRunning());
        handle->calls.clear();
        reports.clear();
    }
    QList<double> reportedSeconds() const
    {
        QList<double> out;
        for (const auto &r : reports)
            out << r.seconds;
        return out;
    }

    FakeClock clock;
    FakeTimerFactory timers{clock};
    ui::ThemeManager theme{ui::Brightness::light, ui::BrandThemePalette::active()};
    std::unique_ptr<QMainWindow> window;
    QWidget *root = nullptr;
    std::shared_ptr<FakeTransportHandle> handle;
    BoolNotifier transition{false};
    ui::SelectionRangeNotifier selection;
    ui::BrowsedTimeNotifier browsed;
    ui::VeskAudioPlayer *player = nullptr;
    QList<ui::PositionReport> reports;
    QList<bool> playingReports;
    QList<int> navigated;
};

TEST_F(TransportTest, NothingIsReadBeforeTheTransitionThenStartUpRunsOnceAndReportsThePlayingFlag)
{
    handle->position = 7.5;
    ui::VeskAudioPlayerConfig c = config();
    c.totalDuration.reset();
    make(c);
    timers.advance(1s);
    EXPECT_TRUE(handle->calls.isEmpty());
    EXPECT_FALSE(player->isInitialized());
    EXPECT_EQ(player->height(), ui::VeskAudioPlayer::emptyStripHeight);
    EXPECT_FALSE(player->playButton()->isVisible());

    transition.setValue(true);
    EXPECT_EQ(handle->calls, (QStringList{"duration", "position", "state", "speed 1"}));
    EXPECT_TRUE(player->isInitialized());
    EXPECT_TRUE(player->playButton()->isVisible());
    EXPECT_DOUBLE_EQ(player->duration(), 120);
    EXPECT_DOUBLE_EQ(player->position(), 7.5);
    EXPECT_EQ(player->timeCounter()->text(), QStringLiteral("00:07 / 02:00"));
    // The first evaluation reports, also when nothing plays.
    EXPECT_EQ(playingReports, QList<bool>{false});
    // Only the state is read while idle, every 250 ms; a second transition
    // does not start again.
    handle->calls.clear();
    transition.setValue(false);
    transition.setValue(true);
    timers.advance(1s);
    EXPECT_EQ(handle->calls, (QStringList{"state", "state", "state", "state"}));

    // A duration that becomes none keeps the last one known.
    c.totalDuration = 90;
    player->setConfig(c);
    c.totalDuration.reset();
    player->setConfig(c);
    EXPECT_DOUBLE_EQ(player->duration(), 90);
}

TEST_F(TransportTest, AFailedStartUpLeavesTheStripEmptyWhileTheStatePollGoesOn)
{
    handle->failing = {QStringLiteral("position")};
    transition.setValue(true);
    make(config());
    EXPECT_FALSE(player->isInitialized());
    EXPECT_EQ(player->height(), ui::VeskAudioPlayer::emptyStripHeight);
    handle->calls.clear();
    timers.advance(500ms);
    EXPECT_EQ(handle->calls, (QStringList{"state", "state"}));
    EXPECT_FALSE(player->isInitialized());
}

TEST_F(TransportTest, ASelectionOfTenToTwentySecondsBoundsPlayAndSkip)
{
    started(config());
    selection.setValue(ui::SelectionRangeMs{20000, 10000});
    handle->position = 5;
    player->seekTo(5);
    handle->calls.clear();

    // Play from before the selection starts at its start: the engine is
    // moved first, so the old place is never heard.
    player->togglePlayback();
    EXPECT_EQ(handle->calls.mid(0, 2), (QStringList{"seek 10", "play"}));
    EXPECT_TRUE(player->isRunning());
    EXPECT_TRUE(player->positionPolling());
    EXPECT_EQ(playingReports.last(), true);

    // The engine plays on; the poll pauses it 0.05 s before the end.
    handle->position = 19.9;
    timers.advance(100ms);
    EXPECT_EQ(handle->count("pause"), 0);
    handle->position = 19.95;
    timers.advance(100ms);
    EXPECT_EQ(handle->count("pause"), 1);
    EXPECT_FALSE(player->positionPolling());
    // The state poll takes the pause in.
    timers.advance(250ms);
    EXPECT_FALSE(player->isRunning());
    EXPECT_EQ(playingReports.last(), false);
    // Play again there: back to the start of the selection.
    handle->calls.clear();
    player->togglePlayback();
    EXPECT_EQ(handle->calls.mid(0, 2), (QStringList{"seek 10", "play"}));
    player->togglePlayback();

    struct Case {
        double from;
        bool forward;
        double lands;
    };
    for (const Case c : {Case{40, true, 20}, Case{40, false, 25}, Case{12, false, 10}, Case{12, true, 20},
                         Case{5, true, 20}}) {
        player->seekTo(c.from);
        handle->calls.clear();
        if (c.forward)
            player->fastForward();
        else
            player->rewind();
        EXPECT_EQ(handle->seeks(), QStringList{QStringLiteral("seek %1").arg(c.lands)})
            << c.from << (c.forward ? " forward" : " back");
        EXPECT_DOUBLE_EQ(player->position(), c.lands);
    }

    // Without a selection: play at the very end restarts from 0, and skips
    // stay inside the recording.
    selection.setValue(std::nullopt);
    player->seekTo(119.96);
    handle->calls.clear();
    player->togglePlayback();
    EXPECT_EQ(handle->calls.mid(0, 2), (QStringList{"seek 0", "play"}));
    player->togglePlayback();
    player->seekTo(110);
    player->fastForward();
    EXPECT_DOUBLE_EQ(player->position(), 120);
    player->seekTo(3);
    player->rewind();
    EXPECT_DOUBLE_EQ(player->position(), 0);
}

TEST_F(TransportTest, ThreeSeeksWithinSixtyMillisecondsOfPlaybackMakeOneEngineSeekToTheLast)
{
    started(config());
    playingFrom(2);
    // The poll reads at 100 ms steps; one falls between the first two seeks.
    timers.advance(90ms);
    reports.clear();
    handle->calls.clear();
    player->seekTo(30);
    timers.advance(20ms);
    player->seekTo(40);
    timers.advance(20ms);
    player->seekTo(50);
    // Every target is shown and reported at once, with its state index.
    EXPECT_EQ(reportedSeconds(), (QList<double>{30, 40, 50}));
    EXPECT_TRUE(reports.last().isSeek);
    EXPECT_EQ(reports.last().stateIndex, std::optional<qint64>(500));
    EXPECT_DOUBLE_EQ(player->position(), 50);
    EXPECT_TRUE(handle->seeks().isEmpty());
    timers.advance(19ms);
    EXPECT_TRUE(handle->seeks().isEmpty());
    timers.advance(1ms);
    EXPECT_EQ(handle->seeks(), QStringList{QStringLiteral("seek 50")});
    // The poll read between the seeks, of the place the engine had not yet
    // left, did not pull the playhead back.
    EXPECT_GE(handle->count("snapshot"), 1);
    for (const auto &r : reports)
        EXPECT_GE(r.seconds, 30);

    // The editor view's own seek carries no state index; a throttled seek
    // still waiting is dropped with the player.
    reports.clear();
    player->seekTo(60, false);
    EXPECT_EQ(reports.last().stateIndex, std::nullopt);
    delete player;
    player = nullptr;
    timers.advance(100ms);
    EXPECT_EQ(handle->seeks().size(), 1);
}

TEST_F(TransportTest, ASnapshotStraddlingASeekIsDroppedAndOnlyOnePollReadIsOut)
{
    started(config());
    playingFrom(2);
    handle->held = {QStringLiteral("snapshot")};
    timers.advance(100ms);
    ASSERT_EQ(handle->waiting("snapshot"), 1);
    // Further ticks while the engine is slow do not pile up reads.
    timers.advance(200ms);
    EXPECT_EQ(handle->count("snapshot"), 1);

    // A seek while the read is out; its answer, about the place before the
    // seek, arrives afterwards: neither shown nor reported.
    handle->position = 2.4;
    player->seekTo(80);
    ASSERT_EQ(reportedSeconds(), QList<double>{80});
    handle->release(QStringLiteral("snapshot"));
    EXPECT_EQ(reportedSeconds(), QList<double>{80});
    EXPECT_DOUBLE_EQ(player->position(), 80);

    // Once the engine has moved, the poll follows it again.
    handle->held.clear();
    timers.advance(100ms);
    EXPECT_EQ(handle->seeks(), QStringList{QStringLiteral("seek 80")});
    handle->position = 80.1;
    timers.advance(100ms);
    EXPECT_DOUBLE_EQ(reportedSeconds().last(), 80.1);
    EXPECT_FALSE(reports.last().isSeek);
    EXPECT_EQ(reports.last().stateIndex, std::optional<qint64>(801));
}

TEST_F(TransportTest, ADoublePressPlaysOnceAndFailuresAreLoggedNotThrown)
{
    started(config());
    handle->held = {QStringLiteral("play")};
    player->togglePlayback();
    player->togglePlayback();
    EXPECT_EQ(handle->count("play"), 1);
    handle->held.clear();
    handle->release(QStringLiteral("play"));
    EXPECT_TRUE(player->isRunning());
    EXPECT_EQ(handle->count("pause"), 0);
    // The next press pauses.
    player->togglePlayback();
    EXPECT_EQ(handle->count("pause"), 1);
    EXPECT_FALSE(player->isRunning());

    // A failing play leaves the player usable.
    handle->failing = {QStringLiteral("play")};
    player->togglePlayback();
    handle->failing.clear();
    player->togglePlayback();
    EXPECT_EQ(handle->count("play"), 3);
    EXPECT_TRUE(player->isRunning());
}

TEST_F(TransportTest, TheSpeedCyclesAndChangesOnlyOnceTheEngineTookIt)
{
    struct Step {
        double from, to;
        const char *label;
    };
    for (const Step s : {Step{1, 1.5, "1.5x"}, Step{1.5, 2, "2x"}, Step{2, 0.5, "0.5x"}, Step{0.5, 1, "1x"},
                         Step{0.75, 1, "1x"}}) {
        EXPECT_DOUBLE_EQ(ui::VeskAudioPlayer::nextSpeed(s.from), s.to) << s.from;
        EXPECT_EQ(ui::VeskAudioPlayer::speedLabel(s.to), QString::fromLatin1(s.label));
    }
    started(config());
    EXPECT_EQ(player->speedPill()->label(), QStringLiteral("1x"));
    QStringList shown;
    for (int i = 0; i < 4; ++i) {
        QTest::mouseClick(player->speedPill(), Qt::LeftButton);
        shown << player->speedPill()->label();
    }
    EXPECT_EQ(shown, (QStringList{"1.5x", "2x", "0.5x", "1x"}));
    handle->failing = {QStringLiteral("speed")};
    player->changeSpeed();
    EXPECT_DOUBLE_EQ(player->speed(), 1);
}

TEST_F(TransportTest, TheCurrentTopicAndQuickNextPressesVisitTheSecondThenTheFourth)
{
    const QList<ui::EditorTopic> three{topicAt(0, "A"), topicAt(60000, "B"), topicAt(120000, "C")};
    EXPECT_EQ(ui::VeskAudioPlayer::topicIndexAt(three, 60000), 1);
    EXPECT_EQ(ui::VeskAudioPlayer::topicIndexAt(three, 59999), 0);
    EXPECT_EQ(ui::VeskAudioPlayer::topicIndexAt({topicAt(5000, "A"), topicAt(9000, "B")}, 2000), 0);

    ui::VeskAudioPlayerConfig c = config();
    c.topics = three;
    started(c);
    // 59.9996 s rounds to 60,000 ms: the second topic.
    handle->position = 59.9996;
    player->seekTo(59.9996);
    EXPECT_EQ(player->currentTopicIndex(), 1);

    // Five topics, from the first; the seeks wait for the engine.
    c.topics = {topicAt(0, "A"), topicAt(10000, "B"), topicAt(20000, "C"), topicAt(30000, "D"), topicAt(40000, "E")};
    player->setConfig(c);
    player->seekTo(0);
    EXPECT_FALSE(player->previousTopicButton()->isEnabledForInput());
    handle->held = {QStringLiteral("seek")};
    handle->calls.clear();
    player->goToNextTopic();
    player->goToNextTopic();
    player->goToNextTopic();
    handle->held.clear();
    while (handle->release(QStringLiteral("seek"))) {
    }
    EXPECT_EQ(handle->seeks(), (QStringList{"seek 10", "seek 30"}));
    EXPECT_EQ(navigated, (QList<int>{10000, 30000}));
    EXPECT_EQ(player->currentTopicIndex(), 3);

    // After the transcript was scrolled to a later topic, next goes after
    // that one; the seek forgets the browsed time.
    browsed.setValue(40000 - 1);
    EXPECT_EQ(player->currentTopicIndex(), 3);
    browsed.setValue(40000);
    EXPECT_FALSE(player->nextTopicButton()->isEnabledForInput());
    browsed.setValue(10000);
    player->goToNextTopic();
    EXPECT_EQ(navigated.last(), 20000);
    EXPECT_EQ(player->browsedMs(), std::nullopt);
    player->goToPreviousTopic();
    EXPECT_EQ(navigated.last(), 10000);
}

TEST_F(TransportTest, ThePickerOpensAboveTheTopicsButtonAndALineOfAPreviewSeeksToThatLine)
{
    ui::TopicPreviewSegment line;
    line.speakerName = QStringLiteral("Ana");
    line.speakerColor = 0xFF3366CC;
    line.timestamp = QStringLiteral("00:12");
    line.text = QStringLiteral("The second line of the topic.");
    line.startMs = 12500;
    line.segmentIndex = 3;
    line.charOffset = 14;
    ui::VeskAudioPlayerConfig c = config();
    c.topics = {topicAt(0, "Opening"), topicAt(10000, "Radios", {line}), topicAt(20000, "Closing")};
    started(c);
    player->seekTo(11);
    QTest::mouseClick(player->topicsButton(), Qt::LeftButton);
    ui::PickerPopover *picker = player->topicPicker();
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker->isMeasured(); }, 5000));
    auto *list = picker->panel()->findChild<ui::TopicSearchList *>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->config().currentIndex, 1);
    const QRect button(player->topicsButton()->mapTo(window.get(), QPoint(0, 0)), player->topicsButton()->size());
    const QRect box = picker->contentGeometry();
    EXPECT_EQ(box.height(), list->height());
    EXPECT_LE(box.bottom(), button.top());
    // Centred on the button as far as the window's 16 px margin allows.
    EXPECT_NEAR(box.center().x(), std::max(button.center().x(), 16 + 160), 2);

    // No preview for a topic without lines; the one with lines shows its card.
    list->rowEntered(0);
    EXPECT_EQ(list->preview(), nullptr);
    list->rowEntered(1);
    ASSERT_NE(list->preview(), nullptr);
    // Pictures of the open picker with its preview card, light and dark.
    QDir().mkpath(QStringLiteral(CORVANE_GALLERY_DIR));
    for (const auto &[name, brightness] : {std::pair{"topic_picker_light.png", ui::Brightness::light},
                                           std::pair{"topic_picker_dark.png", ui::Brightness::dark}}) {
        theme.setBrightness(brightness);
        QCoreApplication::processEvents();
        EXPECT_TRUE(window->grab().save(QDir(QStringLiteral(CORVANE_GALLERY_DIR)).filePath(QString::fromLatin1(name))));
    }
    // Leaving the row and entering the card within 150 ms keeps it open.
    list->rowLeft();
    timers.advance(100ms);
    list->cardEntered();
    timers.advance(100ms);
    ASSERT_NE(list->preview(), nullptr);
    list->previewLineTapped(line);
    EXPECT_EQ(player->topicPicker(), nullptr);
    EXPECT_EQ(navigated, QList<int>{12500});
    EXPECT_DOUBLE_EQ(player->position(), 12.5);

    // A second press on the Topics button closes the picker.
    QTest::mouseClick(player->topicsButton(), Qt::LeftButton);
    ASSERT_NE(player->topicPicker(), nullptr);
    QTest::mouseClick(player->topicsButton(), Qt::LeftButton);
    EXPECT_EQ(player->topicPicker(), nullptr);

    // The card goes right of the list, or left of it in a narrow window,
    // always 8 px inside.
    struct Case {
        double listLeft, screen, left;
    };
    for (const Case k : {Case{100, 1200, 428}, Case{700, 1200, 372}, Case{200, 600, 8}})
        EXPECT_DOUBLE_EQ(ui::TopicSearchList::previewLeft(k.listLeft, 320, k.screen), k.left) << k.listLeft;
}

TEST_F(TransportTest, TheControlsAreReachedAndPressedWithTheKeyboard)
{
    ui::VeskAudioPlayerConfig c = config();
    c.topics = {topicAt(0, "A"), topicAt(30000, "B")};
    started(c);
    root->setFocus();
    QStringList order;
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : root, Qt::Key_Tab);
        if (QWidget *w = QApplication::focusWidget())
            order << w->objectName();
    }
    for (const char *name : {"nextTopicButton", "topicsButton", "speedPill", "skipBackButton", "playButton",
                             "skipForwardButton"})
        EXPECT_TRUE(order.contains(QString::fromLatin1(name))) << name << " in " << order.join(",").toStdString();
    player->playButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(player->playButton(), Qt::Key_Space);
    EXPECT_TRUE(player->isRunning());
    player->nextTopicButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(player->nextTopicButton(), Qt::Key_Return);
    EXPECT_EQ(navigated, QList<int>{30000});
    player->speedPill()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(player->speedPill(), Qt::Key_Space);
    EXPECT_EQ(player->speedPill()->label(), QStringLiteral("1.5x"));

    // The picker opens on Return with the focus in its list; Tab moves to
    // the next topic and Return goes there.
    player->seekTo(0);
    player->topicsButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(player->topicsButton(), Qt::Key_Return);
    ASSERT_NE(player->topicPicker(), nullptr);
    QCoreApplication::processEvents();
    QWidget *focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus->objectName(), QStringLiteral("topicRow"));
    QTest::keyClick(focus, Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(player->topicPicker(), nullptr);
    EXPECT_EQ(navigated.last(), 30000);
}

// At full volume the thumb sits at the right end of the track: its shadow
// shows whole, past the track's edge, as it does on the thumb's other side.
TEST_F(TransportTest, TheVolumeThumbsShadowShowsWholeAtFullVolume)
{
    RealNotifier level{100};
    ui::TransportTrailingConfig trailing;
    trailing.volume.level = &level;
    ui::VeskAudioPlayerConfig c = config();
    c.trailing = new ui::TransportTrailing(std::move(trailing), nullptr, ui::KitTime{clock, timers});
    started(std::move(c));
    QWidget *track = player->findChild<QWidget *>(QStringLiteral("transport_volume_track"));
    ASSERT_TRUE(track);
    ASSERT_EQ(track->size(), QSize(80, 28));
    const QImage shot = window->grab().toImage();
    ASSERT_EQ(shot.size(), window->size()); // one device pixel per pixel
    const QPoint at = track->mapTo(window.get(), QPoint(0, 0));
    const auto pixel = [&](int x, int y) { return QColor(shot.pixel(at.x() + x, at.y() + y)); };
    // Just below the rail, beside the thumb (x 68 to 80): columns 66 and 81
    // lie as far from its left and right edges; column 40 is out of the
    // shadow's reach.
    const int y = 17;
    const QColor background = pixel(40, y);
    const QColor left = pixel(66, y);
    const QColor right = pixel(81, y);
    EXPECT_LT(left.lightness(), background.lightness());
    EXPECT_LT(right.lightness(), background.lightness());
    EXPECT_NEAR(right.lightness(), left.lightness(), 2);
}

} // namespace
} // namespace corvane::testing
