#pragma once

// The guided tour's pieces that do not depend on the host: the texts of each
// step, the anchors the tour measures and the spotlight's hole.

#include "app/app_export.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QString>
#include <QWidget>

#include <optional>
#include <utility>

namespace corvane {

namespace ui {
class RouteStack;
}

// The title and body of a step; two empty texts for an unknown id.
CORVANE_APP_EXPORT std::pair<QString, QString> onboardingCopy(const QString &stepId);

// The primary button of a step: "Done" when it is the last one to see.
CORVANE_APP_EXPORT QString onboardingPrimaryLabel(int seenCount, int stepCount);

// The spotlight's hole: the anchor grown by 6 px on every side, each edge
// clamped to the overlay.
CORVANE_APP_EXPORT QRect onboardingSpotlightHole(const QRect &anchor, QSize overlay);

// Which view stands for each step now, and whether it is really on screen.
class CORVANE_APP_EXPORT OnboardingAnchorRegistry : public QObject {
    Q_OBJECT
public:
    explicit OnboardingAnchorRegistry(ui::RouteStack *navigator = nullptr, QObject *parent = nullptr);

    // A newer anchor of an id replaces the older one.
    void registerAnchor(const QString &id, QWidget *anchor);
    // Only the anchor registered for the id leaves; a newer one stays.
    void unregisterAnchor(const QString &id, QWidget *anchor);
    QWidget *anchorFor(const QString &id) const;

    // The anchor's visible rectangle in window coordinates: none when it is
    // not laid out, on a page under the top one, hidden, clipped away by its
    // parents or less than half visible.
    std::optional<QRect> visibleRectOf(const QString &id) const;
    QSet<QString> visibleIds() const;

signals:
    void changed();

private:
    QPointer<ui::RouteStack> m_navigator;
    QHash<QString, QPointer<QWidget>> m_anchors;
};

} // namespace corvane
