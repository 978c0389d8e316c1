#pragma once

#include "editor_ui/ui_export.h"
#include "editor_ui/views/control_support.h"
#include "editor_ui/views/picker_popover.h"

#include <functional>

namespace corvane::ui {

class ControlSlider;
class GainFaderHeader;

struct ChannelGainPopupConfig {
    QString title;   // "Background music", "Background noise", "Imported audio"
    double initialDb = 0;
    std::function<void(double db)> onChanged;   // live
    std::function<void(double db)> onChangeEnd; // final
    QString iconAsset; // such as "assets/icons/icon_music_note.svg"
};

// The level of a channel that is not a speaker: a 280 px popover panel with
// an icon badge and the title above one fader. It keeps its own value: a
// rebuild with another starting level does not move it, only the user does.
class CORVANE_UI_EXPORT ChannelGainPopup : public PopoverBackground {
    Q_OBJECT
public:
    static constexpr int panelWidth = 280;

    explicit ChannelGainPopup(ChannelGainPopupConfig config, KitTime time = KitTime::system(),
                              QWidget *parent = nullptr);

    const ChannelGainPopupConfig &config() const { return m_config; }
    void setConfig(ChannelGainPopupConfig config);

    double shownDb() const { return m_musicDb; }
    ControlSlider *slider() const { return m_slider; }
    GainFaderHeader *header() const { return m_header; }

private:
    void setMusicDb(double db);
    void commitMusicDb(double db);
    void rebuild();

    ChannelGainPopupConfig m_config;
    double m_musicDb = 0;
    GainFaderHeader *m_header = nullptr;
    ControlSlider *m_slider = nullptr;
};

} // namespace corvane::ui
