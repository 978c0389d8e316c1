#pragma once

#include <QColor>
#include <QMargins>
#include <QPainterPath>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

#include "editor_ui/ui_export.h"
#include "editor_ui/tokens/corner_radii.h"

class QPainter;

namespace corvane::ui {

// The side of the target the bubble sits on; the caret points the other way.
enum class CoachMarkDirection { above, below, left, right };

struct CoachMarkPlacement {
    QPointF offset; // the bubble's top-left in overlay coordinates
    CoachMarkDirection direction = CoachMarkDirection::below;
    double caretOffset = 0; // from the bubble's left (above, below) or top (left, right) edge
    bool showCaret = true;
    bool operator==(const CoachMarkPlacement &) const = default;
};

CoachMarkPlacement resolveCoachMarkPlacement(const QRectF &target, QSizeF bubble, CoachMarkDirection preferred,
                                             QSizeF overlay);

// The point `distance` from `from` towards `to` (`from` when both are equal).
QPointF pointOnEdge(QPointF from, QPointF to, double distance);
// A triangle with rounded corners pointing down, in a box of `size`.
QPainterPath roundedTrianglePath(QSizeF size);

// The bubble's outline: a rounded rectangle joined with a caret.
struct CoachMarkBubbleBorder {
    CoachMarkDirection direction = CoachMarkDirection::below;
    double caretOffset = 0;
    bool showCaret = true;
    double caretWidth = 14;
    double caretHeight = 8;
    double radius = corner::xl;
    QColor sideColor{};
    double sideWidth = 1;

    QPainterPath outerPath(const QRectF &rect) const;
    QPainterPath innerPath(const QRectF &rect) const;
    void paint(QPainter &painter, const QRectF &rect) const;
    CoachMarkBubbleBorder scale(double t) const;
    CoachMarkBubbleBorder copyWith(std::optional<QColor> color, std::optional<double> width) const;
    bool operator==(const CoachMarkBubbleBorder &) const = default;

private:
    QPainterPath caretPath(const QRectF &rect) const;
};

struct CoachMarkPopoverConfig {
    QString title{};
    QString body{};
    QString icon{}; // asset path
    CoachMarkDirection direction = CoachMarkDirection::below;
    double caretOffset = 0;
    bool showCaret = true;
    QString primaryLabel{};
    QString skipLabel = QStringLiteral("Skip tour");
    std::function<void()> onPrimary{};
    std::function<void()> onSkip{};
};

// The tour's bubble: icon, title, text, "Skip tour" and the primary button,
// with a caret pointing at the feature.
class CORVANE_UI_EXPORT CoachMarkPopover : public QWidget {
    Q_OBJECT
public:
    explicit CoachMarkPopover(CoachMarkPopoverConfig config, QWidget *parent = nullptr);
    const CoachMarkPopoverConfig &config() const { return m_config; }
    CoachMarkBubbleBorder border() const;
    // The bubble's box inside the widget (the caret lies outside it).
    QRectF bubbleRect() const;
    QWidget *skipButton() const { return m_skip; }
    QWidget *primaryButton() const { return m_primary; }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The bubble's shadow falls on the parent, outside the widget.
    void updateShadow();
    CoachMarkPopoverConfig m_config;
    QMargins m_caretRoom; // room outside the bubble where the caret is drawn
    QWidget *m_skip = nullptr;
    QWidget *m_primary = nullptr;
};

using CoachMarkPopoverBuilder =
    std::function<CoachMarkPopover *(CoachMarkDirection, double caretOffset, bool showCaret)>;

// The tour's step ids that screens mark their anchors with.
inline const std::array<QString, 12> &onboardingStepIds()
{
    static const std::array<QString, 12> ids{
        QStringLiteral("home.upload"),          QStringLiteral("home.search"),
        QStringLiteral("home.podcasts"),        QStringLiteral("home.people"),
        QStringLiteral("home.folders"),         QStringLiteral("home.editPodcast"),
        QStringLiteral("podcast.compositions"), QStringLiteral("podcast.hostGuest"),
        QStringLiteral("editor.transcript"),    QStringLiteral("editor.topics"),
        QStringLiteral("editor.composition"),   QStringLiteral("editor.tab.export")};
    return ids;
}

// Provided by the tour's host above the signed-in screens: wraps a marked
// view so the host can measure and spotlight it. Targets already inside the
// child when the scope is made are wrapped by it at once, also when an
// earlier scope had wrapped them.
class OnboardingTargetScope : public QWidget {
    Q_OBJECT
public:
    using Wrap = std::function<QWidget *(QWidget *context, const QString &stepId, QWidget *child)>;
    OnboardingTargetScope(QWidget *child, Wrap wrap, QWidget *parent = nullptr);
    // The nearest scope's wrap callback above `context`; empty when none.
    static Wrap maybeOf(const QWidget *context);
    // The nearest scope above `context`, or none.
    static OnboardingTargetScope *nearest(const QWidget *context);
    const Wrap &wrap() const { return m_wrap; }

private:
    Wrap m_wrap;
};

// Marks a view as the anchor of a tour step. Without an id or a scope above
// it, it shows the child unchanged.
class OnboardingTarget : public QWidget {
    Q_OBJECT
public:
    CORVANE_UI_EXPORT OnboardingTarget(std::optional<QString> stepId, QWidget *child, QWidget *parent = nullptr);
    const std::optional<QString> &stepId() const { return m_stepId; }
    // What is shown: the child, or the scope's wrapping of it.
    QWidget *shown() const { return m_shown; }

protected:
    bool event(QEvent *event) override;

private:
    void resolve();
    friend class OnboardingTargetScope;
    std::optional<QString> m_stepId;
    QPointer<QWidget> m_child;
    QPointer<QWidget> m_shown;
    QPointer<OnboardingTargetScope> m_scope; // the scope that wrapped the child
};

} // namespace corvane::ui
