#pragma once

// The "audio" page: where playback goes (following the system output or one
// pinned device) and how loud it plays on the device playing now. It shows
// the audio settings holder's state and sends each choice to it; while shown
// it is a watcher of the holder, which then refreshes every second.

#include "app/app_export.h"
#include "app/state/audio_settings_cubit.h"
#include "editor_ui/views/control_support.h"
#include "editor_ui/views/vesk_dropdown.h"

#include <QWidget>

#include <vector>

namespace corvane {

namespace ui {
class ControlSlider;
class KitText;
class VeskSwitch;
} // namespace ui

// What the "Output" dropdown offers for a state.
struct AudioOutputChoice {
    std::vector<ui::VeskDropdownItem<QString>> items;
    QString value; // empty when none
    QString hint;
    bool enabled = false;
};
AudioOutputChoice audioOutputChoice(const AudioSettingsState &state);

// The "Output" row's description for a state.
QString audioOutputDescription(const AudioSettingsState &state);

// The pinned device that is not connected, when the page warns about it.
std::optional<QString> audioMissingPinnedDevice(const AudioSettingsState &state);

class CORVANE_APP_EXPORT AudioPage : public QWidget {
    Q_OBJECT
public:
    explicit AudioPage(AudioSettingsCubit &settings, QWidget *parent = nullptr,
                       ui::KitTime time = ui::KitTime::system());
    ~AudioPage() override;

    ui::VeskSwitch *followSwitch() const { return m_follow; }
    ui::VeskDropdown<QString> *outputDropdown() const { return m_output; }
    ui::ControlSlider *levelSlider() const { return m_slider; }
    bool isWatching() const { return m_watching; }

protected:
    void showEvent(QShowEvent *event) override;
    bool event(QEvent *event) override;

private:
    void follow();

    AudioSettingsCubit &m_settings;
    bool m_watching = false;
    ui::VeskSwitch *m_follow = nullptr;
    ui::KitText *m_outputDescription = nullptr;
    ui::VeskDropdown<QString> *m_output = nullptr;
    QWidget *m_pinnedNote = nullptr;
    ui::KitText *m_pinnedText = nullptr;
    QWidget *m_unavailableNote = nullptr;
    QWidget *m_nowPlaying = nullptr;
    ui::KitText *m_nowPlayingText = nullptr;
    ui::KitText *m_noDevice = nullptr;
    ui::ControlSlider *m_slider = nullptr;
};

} // namespace corvane
