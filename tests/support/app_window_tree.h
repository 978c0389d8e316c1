#pragma once

// The window tree the application runs in, for UI tests that show overlays.
//
// In the application the main window is a QMainWindow whose central widget is
// the App; the ThemeManager is attached to the App alone, and the overlay host
// belongs to the main window, so dialogs, menus and toasts are children of the
// main window beside the themed App rather than inside it. A test that
// attaches its theme to the top-level window instead hides every fault of
// theme reach; build the window with AppWindowTree::build and place the view
// under test in the returned root.

#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/theme_manager.h"

#include <QMainWindow>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace corvane::testing {

struct AppWindowTree {
    // A main window of `size` whose central widget (the App's place, named
    // "App") carries `theme`, with the window's overlay host installed.
    static std::unique_ptr<QMainWindow> build(ui::ThemeManager &theme, QSize size, QWidget **root)
    {
        auto window = std::make_unique<QMainWindow>();
        window->setObjectName(QStringLiteral("MainWindow"));
        window->resize(size);
        auto *app = new QWidget;
        app->setObjectName(QStringLiteral("App"));
        auto *layout = new QVBoxLayout(app);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        window->setCentralWidget(app);
        theme.attach(app);
        ui::OverlayHost::install(window.get());
        *root = app;
        return window;
    }
};

} // namespace corvane::testing
