#pragma once

// Shared by the sign-in suite: screenshots and a themed window.

#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/tokens/brand_theme_palette.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>

#include <memory>

namespace corvane::testing {

inline QString screenshotPath(const QString &name)
{
    QDir().mkpath(QStringLiteral(CORVANE_SCREENSHOT_DIR));
    return QStringLiteral(CORVANE_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

// A top-level window of the application's size with a theme of its own.
struct ThemedWindow {
    explicit ThemedWindow(ui::Brightness brightness = ui::Brightness::light, QSize size = QSize(1300, 768))
        : theme(std::make_unique<ui::ThemeManager>(brightness, ui::BrandThemePalette::blue()))
    {
        window.resize(size);
        theme->attach(&window);
    }
    void setBrightness(ui::Brightness brightness) { theme->setBrightness(brightness); }
    bool save(const QString &name) { return window.grab().save(screenshotPath(name)); }

    QWidget window;
    std::unique_ptr<ui::ThemeManager> theme;
};

} // namespace corvane::testing
