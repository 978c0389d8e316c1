#pragma once

// The body of the "Spatial" tab: a half-circle radar with the listener at the
// centre and one avatar per speaker on an orbit, and under it one row per
// speaker with an angle menu. It only reports new angles through each
// speaker's callback; the owner applies them and passes the angle back in.

#include "corvane/notifier.h"
#include "editor_ui/editor/editor_view_config.h"
#include "editor_ui/ui_export.h"
#include "editor_ui/views/control_support.h"
#include "editor_ui/runtime/frame_ticker.h"

#include <QImage>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace corvane::ui {

class OverlayEntry;
class VeskDropdownTrigger;

using SpeechLevelsNotifier = ValueNotifier<QMap<QString, double>>;

struct SpatialPanelData {
    std::vector<SpatialSpeakerData> speakers; // display order
    bool isLoading = false;
    QPointer<SpeechLevelsNotifier> speechLevels; // speaker id -> live level 0..1
};

// The geometry of the radar, in logical pixels, y down.
struct SpatialRadarLayout {
    static constexpr double width = 300;
    static constexpr double height = 172;
    static constexpr double centerX = 150;
    static constexpr double centerY = 150;
    static constexpr double radius = 120;
};

// The angle rules: seven presets from -45 to 45 in steps of 15.
struct CORVANE_UI_EXPORT SpatialAngle {
    static constexpr std::array<int, 7> presets{-45, -30, -15, 0, 15, 30, 45};
    static constexpr int minDegrees = -45;
    static constexpr int maxDegrees = 45;
    // The closest preset; a tie keeps the lower angle.
    static int nearestPreset(double degrees);
    static QPointF positionForDegrees(double degrees);
    static int degreesFromPosition(QPointF point);
    static QString formatLabel(int degrees);
};

// One light on the orbit as the radar draws it, after the speech adjustment.
struct SpatialLight {
    double halfWidth = 0; // degrees
    double intensity = 0;
};
// The speech adjustment of a light of half-width `w` and intensity `k`.
CORVANE_UI_EXPORT SpatialLight adjustSpatialLight(double w, double k, std::optional<double> level, bool isSpeaking, bool reduceMotion);

class SpatialRadar;

class CORVANE_UI_EXPORT SharedSpatialPanel : public QWidget {
    Q_OBJECT
public:
    explicit SharedSpatialPanel(SpatialPanelData data, KitTime time = KitTime::system(), QWidget *parent = nullptr);
    ~SharedSpatialPanel() override;

    const SpatialPanelData &data() const { return m_data; }
    void setData(SpatialPanelData data);

    // The selected speaker: the one chosen, else the first.
    QString selectedId() const;
    std::optional<QString> menuSpeakerId() const { return m_menuSpeakerId; }
    SpatialRadar *radar() const { return m_radar; }
    // The spinner or the "No speakers detected" text, when shown.
    QWidget *placeholder() const { return m_placeholder; }
    VeskDropdownTrigger *angleTrigger(int row) const;
    QWidget *rowButton(int row) const;
    QWidget *menu() const;
    void toggleAngleMenu(const QString &id);
    void closeAngleMenu();

private:
    void rebuild();
    void refresh();
    void showAngleMenuOverlay();
    void select(const QString &id);
    const SpatialSpeakerData *speaker(const QString &id) const;

    SpatialPanelData m_data;
    KitTime m_time;
    std::optional<QString> m_selectedId;
    std::optional<QString> m_menuSpeakerId;
    QPointer<OverlayEntry> m_menuEntry;
    QPointer<OverlayEntry> m_menuCatcher;
    QWidget *m_column = nullptr;
    SpatialRadar *m_radar = nullptr;
    QWidget *m_placeholder = nullptr;
    std::vector<class SpatialSpeakerRow *> m_rows;
    bool m_structure = false; // rows built for the current list of ids
    QStringList m_builtIds;
};

// The radar: the orbit, the listener, the lights and the speaker avatars.
class SpatialRadar : public QWidget {
    Q_OBJECT
public:
    SpatialRadar(KitTime time, QWidget *parent = nullptr);
    ~SpatialRadar() override;

    void setInputs(std::vector<SpatialSpeakerData> speakers, QString selectedId, std::function<void(QString)> onSelect,
                   QPointer<SpeechLevelsNotifier> levels);
    CORVANE_UI_EXPORT double scale() const;
    CORVANE_UI_EXPORT QRectF radarBox() const; // the 300 x 172 area, scaled, in widget coordinates
    // Widget point -> radar coordinates.
    CORVANE_UI_EXPORT QPointF toRadar(QPointF widgetPoint) const;
    CORVANE_UI_EXPORT QWidget *avatar(const QString &id) const;
    std::optional<QString> draggingId() const { return m_draggingId; }
    const QMap<QString, double> &levels() const { return m_levels; }
    int repaintTick() const { return m_repaintTick; }
    bool tickerRunning() const { return m_ticker.isRunning(); }
    void stepAngle(const QString &id, int step);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    // Drag handling for an avatar (global pointer positions).
    void beginDrag(const QString &id);
    void dragTo(const QString &id, QPointF global);
    void endDrag();
    void setFocusedId(const std::optional<QString> &id);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    void placeAvatars();
    void wakeTicker();
    void tick();
    QImage renderDrawing(double scale) const;
    const SpatialSpeakerData *find(const QString &id) const;

    KitTime m_time;
    std::vector<SpatialSpeakerData> m_speakers;
    QString m_selectedId;
    std::function<void(QString)> m_onSelect;
    QPointer<SpeechLevelsNotifier> m_levelsSource;
    QMetaObject::Connection m_levelsLink;
    std::optional<QString> m_draggingId;
    std::optional<QString> m_focusedId;
    QMap<QString, double> m_levels;
    int m_repaintTick = 0;
    FrameTicker m_ticker{[this] { tick(); }};
    std::optional<qint64> m_lastFrameMs;
    std::vector<class SpatialAvatarButton *> m_avatars;
    mutable QImage m_cache;
    mutable QString m_cacheKey;
};

} // namespace corvane::ui
