/*
 * Builds the audio settings page and keeps its widgets in step with the AudioSettingsCubit. The
 * constructor lays out both sections once, and follow() then fills them from the holder's state,
 * at once and again on each notification. Input goes the other way: the switch, dropdown and
 * slider callbacks call the holder. Three free functions turn a state into what the output row
 * shows, without touching a widget. Watching starts with the first show event and ends in the
 * destructor.
 */
#include "app/views/settings/audio_page.h"

#include "app/l10n/app_localizations.h"
#include "app/views/home/detail_pane_layout.h"
#include "app/views/settings/settings_parts.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/views/control_slider.h"
#include "editor_ui/views/small_controls.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace corvane {

using namespace ui;

namespace {

constexpr int kTextWidth = 550;

enum class NoteTone { info, warning };

// A bordered note with an icon: information or warning.
QWidget *note(NoteTone tone, ui::KitText *text)
{
    // The 1 by 1 size is only a starting value: the limits set below replace it, so the layout
    // decides how large the note gets.
    auto *frame = new SettingsBox(QSize(1, 1), 8, [](const AppColorsExt &s) { return s.surface2; }, nullptr,
                                  [](const AppColorsExt &s) { return s.border; });
    frame->setMinimumSize(0, 0);
    frame->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // The height depends on the width, since wrapped text needs more lines in a narrower note.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    frame->setSizePolicy(policy);
    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(8);
    const bool warning = tone == NoteTone::warning;
    // Aligned to the top so the icon stays beside the first line when the text takes several.
    row->addWidget(new SettingsIcon(iconAsset(warning ? QStringLiteral("icon_warning_circle") : QStringLiteral("icon_info")),
                                    VeskIconSize::small,
                                    [warning](const AppColorsExt &s) { return warning ? s.warningText() : s.infoText(); }),
                   0, Qt::AlignTop);
    row->addWidget(text, 1);
    return new CappedBlock(frame, kTextWidth);
}

KitText *primaryBodyS(const QString &text, const QString &name = {})
{
    return settingsText(text, [](const AppColorsExt &s) { return AppTextStyles::bodyRegularS(s.textPrimary); }, name);
}

// A section: a 24 px circle holding the icon, the title, then the children 16 px below.
QWidget *section(const QString &icon, const QString &title, const QList<QWidget *> &children)
{
    // The column adds no spacing between children, so each child brings its own gaps, as
    // rowDivider() and the inset notes do.
    auto *w = new QWidget;
    auto *column = new QVBoxLayout(w);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *head = new QHBoxLayout;
    head->setSpacing(12);
    // A radius of 12 is half the 24 px side, which turns the box into a circle.
    head->addWidget(new SettingsBox(QSize(24, 24), 12, [](const AppColorsExt &s) { return s.surface3; },
                                    new SettingsIcon(iconAsset(icon), VeskIconSize::small, nullptr)));
    head->addWidget(settingsText(title, [](const AppColorsExt &s) { return AppTextStyles::bodyMediumM(s.textPrimary); },
                                 {}, KitText::Mode::singleLine),
                    1);
    column->addLayout(head);
    column->addSpacing(16);
    for (QWidget *child : children)
        column->addWidget(child);
    return w;
}

// Title and description on the left, the control on the right, 4 px lower than the title.
QWidget *settingRow(const QString &title, KitText *description, QWidget *control)
{
    auto *w = new QWidget;
    auto *row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(24);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(settingsText(title, [](const AppColorsExt &s) { return AppTextStyles::bodySemiBoldM(s.textPrimary); }));
    texts->addWidget(description);
    // The texts take all spare width, which keeps the control at the right edge.
    row->addLayout(texts, 1);
    auto *holder = new QVBoxLayout;
    holder->setContentsMargins(0, 4, 0, 0);
    holder->addWidget(control);
    // The stretch keeps the control at the top when the description wraps and makes the row
    // taller.
    holder->addStretch(1);
    row->addLayout(holder);
    return w;
}

QWidget *rowDivider()
{
    return inset(new SettingsLine([](const AppColorsExt &s) { return s.surface5; }), 0, 16, 0, 16);
}

} // namespace

// Lists the connected devices first, then a missing pinned one. With devices A and B, not
// following the system, and an unavailable pinned C, the items are A, B and C, the value is C and
// the dropdown is enabled.
AudioOutputChoice audioOutputChoice(const AudioSettingsState &state)
{
    const AppLocalizations &l10n = AppLocalizations::of();
    AudioOutputChoice out;
    for (const AudioOutputDevice &device : state.devices)
        out.items.push_back({device.name, device.systemDefault ? l10n.audioDeviceSystemDefaultLabel(device.name)
                                                               : device.name});
    // The missing device still needs an item, because it is also the selected value below and
    // would otherwise match nothing in the list.
    if (const auto missing = audioMissingPinnedDevice(state))
        out.items.push_back({*missing, l10n.audioDeviceDisconnectedLabel(*missing)});
    // The active device is shown while following the system or when nothing is pinned; otherwise
    // the pinned one is, connected or not. Either may be absent, which gives the empty value.
    const std::optional<QString> selected =
        state.followSystem || !state.preferredDevice ? state.activeDevice : state.preferredDevice;
    out.value = selected.value_or(QString());
    out.hint = state.devices.isEmpty() ? QStringLiteral("No output devices found") : QStringLiteral("Select a device");
    // Tests the real devices, not the items: a list holding only a disconnected pinned device
    // stays disabled.
    out.enabled = !state.followSystem && !state.devices.isEmpty();
    return out;
}

QString audioOutputDescription(const AudioSettingsState &state)
{
    return state.followSystem
               ? QStringLiteral("Turn off Follow system output to send playback to one specific device instead.")
               : QStringLiteral("Playback stays on this device even when your computer switches its own output "
                                "somewhere else.");
}

// Gives no device while following the system, because the pin is not in use then. The dropdown and
// the warning note both ask this function, so the "disconnected" item and the note appear
// together.
std::optional<QString> audioMissingPinnedDevice(const AudioSettingsState &state)
{
    if (state.followSystem || !state.preferredDevice || state.preferredDeviceAvailable)
        return std::nullopt;
    return state.preferredDevice;
}

// The page keeps a reference to the holder and its destructor calls through it, so the holder must
// outlive the page.
AudioPage::AudioPage(AudioSettingsCubit &settings, QWidget *parent, KitTime time)
    : QWidget(parent), m_settings(settings)
{
    setObjectName(QStringLiteral("AudioPage"));
    AudioSettingsCubit *holder = &settings;
    // The control callbacks hold this guarded pointer, which turns null when the holder is
    // destroyed, so a late callback does nothing.
    QPointer<AudioSettingsCubit> alive(holder);

    // Output device.
    m_follow = new VeskSwitch(settings.state().followSystem,
                              [alive](bool on) {
                                  if (alive)
                                      alive->setFollowSystem(on); // not awaited
                              },
                              VeskSwitchSize::medium, AppColorsExt::dark().brandPrimary(), nullptr, time);
    m_follow->setObjectName(QStringLiteral("follow-system"));
    m_follow->setAccessibleLabel(QStringLiteral("Follow system output"));
    m_outputDescription = secondaryText({}, QStringLiteral("output-description"), kTextWidth);
    // Starts without items; follow() supplies the whole configuration.
    m_output = new VeskDropdown<QString>({});
    m_output->setObjectName(QStringLiteral("output-device"));
    // The same width is set in the configuration built by follow(); change both together.
    m_output->setFixedWidth(280);
    m_pinnedText = primaryBodyS({}, QStringLiteral("pinned-missing-text"));
    // The 16 px inset is part of the widget stored here, so hiding the note removes its gap as
    // well.
    m_pinnedNote = inset(note(NoteTone::warning, m_pinnedText), 0, 16);
    m_pinnedNote->setObjectName(QStringLiteral("pinned-missing-note"));
    m_unavailableNote = inset(note(NoteTone::warning,
                                   primaryBodyS(QStringLiteral("No audio output is available. Connect speakers or "
                                                               "headphones, or check your system sound settings."))),
                              0, 16);
    m_unavailableNote->setObjectName(QStringLiteral("unavailable-note"));
    QWidget *outputSection = section(
        QStringLiteral("icon_effects_speaker"), QStringLiteral("Output device"),
        {settingRow(QStringLiteral("Follow system output"),
                    secondaryText(QStringLiteral("Play through whatever your computer is currently using. Change your "
                                                 "output in your system sound settings and playback moves with it "
                                                 "straight away, with no need to restart the app."),
                                  {}, kTextWidth),
                    m_follow),
         rowDivider(), settingRow(QStringLiteral("Output"), m_outputDescription, m_output), m_pinnedNote,
         m_unavailableNote});

    // Output level.
    m_noDevice = secondaryText(QStringLiteral("Connect an output device to set its level."), QStringLiteral("no-device"),
                               kTextWidth);
    m_nowPlaying = new QWidget;
    m_nowPlaying->setObjectName(QStringLiteral("now-playing"));
    auto *playing = new QHBoxLayout(m_nowPlaying);
    playing->setContentsMargins(0, 0, 0, 0);
    playing->setSpacing(8);
    playing->addWidget(new SettingsDot(6, [](const AppColorsExt &s) { return s.brandPrimary(); }));
    // Elided, so a long device name is shortened instead of widening the page.
    m_nowPlayingText = settingsText({}, [](const AppColorsExt &s) { return AppTextStyles::bodyRegularM(s.textPrimary); },
                                    QStringLiteral("now-playing-text"), KitText::Mode::elided);
    playing->addWidget(m_nowPlayingText, 1);
    // Range, step, unit and label are set only here. follow() copies this configuration and
    // changes just the value and the callbacks.
    ControlSliderConfig slider;
    slider.min = 0;
    slider.max = 100;
    slider.step = 1;
    slider.unit = QStringLiteral("%");
    slider.semanticLabel = QStringLiteral("Output level");
    m_slider = new ControlSlider(std::move(slider), time.clock, time.timers);
    m_slider->setObjectName(QStringLiteral("output-level"));
    m_slider->setMaximumWidth(420);
    auto *levelBlock = new QWidget;
    auto *levelColumn = new QVBoxLayout(levelBlock);
    levelColumn->setContentsMargins(0, 0, 0, 0);
    levelColumn->setSpacing(0);
    levelColumn->addWidget(m_noDevice);
    levelColumn->addWidget(m_nowPlaying);
    levelColumn->addSpacing(16);
    levelColumn->addWidget(m_slider);
    levelColumn->addSpacing(16);
    levelColumn->addWidget(secondaryText(QStringLiteral("Each output remembers its own level, so your headphones and "
                                                        "your speakers can sit at different volumes. This only changes "
                                                        "how loud Corvane Studio plays; it does not touch your "
                                                        "computer’s volume."),
                                         {}, kTextWidth));
    QWidget *levelSection = section(QStringLiteral("icon_volume_full"), QStringLiteral("Output level"), {levelBlock});

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    // The text stands in as far as the title does.
    column->setContentsMargins(settingsPageInset, 0, settingsPageInset, 0);
    column->setSpacing(0);
    column->addWidget(secondaryText(QStringLiteral("Choose where Corvane Studio plays audio and how loud it plays on "
                                                   "each output. These settings stay on this computer and are not "
                                                   "shared with your other devices."),
                                    QStringLiteral("audio-intro"), kTextWidth));
    column->addSpacing(40);
    column->addWidget(outputSection);
    column->addSpacing(40);
    column->addWidget(levelSection);
    column->addSpacing(48);
    // Takes up spare height so the sections stay at the top of a tall window.
    column->addStretch(1);

    DetailPaneLayoutConfig c;
    c.child = settingsScroll(content);
    c.title = settingsTitle(QStringLiteral("Audio"));
    c.headerGap = 24;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new DetailPaneLayout(std::move(c)));

    settings.listen(this, [this](const AudioSettingsState &) { follow(); });
    // The first fill is done directly, so it does not depend on the holder sending a notification.
    // It must come after all widgets exist, because follow() uses them without null checks.
    follow();
}

// Ends the watch only if showEvent() began one, so a page that was never shown does not stop a
// watch it does not own. A closed holder is left alone.
AudioPage::~AudioPage()
{
    if (m_watching && !m_settings.isClosed())
        m_settings.stopWatching();
}

void AudioPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Show events arrive each time the page reappears; the flag keeps startWatching() to one call
    // per page, matched by the single stopWatching() in the destructor.
    if (m_watching || m_settings.isClosed())
        return;
    m_watching = true;
    m_settings.startWatching();
}

// The switch is handed a fixed colour, unlike the texts and boxes, which get functions of the
// colour set, so its colour has to be renewed when the theme changes. The event still goes on to
// QWidget.
bool AudioPage::event(QEvent *event)
{
    if (event->type() == ThemeChangeEvent::type())
        m_follow->setActiveColor(AppColorsContext::colors(this).brandPrimary());
    return QWidget::event(event);
}

// Writes the whole state into the widgets on every call instead of comparing it with the last one,
// so it may run at any time and repeated calls give the same result.
void AudioPage::follow()
{
    const AudioSettingsState &s = m_settings.state();
    // Replaces the dark set's brand colour that the constructor passed in as a first value.
    m_follow->setActiveColor(AppColorsContext::colors(this).brandPrimary());
    m_follow->setValue(s.followSystem);
    m_outputDescription->setText(audioOutputDescription(s));

    const AudioOutputChoice choice = audioOutputChoice(s);
    // Built from nothing each time, so the callback must be set again along with the items.
    VeskDropdownConfig<QString> dropdown;
    dropdown.items = choice.items;
    dropdown.value = choice.value;
    dropdown.hint = choice.hint;
    dropdown.width = 280;
    dropdown.enabled = choice.enabled;
    QPointer<AudioSettingsCubit> alive(&m_settings);
    // The dropdown reports an item's value, which is the plain device name, not the label with its
    // "system default" or "disconnected" wording.
    dropdown.onChanged = [alive](const QString &name) {
        if (alive)
            alive->setDevice(name); // not awaited
    };
    m_output->setConfig(std::move(dropdown));

    // The text needs the device's name, so it is set only when there is one. Otherwise the old
    // text stays, hidden with its note.
    const auto missing = audioMissingPinnedDevice(s);
    if (missing)
        m_pinnedText->setText(AppLocalizations::of(this).audioPinnedDeviceMissing(*missing));
    m_pinnedNote->setVisible(missing.has_value());
    // Decided by the status alone, independently of the pinned device's note.
    m_unavailableNote->setVisible(s.status == AudioSettingsStatus::unavailable);

    // The hint and the "now playing" line take turns: exactly one of them is made visible,
    // depending on whether a device is active.
    const bool hasDevice = s.activeDevice.has_value();
    m_noDevice->setVisible(!hasDevice);
    m_nowPlaying->setVisible(hasDevice);
    if (hasDevice)
        m_nowPlayingText->setText(AppLocalizations::of(this).audioPlayingThrough(*s.activeDevice));
    ControlSliderConfig slider = m_slider->config();
    slider.value = s.levelPercent;
    // The copied configuration still carries the callbacks from the previous call. They are
    // cleared first so that without an active device the slider sends nothing to the holder.
    slider.onChanged = nullptr;
    slider.onChangeEnd = nullptr;
    if (hasDevice) {
        // Values reported while the slider changes go to setLevelPercent(), and the final one goes
        // to commitLevelPercent().
        slider.onChanged = [alive](double value) {
            if (alive)
                alive->setLevelPercent(value); // not awaited
        };
        slider.onChangeEnd = [alive](double value) {
            if (alive)
                alive->commitLevelPercent(value); // not awaited
        };
    }
    m_slider->setConfig(std::move(slider));
}

} // namespace corvane
