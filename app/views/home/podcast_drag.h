#pragma once

// Lets a podcast card be dragged onto a folder row of the sidebar.

#include "app/app_export.h"
#include "app/models/recording.h"

#include <QObject>
#include <QPoint>

#include <optional>

class QWidget;

namespace corvane {

class PodcastDragSource final : public QObject {
    Q_OBJECT
public:
    // Watches `card` (and is deleted with it); a press and a move past the
    // platform's drag distance start a drag carrying the podcast.
    CORVANE_APP_EXPORT static PodcastDragSource *attach(QWidget *card, Recording podcast);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    PodcastDragSource(QWidget *card, Recording podcast);
    QWidget *m_card;
    Recording m_podcast;
    std::optional<QPoint> m_pressedAt;
};

} // namespace corvane
