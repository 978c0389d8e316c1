#pragma once

#include "editor_ui/runtime/animation.h"
#include "editor_ui/theme/app_theme.h"
#include "editor_ui/ui_export.h"

#include <QObject>
#include <QPointer>

#include <QEvent>

class QWidget;

namespace corvane::ui {

// Sent once per theme change to every widget of an attached tree (after the
// new theme is in force), so views that keep theme-dependent state can
// rebuild it: handle it in QWidget::event.
class ThemeChangeEvent : public QEvent {
public:
    explicit ThemeChangeEvent(Brightness brightness) : QEvent(type()), m_brightness(brightness) {}
    static QEvent::Type type();
    Brightness brightness() const { return m_brightness; }

private:
    Brightness m_brightness;
};

// Holds the active theme (token set, text theme, palette) of a window and
// tells views when it changes. Widgets find their manager through
// ThemeManager::of: the nearest attached ancestor, else the process default.
//
// Each change (brightness or palette) rebuilds the theme once and emits
// themeChanged once; setting the value already in force emits nothing. With
// animation enabled, the colours views read (colors()) then blend from the
// old set to the new one over the duration while the tree repaints; theme()
// is the new theme from the start.
class CORVANE_UI_EXPORT ThemeManager : public QObject {
    Q_OBJECT
public:
    explicit ThemeManager(Brightness brightness = Brightness::dark,
                          const BrandThemePalette &palette = BrandThemePalette::blue(), QObject *parent = nullptr);
    ~ThemeManager() override;

    Brightness brightness() const { return m_theme.brightness(); }
    const BrandThemePalette &palette() const { return m_palette; }
    const AppThemeData &theme() const { return m_theme; }
    // The colours to paint with now (mid-blend while a change animates).
    const AppColorsExt &colors() const { return m_displayColors; }
    bool isAnimating() const { return m_blend && m_blend->isAnimating(); }

    // Blends later changes over `duration` (200 ms for the application frame)
    // on the given clock; a zero duration switches at once.
    void enableAnimation(Clock &clock, TimerFactory &timers,
                         std::chrono::milliseconds duration = std::chrono::milliseconds(200));

    void setBrightness(Brightness brightness);
    // Activates `palette` process-wide and rebuilds this manager's theme.
    void setPalette(const BrandThemePalette &palette);
    // Both at once: one rebuild, at most one notification.
    void setTheme(Brightness brightness, const BrandThemePalette &palette);

    // Makes `root` and everything inside it use this manager: stock widgets
    // get a matching QPalette and the system UI font, and the tree repaints
    // on every change.
    void attach(QWidget *root);
    void detach(QWidget *root);

    // The manager of `widget`: the nearest attached ancestor; else the one
    // attached inside the widget's window (so a window's overlay entries,
    // which are children of the window itself, follow the tree they were
    // opened from); else the default.
    static ThemeManager *of(const QWidget *widget);
    // The manager attached to `window` or to a tree inside it; nullptr if none.
    static ThemeManager *ofWindow(const QWidget *window);
    // Attaches a widget placed directly in a window, beside the attached tree
    // (an overlay entry), to that window's manager, so it takes the theme and
    // every later change. Nothing when the window has no manager or the
    // window itself is attached.
    static void adoptWindowChild(QWidget *child);
    // The process-wide default, used where no ancestor is attached.
    static ThemeManager *defaultManager();
    static void setDefaultManager(ThemeManager *manager);

signals:
    void themeChanged(const corvane::ui::AppThemeData &theme);

private:
    void rebuild(const AppColorsExt &from);
    void applyTo(QWidget *root);
    void applyAll();
    void notifyViews();

    BrandThemePalette m_palette;
    AppThemeData m_theme;
    AppColorsExt m_displayColors;
    AppColorsExt m_blendFrom;
    std::unique_ptr<AnimationController> m_blend;
    // Views are told when a blend has ended, so that those that take their
    // colours once per change take the new theme's, not the old one's.
    bool m_notifyAfterBlend = false;
    QList<QPointer<QWidget>> m_roots;
};

} // namespace corvane::ui
