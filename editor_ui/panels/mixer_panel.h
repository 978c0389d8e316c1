#pragma once

#include "editor_ui/editor/editor_view_config.h"
#include "editor_ui/ui_export.h"
#include "editor_ui/views/control_support.h"

#include <QWidget>

#include <vector>

namespace corvane::ui {

class ControlSlider;

// What the "Mixer" tab shows: one fader per speaker.
struct MixerPanelData {
    std::vector<MixerSpeakerData> speakers;
    bool isLoading = false;
};

// The body of the "Mixer" tab. It holds no value of its own: each fader
// follows its speaker's gain notifier and reports through the speaker's
// callbacks.
class SharedMixerPanel : public QWidget {
    Q_OBJECT
public:
    explicit SharedMixerPanel(MixerPanelData data, KitTime time = KitTime::system(), QWidget *parent = nullptr);

    const MixerPanelData &data() const { return m_data; }
    void setData(MixerPanelData data);

    // The fader of the speaker at `index`, or null while loading or empty.
    CORVANE_UI_EXPORT ControlSlider *faderAt(int index) const;
    int faderCount() const { return int(m_faders.size()); }
    // The spinner or the "No speakers detected" text, when shown.
    QWidget *placeholder() const { return m_placeholder; }

private:
    void rebuild();
    void refreshFader(int index);

    MixerPanelData m_data;
    KitTime m_time;
    std::vector<ControlSlider *> m_faders;
    QWidget *m_placeholder = nullptr;
    std::vector<QMetaObject::Connection> m_listeners;
};

} // namespace corvane::ui
