#pragma once

// The drawn glyphs of the editor's tab rail. Each plays a short one-shot
// animation whenever its trigger (the tile's tap count) changes, and is at
// rest before the first tap and after every animation.

#include "app/app_export.h"
#include "editor_ui/views/control_support.h"

#include <QColor>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace corvane::ui {
class AnimationController;
}

namespace corvane {

// Paints a glyph in a 24 x 24 design space at progress t (0..1).
using TabGlyphPainter = std::function<void(QPainter &painter, double t, const QColor &color)>;

class CORVANE_APP_EXPORT OneShotAnimatedIcon : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 16;

    OneShotAnimatedIcon(int trigger, QColor color, std::chrono::milliseconds duration, TabGlyphPainter painter,
                        ui::KitTime time = ui::KitTime::system(), QWidget *parent = nullptr);
    ~OneShotAnimatedIcon() override;

    // New inputs: a different trigger runs the animation from its start.
    void setInputs(int trigger, QColor color);
    int trigger() const { return m_trigger; }
    // The colour the glyph draws in now: the theme's rail colour for its tile
    // once it follows the theme, else the colour it was given.
    QColor color() const;
    // Draws in the rail's glyph colour of the theme the glyph is shown in, read
    // at each paint, so a glyph made before its window had a theme, or kept
    // across a theme change, is never drawn in a stale colour.
    void followTheme(bool active);
    double progress() const;
    bool isAnimating() const;
    std::chrono::milliseconds duration() const { return m_duration; }
    // The glyph at progress t, drawn into an image of `edge` pixels.
    QImage render(double t, int edge = kSize) const;

    QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_trigger;
    QColor m_color;
    std::optional<bool> m_themeActive;
    std::chrono::milliseconds m_duration;
    TabGlyphPainter m_painter;
    std::unique_ptr<ui::AnimationController> m_controller;
};

// The glyph of each tab, by the tab's id ("assistant", "mixer", "vantel",
// "effects", "spatial").
class CORVANE_APP_EXPORT SparkleTabIcon : public OneShotAnimatedIcon {
public:
    SparkleTabIcon(int trigger, QColor color, ui::KitTime time = ui::KitTime::system(), QWidget *parent = nullptr);
};
class CORVANE_APP_EXPORT MixerSlidersTabIcon : public OneShotAnimatedIcon {
public:
    MixerSlidersTabIcon(int trigger, QColor color, ui::KitTime time = ui::KitTime::system(),
                        QWidget *parent = nullptr);
};
class ApertureTabIcon : public OneShotAnimatedIcon {
public:
    ApertureTabIcon(int trigger, QColor color, ui::KitTime time = ui::KitTime::system(), QWidget *parent = nullptr);
};
class SpeakerWavesTabIcon : public OneShotAnimatedIcon {
public:
    SpeakerWavesTabIcon(int trigger, QColor color, ui::KitTime time = ui::KitTime::system(),
                        QWidget *parent = nullptr);
};
class SpatialHeadphonesTabIcon : public OneShotAnimatedIcon {
public:
    SpatialHeadphonesTabIcon(int trigger, QColor color, ui::KitTime time = ui::KitTime::system(),
                             QWidget *parent = nullptr);
};

// The rail's glyph builder for a tab id: reuses `previous` when it is that
// tab's glyph (so a running animation carries on), else makes a new one.
CORVANE_APP_EXPORT QWidget *buildTabGlyph(const QString &tabId, QWidget *parent, bool active, int tapCount,
                                          QWidget *previous, ui::KitTime time);

} // namespace corvane
