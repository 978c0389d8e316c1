#pragma once

#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/timeline/timeline_geometry.h"

#include <QColor>
#include <QHash>
#include <QString>

#include <optional>
#include <utility>

class QPainter;

namespace corvane::ui {

// The ruler: dots at minor steps, "M:SS" labels at major steps, drawn in
// content coordinates for the window from half a viewport before the scroll
// offset to half a viewport after the visible part.
class TimelineRulerPainter {
public:
    struct Config {
        QColor dotColor;
        RulerTickSteps steps;
        TextStyle labelStyle;
        double pixelsPerSecond = 0;
        double scrollOffset = 0;
        double durationSeconds = 0;
        double viewportWidth = 0;
        // Content x range of a time label drawn over the ruler (the hover
        // or playhead chip): ruler labels it would overlap are left out.
        std::optional<std::pair<double, double>> keepClear;
        bool operator==(const Config &) const = default;
    };

    static constexpr double labelGap = 24;
    static constexpr double keepClearGap = 4;
    static constexpr double dotRadius = 2;

    // "M:SS"; minutes run on past an hour (3600 s reads 60:00).
    static QString label(double seconds);

    explicit TimelineRulerPainter(Config config);
    const Config &config() const { return m_config; }
    bool shouldRepaint(const Config &next) const { return !(m_config == next); }

    // Paints into a band `height` high whose top is y = 0 of the painter.
    void paint(QPainter &p, double height);

    // Draws again, over what was painted on the ruler since (the playhead's
    // or the hover line's column), each label of the last paint that reaches
    // into content x `from`..`to`, on a backing of `backing` just larger
    // than its text, so that a marker passing over a label never hides it.
    void repaintLabelsOver(QPainter &p, double height, double from, double to, const QColor &backing);

    // The labels the last paint drew, for tests: (text, left edge).
    const std::vector<std::pair<QString, double>> &drawnLabels() const { return m_drawn; }

private:
    double labelWidth(const QString &text);

    Config m_config;
    QHash<QString, double> m_widths; // laid out once per painter
    std::vector<std::pair<QString, double>> m_drawn;
};

} // namespace corvane::ui
