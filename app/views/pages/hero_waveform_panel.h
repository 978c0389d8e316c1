#pragma once

#include "app/app_export.h"
#include "editor_ui/views/control_support.h"

#include <QWidget>

#include <memory>

namespace corvane {

namespace ui {
class AnimationController;
}

// The drawing program of the sign-in page's backdrop: layered, slowly
// drifting waveform ribbons over a plain fill, from the five inputs a
// fragment program of the panel would take (area width and height, time in
// seconds 0..120, intensity, light-mode flag).
class CORVANE_APP_EXPORT HeroWaveformProgram {
public:
    // The fill under (and instead of) the waveform: white in light mode,
    // black in dark mode.
    static QColor plainFill(bool lightMode);
    // Draws the whole area.
    void paint(QPainter &painter, const QSizeF &area, double timeSeconds, double intensity, bool lightMode,
               const QColor &accent) const;

    // Number of ribbons and points per ribbon.
    static constexpr int ribbonCount = 7;
    static constexpr int samples = 96;

private:
    friend class HeroWaveformPanel;
    HeroWaveformProgram();
    // Per-ribbon phase, frequency and amplitude, fixed per process.
    struct Ribbon {
        double phase;
        double frequency;
        double speed;
        double amplitude;
        double offset;
    };
    Ribbon m_ribbons[ribbonCount];
};

// The animated backdrop beside the sign-in form. The drawing program is built
// once per process (precache()); until it exists the panel shows only the
// plain fill. Time runs on a 120 s repeating controller that stops (freezing
// the frame) while the platform asks for reduced motion. Repaints only itself.
class CORVANE_APP_EXPORT HeroWaveformPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr double defaultIntensity = 1.5;
    static constexpr std::chrono::seconds period{120};

    explicit HeroWaveformPanel(double intensity = defaultIntensity, bool animated = true, QWidget *parent = nullptr,
                               ui::KitTime time = ui::KitTime::system());
    ~HeroWaveformPanel() override;

    // Builds the process's drawing program once and returns it.
    static const HeroWaveformProgram &precache();

    bool hasProgram() const { return m_program != nullptr; }
    bool isTicking() const;
    // Seconds into the 120 s cycle.
    double timeSeconds() const;
    // Corner radius of the clip; 0 draws square corners.
    void setCornerRadius(double radius);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void syncTicker();

    double m_intensity;
    double m_radius = 0;
    // Where the time stood when the ticker last stopped; a restart goes on from there.
    double m_resumeAt = 0;
    const HeroWaveformProgram *m_program = nullptr;
    std::unique_ptr<ui::AnimationController> m_time;
};

} // namespace corvane
