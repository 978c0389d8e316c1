#include "app/views/home/detail_pane_fade.h"

#include "editor_ui/runtime/animation.h"

#include <QGraphicsOpacityEffect>
#include <QTimer>
#include <QVBoxLayout>

namespace corvane {

const DetailPaneFadeLook &detailPaneFadeLook()
{
    static const DetailPaneFadeLook look;
    return look;
}

DetailPaneFade::DetailPaneFade(ui::KitTime time, QWidget *parent)
    : QWidget(parent)
    , m_time(time)
    , m_controller(std::make_unique<ui::AnimationController>(time.clock, time.timers, detailPaneFadeLook().fade))
{
    setObjectName(QStringLiteral("DetailPaneFade"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_controller->setValue(1);
    connect(m_controller.get(), &ui::AnimationController::valueChanged, this, [this] { applyOpacity(); });
}

DetailPaneFade::~DetailPaneFade()
{
    m_start.reset();
    m_controller->stop();
}

double DetailPaneFade::opacity() const { return m_controller->curved(ui::Curve::easeOut); }

void DetailPaneFade::showContent(const QString &key, QWidget *child)
{
    m_pending = nullptr;
    if (child != m_child) {
        if (m_child) {
            // The new content replaces the old one at once.
            layout()->removeWidget(m_child);
            m_child->hide();
            m_child->deleteLater();
        }
        m_child = child;
        if (child) {
            // The effect belongs to the content; a new content gets a new one.
            m_effect = new QGraphicsOpacityEffect(child);
            child->setGraphicsEffect(m_effect);
            layout()->addWidget(child);
            child->show();
        } else {
            m_effect = nullptr;
        }
    }
    const bool changed = !m_hasKey || key != m_key;
    m_key = key;
    m_hasKey = true;
    if (changed)
        restartFade();
    else
        applyOpacity();
}

void DetailPaneFade::showContentWhenPainted(const QString &key, std::function<QWidget *()> make)
{
    if (m_painted) {
        showContent(key, make());
        return;
    }
    // The old content goes at once, as showContent would replace it; the
    // new one is not seen before the fade in starts.
    showContent(key, nullptr);
    m_pending = std::move(make);
}

void DetailPaneFade::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    if (std::exchange(m_painted, true) || !m_pending)
        return;
    // In the turn after this frame, once it has gone to the screen.
    QTimer::singleShot(0, this, [this] { buildPending(); });
}

void DetailPaneFade::buildPending()
{
    if (!m_pending)
        return;
    const auto make = std::exchange(m_pending, nullptr);
    showContent(m_key, make());
}

void DetailPaneFade::restartFade()
{
    ui::dropTimer(m_start);
    m_controller->setValue(0);
    applyOpacity();
    m_start = m_time.timers.singleShot(detailPaneFadeLook().delay, [this] {
        ui::dropTimer(m_start);
        buildPending(); // content made to wait is there before it fades in
        m_controller->forward();
    });
}

void DetailPaneFade::applyOpacity()
{
    if (!m_effect)
        return;
    const double value = opacity();
    m_effect->setOpacity(value);
    // Fully shown content paints without the effect's off-screen pass.
    m_effect->setEnabled(value < 1.0);
}

} // namespace corvane
