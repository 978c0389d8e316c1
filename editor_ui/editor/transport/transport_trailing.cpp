#include "editor_ui/editor/transport/transport_trailing.h"

#include "editor_ui/runtime/animation.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>

#include <algorithm>
#include <cmath>

namespace corvane::ui {

TransportTrailing::TransportTrailing(TransportTrailingConfig config, QWidget *parent, KitTime time)
    : QWidget(parent), m_config(std::move(config)),
      m_volume(new TransportVolumeSlider(m_config.volume, this, time)), m_zoomBox(new QWidget(this)),
      m_zoom(new ControlStepper(m_config.zoom, m_zoomBox, time)), m_fade(new QGraphicsOpacityEffect(m_zoomBox))
{
    m_volume->setObjectName(QStringLiteral("transportVolume"));
    m_zoom->setObjectName(QStringLiteral("timelineZoomStepper"));
    m_zoomBox->setGraphicsEffect(m_fade);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_volume, 0, Qt::AlignVCenter);
    row->addWidget(m_zoomBox, 0, Qt::AlignVCenter);
    setConfig(m_config);
}

TransportTrailing::~TransportTrailing() { disconnect(m_collapseConnection); }

void TransportTrailing::setConfig(TransportTrailingConfig config)
{
    const bool newController = config.collapse != m_config.collapse || !m_collapseConnection;
    m_config = std::move(config);
    m_volume->setConfig(m_config.volume);
    m_zoom->setConfig(m_config.zoom);
    if (newController) {
        disconnect(m_collapseConnection);
        if (AnimationController *collapse = m_config.collapse.data())
            m_collapseConnection = connect(collapse, &AnimationController::valueChanged, this, [this] { followCollapse(); });
    }
    followCollapse();
}

double TransportTrailing::stepperShare() const
{
    const AnimationController *collapse = m_config.collapse.data();
    return collapse ? std::clamp(collapse->value(), 0.0, 1.0) : 1.0;
}

// A horizontal size transition and a fade driven by the same progress: the
// box is as wide as that share of the gap and the stepper, which keeps its
// own size and is cut at the box's right edge.
void TransportTrailing::followCollapse()
{
    const double share = stepperShare();
    const QSize stepper = m_zoom->sizeHint();
    const int width = int(std::lround((stepperGap + stepper.width()) * share));
    m_zoomBox->setFixedSize(width, stepper.height());
    m_zoom->setGeometry(stepperGap, 0, stepper.width(), stepper.height());
    m_fade->setOpacity(share);
    m_fade->setEnabled(share < 1); // drawn directly once fully shown
    m_zoomBox->setVisible(width > 0);
}

} // namespace corvane::ui
