#pragma once

// The body of the editor's "Spatial" tab and the "Reset" of its header: the
// speakers on the stereo radar, each angle applied live at once and
// committed 350 ms after its speaker's last change.

#include "app/app_export.h"
#include "app/state/recording/session_speakers.h"
#include "app/views/editor/tabs/editor_panels_context.h"
#include "app/views/editor/tabs/tab_speakers.h"
#include "corvane/notifier.h"

#include <QMap>
#include <QObject>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace corvane {

struct TranscriptEditState;

namespace ui {
class SharedSpatialPanel;
class VeskButton;
class KitText;
} // namespace ui

// Shared by the Spatial header's "Reset" and the Spatial body: the button
// raises the counter, the body returns every speaker to 0 degrees and says
// whether any angle is off-centre.
class CORVANE_APP_EXPORT SpatialReset : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    CountNotifier resetCounter{0};
    BoolNotifier resetEnabled{false};
};

// The nearest of -60 .. 60 in steps of 15; a tie keeps the lower angle.
int snapSpatialAngle(int degrees);

class CORVANE_APP_EXPORT SpatialTabBody : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kCommitDelay{350};

    SpatialTabBody(EditorPanelsContext context, SpatialReset *reset, QWidget *parent = nullptr);
    // Sends the commits still waiting at once: the angles were applied live,
    // and the saved project must not lose them.
    ~SpatialTabBody() override;

    ui::SharedSpatialPanel *panel() const { return m_panel; }
    QWidget *separationNotice() const;
    const QMap<QString, int> &angles() const { return m_angles; }
    bool canEnable() const { return m_canEnable; }
    bool touched() const { return m_touched; }
    bool isLoading() const { return m_loading; }
    int pendingCommits() const { return int(m_pending.size()); }
    std::optional<QString> speakingSpeakerId(const TranscriptEditState &state) const;

    void onAngleChanged(QString speakerId, int angle);

private:
    struct PendingCommit {
        int angle = 0;
        std::unique_ptr<Timer> timer;
    };
    QCoro::Task<void> loadSpeakers();
    QCoro::Task<void> refreshGate();
    QCoro::Task<void> resetSpeakerPositions();
    void listenForSpeakerChanges();
    void syncSpatialEnabled();
    void build();
    void commit(const QString &speakerId);
    void followQuit();
    QCoro::Task<void> flushForQuit();

    EditorPanelsContext m_context;
    QPointer<SpatialReset> m_reset;
    std::vector<TabSpeaker> m_speakers;
    std::vector<EditorSegment> m_segments;
    QMap<QString, int> m_angles;
    bool m_loading = true;
    bool m_canEnable = false;
    bool m_touched = false;
    std::map<QString, PendingCommit> m_pending;
    bool m_lastSeparated = false;
    int m_loadCounter = 0;
    std::optional<QString> m_speaking;
    bool m_retained = false;
    bool m_quitRegistered = false;
    ui::KitText *m_notice = nullptr;
    ui::SharedSpatialPanel *m_panel = nullptr;
};

// The Spatial header's "Reset": enabled while any speaker is off-centre.
class SpatialResetButton : public QWidget {
    Q_OBJECT
public:
    SpatialResetButton(SpatialReset *reset, ui::KitTime time, QWidget *parent = nullptr);
    ui::VeskButton *button() const { return m_button; }
    QSize sizeHint() const override;

private:
    void sync();
    QPointer<SpatialReset> m_reset;
    ui::VeskButton *m_button = nullptr;
};

} // namespace corvane
