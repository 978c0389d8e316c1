// The audio page over the real audio settings holder and the engine's
// simulated device list (following the system, a pinned device that is
// unplugged, no devices, the level slider, the watch while shown), and the
// appearance page over the theme holder (mode cards, swatch order, card
// edges) inside the application frame, where a colour change re-themes the
// window once.
#include "settings_fixture.h"

#include "app/app.h"
#include "app/services/preferences/audio_output_store.h"
#include "app/services/preferences/preference_keys.h"
#include "app/services/preferences/preferences_store.h"
#include "app/state/app_state_tree.h"
#include "app/state/audio_settings_cubit.h"
#include "app/state/theme_cubit.h"
#include "app/state/version_check_cubit.h"
#include "app/views/settings/appearance_page.h"
#include "app/views/settings/audio_page.h"
#include "editor_ui/views/control_slider.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/small_controls.h"
#include "engine_audio_devices.h"

#include <QMainWindow>

using namespace corvane;
using namespace corvane::testing;

namespace {

const QString kSpeakers = QStringLiteral("Built-in Speakers");
const QString kHeadphones = QStringLiteral("USB Headphones");

class AudioPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::BrandThemePalette::activate(ui::BrandThemePalette::blue());
        setEngineDevices({kSpeakers, kHeadphones}, 0, true);
        settings = std::make_unique<AudioSettingsCubit>(timers, AudioOutputStore(prefs));
        runTask(settings->load());
    }
    void TearDown() override
    {
        window.reset();
        settings->close();
        setEngineDevices({kSpeakers, kHeadphones}, 0, true);
    }

    AudioPage *openPage()
    {
        window = std::make_unique<PageWindow>(clock, timers);
        return window->show(new AudioPage(*settings, nullptr, ui::KitTime{clock, timers}));
    }
    // One tick of the watch, and the engine's answer.
    bool tick(const std::function<bool(const AudioSettingsState &)> &until)
    {
        timers.advance(AudioSettingsCubit::refreshInterval);
        const bool done = waitUntil([&] { return until(settings->state()); });
        window->settle();
        return done;
    }
    bool reaches(const std::function<bool(const AudioSettingsState &)> &until)
    {
        const bool done = waitUntil([&] { return until(settings->state()); });
        window->settle();
        return done;
    }
    QStringList labels(AudioPage *page) const
    {
        QStringList out;
        for (const auto &item : page->outputDropdown()->config().items)
            out << item.label;
        return out;
    }
    QWidget *shown(const QString &name) const
    {
        auto *w = window->find<QWidget>(name);
        return w && w->isVisible() ? w : nullptr;
    }

    MemoryPreferencesStore prefs;
    FakeClock clock;
    FakeTimerFactory timers{clock};
    std::unique_ptr<AudioSettingsCubit> settings;
    std::unique_ptr<PageWindow> window;
};

} // namespace

TEST_F(AudioPageTest, FollowingTheSystemThenAPinnedDeviceThatIsUnplugged)
{
    AudioPage *page = openPage();
    // Shown: a watcher, refreshed every second.
    EXPECT_TRUE(page->isWatching());
    EXPECT_EQ(settings->watcherCount(), 1);
    EXPECT_TRUE(settings->isRefreshTimerRunning());

    // Following the system: the switch on, the dropdown disabled on the active device.
    EXPECT_TRUE(page->followSwitch()->value());
    const auto &following = page->outputDropdown()->config();
    EXPECT_FALSE(following.enabled);
    EXPECT_EQ(following.value, kSpeakers);
    EXPECT_EQ(labels(page), (QStringList{kSpeakers + " (system default)", kHeadphones}));
    EXPECT_EQ(window->find<ui::KitText>("output-description")->text(),
              "Turn off Follow system output to send playback to one specific device instead.");
    EXPECT_EQ(window->find<ui::KitText>("now-playing-text")->text(), "Playing through " + kSpeakers);
    EXPECT_EQ(shown("pinned-missing-note"), nullptr);
    EXPECT_EQ(shown("unavailable-note"), nullptr);

    // Switch off, then pin the headphones.
    QTest::mouseClick(page->followSwitch(), Qt::LeftButton);
    ASSERT_TRUE(reaches([](const AudioSettingsState &s) { return !s.followSystem; }));
    EXPECT_TRUE(page->outputDropdown()->config().enabled);
    EXPECT_EQ(window->find<ui::KitText>("output-description")->text(),
              "Playback stays on this device even when your computer switches its own output somewhere else.");
    page->outputDropdown()->config().onChanged(kHeadphones);
    ASSERT_TRUE(reaches([](const AudioSettingsState &s) { return s.activeDevice == kHeadphones; }));
    EXPECT_EQ(page->outputDropdown()->config().value, kHeadphones);

    // Unplugged: the pinned device stays chosen, marked, and the note names it.
    setEngineDevices({kSpeakers}, 0);
    ASSERT_TRUE(tick([](const AudioSettingsState &s) { return !s.preferredDeviceAvailable; }));
    EXPECT_EQ(labels(page), (QStringList{kSpeakers + " (system default)", kHeadphones + " (not connected)"}));
    EXPECT_EQ(page->outputDropdown()->config().items.back().value, kHeadphones);
    EXPECT_EQ(page->outputDropdown()->config().value, kHeadphones);
    ASSERT_NE(shown("pinned-missing-note"), nullptr);
    EXPECT_EQ(window->find<ui::KitText>("pinned-missing-text")->text(),
              kHeadphones + " is not connected, so playback is using your system output for now. It will move back "
                            "automatically once that device is reconnected.");
    // Following the system again hides both the extra entry and the note.
    QTest::mouseClick(page->followSwitch(), Qt::LeftButton);
    ASSERT_TRUE(reaches([](const AudioSettingsState &s) { return s.followSystem; }));
    EXPECT_EQ(labels(page), (QStringList{kSpeakers + " (system default)"}));
    EXPECT_EQ(shown("pinned-missing-note"), nullptr);

    // Gone: no watcher, no polling.
    delete page;
    EXPECT_EQ(settings->watcherCount(), 0);
    EXPECT_FALSE(settings->isRefreshTimerRunning());
}

TEST_F(AudioPageTest, NoDevicesAndTheLevelSlider)
{
    AudioPage *page = openPage();
    ui::ControlSlider *slider = page->levelSlider();
    EXPECT_TRUE(slider->isEnabledForInput());
    EXPECT_EQ(slider->config().min, 0);
    EXPECT_EQ(slider->config().max, 100);
    EXPECT_EQ(slider->config().unit, "%");
    EXPECT_EQ(slider->config().semanticLabel, "Output level");
    EXPECT_LE(slider->maximumWidth(), 420);

    // Dragging: live values, then the final one stored for the device.
    slider->config().onChanged(35);
    ASSERT_TRUE(reaches([](const AudioSettingsState &s) { return s.levelPercent == 35; }));
    EXPECT_EQ(page->levelSlider()->config().value, 35);
    EXPECT_TRUE(AudioOutputStore(prefs).loadLevels().isEmpty());
    page->levelSlider()->config().onChangeEnd(40);
    ASSERT_TRUE(reaches([](const AudioSettingsState &s) { return s.levelPercent == 40; }));
    ASSERT_TRUE(waitUntil([&] { return AudioOutputStore(prefs).loadLevels().value(kSpeakers) == 40; }));

    // Nothing connected: nothing to choose, nothing playing, the slider does not react.
    setEngineDevices({}, -1);
    ASSERT_TRUE(tick([](const AudioSettingsState &s) { return s.devices.isEmpty(); }));
    const auto &none = page->outputDropdown()->config();
    EXPECT_FALSE(none.enabled);
    EXPECT_TRUE(none.items.empty());
    EXPECT_EQ(selectedDropdownLabel(none), "No output devices found");
    EXPECT_NE(shown("no-device"), nullptr);
    EXPECT_EQ(window->find<ui::KitText>("no-device")->text(), "Connect an output device to set its level.");
    EXPECT_EQ(shown("now-playing"), nullptr);
    EXPECT_FALSE(page->levelSlider()->isEnabledForInput());
    EXPECT_FALSE(page->levelSlider()->config().onChangeEnd);
    EXPECT_EQ(shown("unavailable-note") != nullptr, settings->state().status == AudioSettingsStatus::unavailable);
    EXPECT_EQ(settings->state().status, AudioSettingsStatus::unavailable);
}

namespace {

struct SilentChecker final : VersionChecker {
    QCoro::Task<VersionCheckResult> check() override { co_return VersionCheckResult{}; }
};

class AppearancePageTest : public ::testing::Test {
protected:
    void SetUp() override { ui::BrandThemePalette::activate(ui::BrandThemePalette::blue()); }
    void TearDown() override { ui::BrandThemePalette::activate(ui::BrandThemePalette::blue()); }
    MemoryPreferencesStore prefs;
    FakeClock clock;
    FakeTimerFactory timers{clock};
};

} // namespace

TEST_F(AppearancePageTest, ModeCardsSwatchOrderAndCardEdges)
{
    int activations = 0;
    ThemeCubit theme(prefs, [&](ThemeColour) { ++activations; });
    PageWindow w(clock, timers, ui::Brightness::light, QSize(1300, 720));
    auto *page = w.show(new AppearancePage(theme));

    QStringList cards;
    for (ThemePreviewCard *card : page->modeCards())
        cards << card->label();
    EXPECT_EQ(cards, (QStringList{"Auto", "Light", "Dark"}));
    EXPECT_EQ(page->modeCards()[0]->imageAsset(), "assets/appearance/system.png");
    EXPECT_TRUE(page->modeCards()[0]->isSelected()); // auto by default
    EXPECT_EQ(page->modeCards()[0]->edge(), 220);    // a wide pane stops them at 220

    QStringList swatches;
    for (ThemeColourSwatch *swatch : page->swatches())
        swatches << swatch->label();
    EXPECT_EQ(swatches, (QStringList{"Blue", "Purple", "Pink", "Red", "Orange", "Yellow", "Green", "Cyan", "Grey"}));
    EXPECT_EQ(page->swatches()[6]->colour(), ThemeColour::green); // not the enum's order
    EXPECT_EQ(page->swatches()[1]->fill(), ui::BrandThemePalette::purple().swatch);
    // Swatches in a row, 16 px apart.
    EXPECT_EQ(page->swatches()[1]->x() - page->swatches()[0]->x(), 44 + 16);

    // A tap on a card sets the mode; the frames and labels follow.
    QTest::mouseClick(page->modeCards()[2], Qt::LeftButton);
    EXPECT_EQ(theme.state().mode, AppearanceMode::dark);
    const ui::AppColorsExt set = ui::AppColorsContext::colors(page);
    for (ThemePreviewCard *card : page->modeCards()) {
        const bool dark = card->mode() == AppearanceMode::dark;
        EXPECT_EQ(card->isSelected(), dark);
        EXPECT_EQ(card->frame().second, dark ? 2.0 : 1.0);
        EXPECT_EQ(card->frame().first, dark ? set.brandPrimary() : set.border);
        EXPECT_EQ(card->labelColour(), dark ? set.textPrimary : set.textDisabled);
    }
    // A tap on a swatch sets the colour; its ring marks it.
    QTest::mouseClick(page->swatches()[2], Qt::LeftButton);
    EXPECT_EQ(theme.state().colour, ThemeColour::pink);
    EXPECT_EQ(activations, 2); // blue at creation, then pink
    for (ThemeColourSwatch *swatch : page->swatches())
        EXPECT_EQ(swatch->isSelected(), swatch->colour() == ThemeColour::pink);

    // A narrow pane makes the cards 140 px square.
    w.window->resize(480, 720);
    w.settle();
    EXPECT_EQ(page->modeCards()[0]->edge(), 140);
    EXPECT_EQ(modeCardEdge(0), 140);
    EXPECT_EQ(modeCardEdge(3 * 180 + 32), 180);
    EXPECT_EQ(modeCardEdge(5000), 220);
}

TEST_F(AppearancePageTest, AColourChangeReThemesTheWindowOnce)
{
    SilentChecker checker;
    AppStateTree::Dependencies deps;
    deps.preferences = &prefs;
    deps.versionChecker = &checker;
    deps.timers = &timers;
    App::Environment env;
    env.tree = std::make_unique<AppStateTree>(std::move(deps));
    env.clock = &clock;
    env.timers = &timers;
    QMainWindow frame;
    auto *app = new App(std::move(env));
    frame.setCentralWidget(app);
    frame.resize(1300, 768);
    frame.show();
    QCoreApplication::processEvents();

    // The page in a window of the same theme.
    QWidget pageWindow;
    pageWindow.resize(1040, 720);
    app->themeManager().attach(&pageWindow);
    auto *layout = new QVBoxLayout(&pageWindow);
    auto *page = new AppearancePage(app->tree().theme());
    layout->addWidget(page);
    pageWindow.show();
    QCoreApplication::processEvents();

    int rethemes = 0;
    QObject::connect(&app->themeManager(), &ui::ThemeManager::themeChanged, &pageWindow, [&] { ++rethemes; });
    ThemeColourSwatch *green = page->swatches()[6];
    QTest::mouseClick(green, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(rethemes, 1);
    EXPECT_EQ(app->themeManager().palette().name, "green");
    timers.advance(std::chrono::milliseconds(250)); // the 200 ms blend
    EXPECT_EQ(green->ring(), ui::BrandThemePalette::green().primary);
    // The same colour again changes nothing.
    QTest::mouseClick(green, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(rethemes, 1);
    // A mode change is one more.
    QTest::mouseClick(page->modeCards()[2], Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(rethemes, 2);
    EXPECT_EQ(app->themeManager().brightness(), ui::Brightness::dark);

    app->themeManager().detach(&pageWindow);
    delete page;
}

TEST_F(AudioPageTest, WritesItsPicturesInBothBrightnesses)
{
    // Pinned to the headphones, which are then unplugged: every part of the page shows.
    runTask(settings->setFollowSystem(false));
    runTask(settings->setDevice(kHeadphones));
    setEngineDevices({kSpeakers}, 0);
    runTask(settings->refresh());
    for (const auto brightness : {ui::Brightness::light, ui::Brightness::dark}) {
        window.reset();
        window = std::make_unique<PageWindow>(clock, timers, brightness);
        window->show(new AudioPage(*settings, nullptr, ui::KitTime{clock, timers}));
        const QImage shot = window->shoot(QStringLiteral("audio"), brightness);
        EXPECT_EQ(shot.size(), QSize(1040, 720));
    }
}
