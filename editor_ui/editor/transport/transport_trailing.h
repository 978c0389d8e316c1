#pragma once

// The controls at the right end of the transport: the output volume and,
// after 8 px, the timeline's zoom stepper. The stepper narrows and fades
// with the timeline's collapse, so it is gone while the timeline is.

#include "editor_ui/editor/transport/transport_volume_slider.h"
#include "editor_ui/views/small_controls.h"

#include <QPointer>
#include <QWidget>

class QGraphicsOpacityEffect;

namespace corvane::ui {

class AnimationController;

struct TransportTrailingConfig {
    TransportVolumeSliderConfig volume;
    ControlStepperConfig zoom;
    // The timeline's collapse progress (1 expanded); none: the stepper always shows.
    QPointer<AnimationController> collapse;
};

class TransportTrailing : public QWidget {
    Q_OBJECT
public:
    static constexpr int stepperGap = 8;

    explicit TransportTrailing(TransportTrailingConfig config, QWidget *parent = nullptr,
                               KitTime time = KitTime::system());
    ~TransportTrailing() override;

    void setConfig(TransportTrailingConfig config);
    TransportVolumeSlider *volume() const { return m_volume; }
    ControlStepper *zoomStepper() const { return m_zoom; }
    // How much of the stepper shows: 0 (collapsed away) to 1.
    double stepperShare() const;

private:
    void followCollapse();

    TransportTrailingConfig m_config;
    TransportVolumeSlider *m_volume;
    QWidget *m_zoomBox; // clips the stepper while it narrows
    ControlStepper *m_zoom;
    QGraphicsOpacityEffect *m_fade;
    QMetaObject::Connection m_collapseConnection;
};

} // namespace corvane::ui
