#pragma once

#include "app/app_export.h"
#include "editor_ui/views/control_support.h"

#include <QString>
#include <QStringList>
#include <QRectF>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

class QPainter;

namespace corvane {

namespace ui {
class AnimationController;
}

// The animated loading mark: 26 rounded ticks in a 100 by 107 design box,
// fitted into a square, with a brightness bump that sweeps from left to right
// once per period. Repaints only its own square, and not in the first 40 ms
// after its first frame (the sweep goes on by the clock meanwhile).
class CorvaneStudioLoadingIndicator : public QWidget {
    Q_OBJECT
public:
    explicit CorvaneStudioLoadingIndicator(int size = 48,
                                           std::chrono::milliseconds period = std::chrono::milliseconds(1100),
                                           double minOpacity = 0.45, double maxOpacity = 0.85,
                                           QWidget *parent = nullptr, ui::KitTime time = ui::KitTime::system());
    ~CorvaneStudioLoadingIndicator() override;

    // The sweep's progress in the current period, 0 to 1.
    CORVANE_APP_EXPORT double progress() const;
    // Opacity of tick `index` (table order) at progress `t`.
    CORVANE_APP_EXPORT static double tickOpacity(int index, double t, double minOpacity = 0.45, double maxOpacity = 0.85);
    static constexpr int tickCount = 26;

    // One tick as drawn at progress `t`, in the coordinates of a square of
    // `side` px: its rounded box, corner radius and opacity.
    struct TickShape {
        QRectF box;
        double radius;
        double opacity;
    };
    CORVANE_APP_EXPORT static TickShape tickShape(int index, double t, double side, double minOpacity = 0.45,
                               double maxOpacity = 0.85);
    // Paints the 26 ticks into `square` in `colour`.
    static void paintTicks(QPainter &painter, const QRectF &square, const QColor &colour, double t,
                           double minOpacity, double maxOpacity);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::unique_ptr<ui::AnimationController> m_controller;
    double m_minOpacity;
    double m_maxOpacity;
    Clock &m_clock;
    // When it first painted: its next repaints wait kFirstFrameHold ms.
    // That first frame is often the window's (or a new screen's) whole
    // content, and until the display has taken it a repaint cannot go out
    // either: started meanwhile, it would only hold the GUI thread (the
    // database's first results waiting behind it at start-up).
    std::optional<qint64> m_firstPaintMs;
    static constexpr qint64 kFirstFrameHold = 40;
};

// The full-window loading screen: the base surface colour with, centred and
// at most 440 px wide, the loading indicator, the title and the subtitle.
class CORVANE_APP_EXPORT CorvaneStudioLoadingScreen : public QWidget {
    Q_OBJECT
public:
    CorvaneStudioLoadingScreen(QString title, QString subtitle, int indicatorSize = 48, QWidget *parent = nullptr,
                               ui::KitTime time = ui::KitTime::system());
    CorvaneStudioLoadingIndicator *indicator() const { return m_indicator; }

    const QString &title() const { return m_title; }
    const QString &subtitle() const { return m_subtitle; }
    int indicatorSize() const { return m_indicatorSize; }

    static constexpr int maxContentWidth = 440;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct TextHeights {
        int width = -1; // the content width they were measured at
        int title = 0;
        int subtitle = 0;
    };
    // The wrapped heights of the title and the subtitle at the current
    // width, measured once per width: the screen is drawn again, in part,
    // on every step of its indicator.
    const TextHeights &textHeights() const;
    // Top of the indicator and the text block below it.
    int contentTop() const;

    QString m_title;
    QString m_subtitle;
    int m_indicatorSize;
    CorvaneStudioLoadingIndicator *m_indicator;
    mutable TextHeights m_textHeights;
};

// A simple centred page of texts on the base surface colour, used by the
// screens that are still placeholders.
class CORVANE_APP_EXPORT PlaceholderPage : public QWidget {
    Q_OBJECT
public:
    PlaceholderPage(QString title, QStringList paragraphs, QWidget *parent = nullptr);

    const QString &title() const { return m_title; }
    const QStringList &paragraphs() const { return m_paragraphs; }
    void setParagraphs(QStringList paragraphs);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_title;
    QStringList m_paragraphs;
};

} // namespace corvane
