#pragma once

// The body and the header "Auto" of the editor's "Mixer" tab: one fader per
// speaker of the recording, live gains while a fader moves and one committed
// gain when it is let go.

#include "app/app_export.h"
#include "app/views/editor/tabs/editor_panels_context.h"
#include "app/views/editor/tabs/tab_speakers.h"

#include <QMap>
#include <QWidget>

#include <optional>
#include <vector>

namespace corvane {

namespace ui {
class SharedMixerPanel;
class VeskAutoToggle;
} // namespace ui

class CORVANE_APP_EXPORT MixerTabBody : public QWidget {
    Q_OBJECT
public:
    explicit MixerTabBody(EditorPanelsContext context, QWidget *parent = nullptr);
    ~MixerTabBody() override;

    ui::SharedMixerPanel *panel() const { return m_panel; }
    const std::vector<TabSpeaker> &speakers() const { return m_speakers; }
    bool isLoading() const { return m_loading; }
    int loadCount() const { return m_loadCounter; }

private:
    QCoro::Task<void> loadSpeakers();
    void listenForSpeakerChanges();
    void build();
    void onGainChanged(QString speakerId, double db);
    void onGainChangeEnd(QString speakerId, double db);

    EditorPanelsContext m_context;
    std::vector<TabSpeaker> m_speakers;
    QMap<QString, double> m_gains;
    bool m_loading = true;
    int m_loadCounter = 0;
    ui::SharedMixerPanel *m_panel = nullptr;
    bool m_retained = false;
};

// The Mixer header's "Auto": on while automatic levelling is on or running.
class MixerAutoToggle : public QWidget {
    Q_OBJECT
public:
    CORVANE_APP_EXPORT explicit MixerAutoToggle(EditorPanelsContext context, QWidget *parent = nullptr);
    ui::VeskAutoToggle *toggle() const { return m_toggle; }
    QSize sizeHint() const override;

private:
    void sync();
    EditorPanelsContext m_context;
    ui::VeskAutoToggle *m_toggle = nullptr;
    std::optional<std::pair<bool, bool>> m_shown; // (busy levelling, enabled)
};

} // namespace corvane
