#include "ui_test_util.h"

#include "../../tools/kit_gallery/kit_gallery.h"

#include "editor_ui/tokens/app_colors_ext.h"

#include <QFileInfo>
#include <QGuiApplication>

using namespace corvane::ui;

using GalleryTest = UiTest;

// Renders the kit gallery in both brightnesses into the build folder, where a
// person can look at it (build/gallery/*.png).
TEST_F(GalleryTest, WritesLightAndDarkGallery)
{
    ASSERT_EQ(qApp->devicePixelRatio(), 1.0);
    BrandThemePalette::activate(BrandThemePalette::blue());
    const QStringList written = gallery::writeKitGallery(QStringLiteral(CORVANE_GALLERY_DIR));
    ASSERT_EQ(written.size(), 2);
    for (const QString &path : written) {
        const QImage img(path);
        ASSERT_FALSE(img.isNull()) << path.toStdString();
        EXPECT_GE(img.width(), 1000);
        EXPECT_EQ(img.devicePixelRatio(), 1.0);
    }
    // The page background is the theme's surface0.
    EXPECT_EQ(QColor(QImage(written[0]).pixel(2, 2)), AppColorsExt::light().surface0);
    EXPECT_EQ(QColor(QImage(written[1]).pixel(2, 2)), AppColorsExt::dark().surface0);
}
