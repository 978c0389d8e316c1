#pragma once

// The transcript viewer over a session in memory, in a window of its own on a
// real X server: the window's host widget, its theme and the session. Each
// suite builds the viewer in `host` the way it needs; the window goes before
// the theme and the session at the end of each test.

#include "ui_test_util.h"

#include "fake_viewer_delegate.h"

#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/brand_theme_palette.h"
#include "editor_ui/transcript/transcript_viewer.h"

#include <QTest>
#include <QWidget>

#include <memory>

class ViewerWindowTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        corvane::ui::ensureSystemUiFont();
        corvane::ui::BrandThemePalette::activate(corvane::ui::BrandThemePalette::blue());
    }
    void TearDown() override
    {
        viewer = nullptr;
        host.reset();
        theme.reset();
        QTest::qWait(0);
        UiTest::TearDown();
    }

    // The window's host, of `size`, with the overlays and a theme.
    void makeHost(QSize size, corvane::ui::Brightness brightness = corvane::ui::Brightness::light)
    {
        host = std::make_unique<QWidget>();
        host->resize(size);
        corvane::ui::OverlayHost::install(host.get());
        theme = std::make_unique<corvane::ui::ThemeManager>(brightness, corvane::ui::BrandThemePalette::blue());
        theme->attach(host.get());
    }
    // The host shown and active, and the viewer built in it told the editor
    // is ready.
    void showHost()
    {
        host->show();
        host->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(host.get(), 5000));
        viewer->setEditorReady(true);
    }

    FakeViewerDelegate delegate;
    std::unique_ptr<corvane::ui::ThemeManager> theme;
    std::unique_ptr<QWidget> host;
    corvane::ui::EditorTranscriptViewer *viewer = nullptr;
};
