#include "ui_test_util.h"

#include "../../tools/kit_gallery/overlays_gallery.h"

#include "editor_ui/tokens/app_colors_ext.h"

#include <QGuiApplication>

using namespace corvane::ui;

using OverlaysGalleryTest = UiTest;

// Renders the overlays page in both brightnesses into the build folder
// (build/gallery/kit_overlays_*.png), where a person can look at it.
TEST_F(OverlaysGalleryTest, WritesLightAndDarkPages)
{
    BrandThemePalette::activate(BrandThemePalette::blue());
    const QStringList written = gallery::writeOverlaysGallery(QStringLiteral(CORVANE_GALLERY_DIR));
    ASSERT_EQ(written.size(), 2);
    const QImage light(written[0]);
    const QImage dark(written[1]);
    ASSERT_FALSE(light.isNull());
    ASSERT_FALSE(dark.isNull());
    EXPECT_EQ(QColor(light.pixel(2, 2)), AppColorsExt::light().surface0);
    EXPECT_EQ(QColor(dark.pixel(2, 2)), AppColorsExt::dark().surface0);
}
