#include "app/views/home/podcast_drag.h"

#include "app/views/home/folders_section.h"

#include <QApplication>
#include <QDrag>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

constexpr double kDraggedCardOpacity = 0.3;

// The card at half its width. The grab is made in device pixels: it is scaled
// by them and keeps its pixel ratio, so that on a dense screen the preview is
// as large as elsewhere and sharp.
QPixmap dragPreview(QWidget &card)
{
    const QPixmap shot = card.grab();
    const double dpr = shot.devicePixelRatio();
    QPixmap preview = shot.scaledToWidth(std::max(1, int(std::lround(card.width() / 2 * dpr))));
    preview.setDevicePixelRatio(dpr);
    return preview;
}

} // namespace

PodcastDragSource *PodcastDragSource::attach(QWidget *card, Recording podcast)
{
    return new PodcastDragSource(card, std::move(podcast));
}

PodcastDragSource::PodcastDragSource(QWidget *card, Recording podcast)
    : QObject(card)
    , m_card(card)
    , m_podcast(std::move(podcast))
{
    card->installEventFilter(this);
}

bool PodcastDragSource::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_card)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *press = static_cast<QMouseEvent *>(event);
        if (press->button() == Qt::LeftButton)
            m_pressedAt = press->position().toPoint();
        break;
    }
    case QEvent::MouseButtonRelease:
        m_pressedAt.reset();
        break;
    case QEvent::MouseMove: {
        auto *move = static_cast<QMouseEvent *>(event);
        if (!m_pressedAt || !(move->buttons() & Qt::LeftButton)
            || (move->position().toPoint() - *m_pressedAt).manhattanLength() < QApplication::startDragDistance())
            break;
        m_pressedAt.reset();
        QPointer<QWidget> card(m_card);
        auto *drag = new QDrag(m_card);
        drag->setMimeData(podcastDragMimeData(m_podcast));
        drag->setPixmap(dragPreview(*m_card));
        // The card stays in its place, dimmed, while it is dragged.
        QPointer<QGraphicsOpacityEffect> dim;
        if (!m_card->graphicsEffect()) {
            dim = new QGraphicsOpacityEffect;
            dim->setOpacity(kDraggedCardOpacity);
            m_card->setGraphicsEffect(dim);
        }
        drag->exec(Qt::MoveAction);
        if (card && dim && card->graphicsEffect() == dim)
            card->setGraphicsEffect(nullptr);
        // The card may have been rebuilt while the drag ran.
        return !card;
    }
    default:
        break;
    }
    return false;
}

} // namespace corvane
