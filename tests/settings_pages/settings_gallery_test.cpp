// The profile section in the home window, in both brightnesses, with the
// appearance, privacy and coming-soon pages
// (build/gallery/settings_*_light.png and _dark.png), where a person can look at them.
#include "home_fixture.h"

#include "app/views/home/detail_pane_fade.h"
#include "app/views/settings/profile_middle_pane.h"

#include <QDir>
#include <QImage>

using namespace corvane;
using namespace corvane::testing;

using SettingsGalleryTest = HomeFixture;

TEST_F(SettingsGalleryTest, WritesTheProfileSectionsPagesInBothBrightnesses)
{
    QDir().mkpath(QStringLiteral(CORVANE_GALLERY_DIR));
    for (const auto brightness : {ui::Brightness::light, ui::Brightness::dark}) {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        openHome(QSize(1300, 768), brightness);
        navigation().navigateToProfile();
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QString suffix = brightness == ui::Brightness::light ? QStringLiteral("_light.png")
                                                                   : QStringLiteral("_dark.png");
        for (const char *key : {"appearance", "privacy", "language"}) {
            navigation().selectProfileMenuItem(QString::fromUtf8(key));
            settle();
            const QString path = QStringLiteral(CORVANE_GALLERY_DIR "/settings_") + key + suffix;
            const QImage shot = window->grab().toImage();
            ASSERT_TRUE(shot.save(path));
            // The detail pane's background is the base surface of the brightness.
            const ui::AppColorsExt set = ui::AppColorsExt::forBrightness(brightness);
            EXPECT_EQ(QColor(shot.pixel(1290, 760)), set.surface0) << key;
            EXPECT_TRUE(page->findChild<ProfileMiddlePane *>()->item(key)->isSelected());
        }
    }
}
