/*
 * Tests the gain popups and the mixer panel as widgets, with mouse clicks on their sliders and a
 * fake clock. A user's move must come out through the live and end callbacks. The speaker popup
 * and the mixer faders also follow a notifier that others change, whereas the channel popup keeps
 * its own value. The opening test covers the asynchronous gain read that precedes a speaker popup.
 */
#include "fake_clock.h"
#include "run_task.h"

#include "corvane/notifier.h"
#include "editor_ui/panels/channel_gain_popup.h"
#include "editor_ui/panels/gain_fader.h"
#include "editor_ui/panels/mixer_panel.h"
#include "editor_ui/panels/speaker_gain_popup.h"
#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/views/control_slider.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

using namespace corvane::ui;
using namespace std::chrono_literals;
using corvane::RealNotifier;
using corvane::testing::FakeClock;
using corvane::testing::FakeTimerFactory;

namespace {

// Keeps the two kinds of report apart: values sent while the fader moves, and the value it ends
// on.
struct Calls {
    std::vector<double> live;
    std::vector<double> end;
};

// The fraction runs from 0 at the left end of the track to 1 at the right. Cutting to whole pixels
// can shift the click by almost a pixel, so callers compare the value with a tolerance.
void clickTrack(ControlSlider *slider, double fraction)
{
    const QRectF track = slider->trackRect();
    const QPoint at(int(track.left() + track.width() * fraction), int(track.center().y()));
    QTest::mouseClick(slider, Qt::LeftButton, {}, at);
}

} // namespace

TEST(GainPopupTest, AClickInTheTrackGivesOneLiveAndOneEndCall)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    RealNotifier gain(-3);
    // Both popups go through the same checks; they differ in how they get their gain and in the
    // label.
    for (const bool speaker : {true, false}) {
        Calls calls;
        auto live = [&](double db) { calls.live.push_back(db); };
        auto end = [&](double db) { calls.end.push_back(db); };
        // Declared after calls, so the popup and the callbacks it holds go before the lists they
        // write to.
        std::unique_ptr<PopoverBackground> popup;
        ControlSlider *slider = nullptr;
        if (speaker) {
            auto *p = new SpeakerGainPopup({"Ana de Souza", Qt::darkCyan, &gain, live, end, false, -60, 6, "Ana", std::nullopt},
                                           {clock, timers});
            slider = p->slider();
            popup.reset(p);
        } else {
            auto *p = new ChannelGainPopup({"Background music", -12, live, end, "assets/icons/icon_music_note.svg"},
                                           {clock, timers});
            slider = p->slider();
            popup.reset(p);
        }
        popup->show();
        EXPECT_EQ(slider->accessibleLabel(), speaker ? "Ana level" : "Background music level");
        clickTrack(slider, 0.5); // -6 dB on the standard curve
        ASSERT_EQ(calls.live.size(), 1u) << speaker;
        ASSERT_EQ(calls.end.size(), 1u) << speaker;
        EXPECT_DOUBLE_EQ(calls.live[0], calls.end[0]);
        // The tolerance covers the pixel rounding in clickTrack(). Both callbacks must still agree
        // exactly, as checked above.
        EXPECT_NEAR(calls.live[0], -6, 0.5);
        EXPECT_DOUBLE_EQ(slider->config().value, calls.live[0]); // the fader shows what it reported
    }
    EXPECT_DOUBLE_EQ(gain.value(), -3); // the popup never writes the gain itself
}

TEST(GainPopupTest, SpeakerPopupFollowsItsNotifierWithoutReporting)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    RealNotifier gain(-3);
    Calls calls;
    SpeakerGainPopup popup({"maria", Qt::darkCyan, &gain, [&](double db) { calls.live.push_back(db); },
                            [&](double db) { calls.end.push_back(db); }, false, -60, 6, "maria", std::nullopt},
                           {clock, timers});
    EXPECT_DOUBLE_EQ(popup.shownGainDb(), -3);
    // The change comes from outside, so it must move the fader without a callback. Reporting it
    // would send the undo back to the caller as if the user had dragged the fader.
    gain.setValue(-9.5); // an undo while the popup is open
    EXPECT_DOUBLE_EQ(popup.shownGainDb(), -9.5);
    EXPECT_DOUBLE_EQ(popup.slider()->config().value, -9.5);
    EXPECT_TRUE(calls.live.empty());
    EXPECT_TRUE(calls.end.empty());

    // A rebuild with another notifier follows the new one.
    RealNotifier other(2);
    auto config = popup.config();
    config.gainNotifier = &other;
    popup.setConfig(config);
    EXPECT_DOUBLE_EQ(popup.shownGainDb(), 2);
    // The popup no longer listens to the first notifier: moving that one to -20 leaves the shown
    // value at 2.
    gain.setValue(-20);
    EXPECT_DOUBLE_EQ(popup.shownGainDb(), 2);
}

TEST(GainPopupTest, ChannelPopupKeepsItsOwnValue)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    ChannelGainPopup popup({"Background noise", -12, {}, {}, "assets/icons/icon_volume_leveling.svg"},
                           {clock, timers});
    EXPECT_DOUBLE_EQ(popup.shownDb(), -12);
    auto config = popup.config();
    // initialDb counts at creation only. A rebuild that passes 4 must not overwrite -12, the value
    // the popup holds itself.
    config.initialDb = 4;
    popup.setConfig(config);
    EXPECT_DOUBLE_EQ(popup.shownDb(), -12);
    EXPECT_DOUBLE_EQ(popup.slider()->config().value, -12);
}

TEST(GainPopupTest, SpeakerInitials)
{
    // Two or more words give the first letters of the first and last word, so "Ana de Souza"
    // becomes AS. One word gives up to two letters, extra spaces are ignored, and a blank name
    // gives a question mark.
    const std::pair<const char *, const char *> cases[] = {
        {"maria", "MA"}, {"Ana de Souza", "AS"}, {"   ", "?"}, {"", "?"}, {"x", "X"}, {"  li  wei ", "LW"},
    };
    for (const auto &[name, initials] : cases)
        EXPECT_EQ(speakerInitials(name), initials) << name;
}

TEST(GainPopupTest, SpeakerPopupOpensOnTheGainReadFromTheEngine)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    QWidget window;
    window.resize(800, 600);
    // The popover is shown through the window's overlay host, so the host is installed before
    // anything is opened.
    OverlayHost::install(&window);
    window.show();
    RealNotifier gain(0); // not loaded yet: a placeholder

    // A gain that was read replaces the notifier's placeholder. With nothing read or a failed
    // read, the popup still opens and shows the notifier's 0.
    struct Case {
        const char *name;
        std::function<QCoro::Task<std::optional<double>>()> read;
        double shown;
    };
    const Case cases[] = {
        {"read", []() -> QCoro::Task<std::optional<double>> { co_return -7.5; }, -7.5},
        {"nothing read", []() -> QCoro::Task<std::optional<double>> { co_return std::nullopt; }, 0},
        {"read fails",
         []() -> QCoro::Task<std::optional<double>> {
             // The co_return after the throw is never reached but makes this lambda a coroutine.
             // Without it the exception would leave the call itself and not arrive through the
             // awaited task.
             throw std::runtime_error("engine");
             co_return std::nullopt;
         },
         0},
    };
    for (const auto &c : cases) {
        SpeakerGainPopupConfig config{"Ana", Qt::darkCyan, &gain, {}, {}, false, -60, 6, "Ana", std::nullopt};
        // A QPointer turns null when the popover is deleted, so the check below also catches one
        // that did not survive the opening.
        const QPointer<PickerPopover> picker = corvane::testing::runTask(
            openSpeakerGainPopup(&window, window.mapToGlobal(QPoint(100, 100)), config, c.read, {}, {clock, timers}));
        ASSERT_TRUE(picker) << c.name;
        auto *popup = qobject_cast<SpeakerGainPopup *>(picker->panel()->findChild<SpeakerGainPopup *>());
        ASSERT_NE(popup, nullptr) << c.name;
        EXPECT_DOUBLE_EQ(popup->shownGainDb(), c.shown) << c.name;
        picker->dismiss();
    }

    // A context that went away during the read opens nothing.
    auto context = std::make_unique<QWidget>(&window);
    // Holds the read open, so the context can be destroyed in the middle of it.
    corvane::ui::Completion gate;
    auto task = openSpeakerGainPopup(
        context.get(), QPoint(), {"Ana", Qt::darkCyan, &gain, {}, {}, false, -60, 6, "Ana", std::nullopt},
        [&gate]() -> QCoro::Task<std::optional<double>> {
            co_await gate.wait();
            co_return -1.0;
        },
        {}, {clock, timers});
    // The order matters: the context goes first and the read finishes afterwards, so the opening
    // has to notice the loss when it resumes.
    context.reset();
    gate.complete({});
    EXPECT_FALSE(corvane::testing::runTask(std::move(task)));
}

TEST(MixerPanelTest, LoadingEmptyAndFadersFollowingTheirSpeakers)
{
    FakeClock clock;
    FakeTimerFactory timers(clock);
    RealNotifier ana(-2), ben(1.5);
    Calls calls;
    MixerSpeakerData first{"s1", "Ana", "AN", Qt::darkCyan, false, -2, &ana, 0.4,
                           [&](double db) { calls.live.push_back(db); }, [&](double db) { calls.end.push_back(db); }};
    // Has no meter level and no callbacks, so the panel must also accept a speaker without them.
    MixerSpeakerData second{"s2", "Ben", "BE", Qt::darkYellow, true, 1.5, &ben, std::nullopt, {}, {}};

    SharedMixerPanel panel({{first, second}, true}, {clock, timers});
    EXPECT_EQ(panel.faderCount(), 0); // loading wins over the speakers
    // While loading, the placeholder is something other than a text label; the label appears once
    // loading ends without speakers.
    EXPECT_EQ(qobject_cast<QLabel *>(panel.placeholder()), nullptr);

    panel.setData({{}, false});
    auto *label = qobject_cast<QLabel *>(panel.placeholder());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "No speakers detected");

    panel.setData({{first, second}, false});
    ASSERT_EQ(panel.faderCount(), 2);
    EXPECT_DOUBLE_EQ(panel.faderAt(0)->config().value, -2);
    EXPECT_EQ(panel.faderAt(0)->config().meterLevel, 0.4);
    EXPECT_EQ(panel.faderAt(1)->accessibleLabel(), "Ben level");
    // Changed through the notifier, without a new setData(), so the fader itself has to follow it.
    ben.setValue(-4);
    EXPECT_DOUBLE_EQ(panel.faderAt(1)->config().value, -4);
    // The panel needs a size and has to be shown before the click, because clickTrack() takes its
    // position from the laid-out track.
    panel.resize(300, 200);
    panel.show();
    clickTrack(panel.faderAt(0), 0.5);
    EXPECT_EQ(calls.live.size(), 1u);
    EXPECT_EQ(calls.end.size(), 1u);
}
