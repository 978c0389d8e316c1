#include "ui_test_util.h"

#include "../../tools/kit_gallery/controls_gallery.h"

#include "editor_ui/tokens/app_colors_ext.h"

#include <QGuiApplication>

using namespace corvane::ui;

using ControlsGalleryTest = UiTest;

// Renders the controls page in both brightnesses into the build folder
// (build/gallery/kit_controls_*.png), where a person can look at it.
TEST_F(ControlsGalleryTest, WritesLightAndDarkPages)
{
    ASSERT_EQ(qApp->devicePixelRatio(), 1.0);
    BrandThemePalette::activate(BrandThemePalette::blue());
    const QStringList written = gallery::writeControlsGallery(QStringLiteral(CORVANE_GALLERY_DIR));
    ASSERT_EQ(written.size(), 2);
    const QImage light(written[0]);
    const QImage dark(written[1]);
    ASSERT_FALSE(light.isNull());
    ASSERT_FALSE(dark.isNull());
    EXPECT_GE(light.width(), 1400);
    EXPECT_EQ(QColor(light.pixel(2, 2)), AppColorsExt::light().surface0);
    EXPECT_EQ(QColor(dark.pixel(2, 2)), AppColorsExt::dark().surface0);
}
