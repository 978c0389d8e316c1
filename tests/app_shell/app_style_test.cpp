#include "app/views/app_style.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QMenuBar>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

bool imageFormatPluginMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/imageformats/");
}

// In a process of its own (nothing there has read an image yet): building a
// menu bar, or asking for either overflow arrow, under the application's
// style maps no image-format plug-in, where the toolkit's own style maps
// every one installed.
TEST(AppStyleDeathTest, AMenuBarLoadsNoImageFormatPlugin)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool before = imageFormatPluginMapped();
            corvane::installAppStyle();
            {
                QMenuBar bar;
                bar.addMenu(QStringLiteral("File"));
            }
            QApplication::style()->standardIcon(QStyle::SP_ToolBarVerticalExtensionButton);
            std::exit(before ? 2 : imageFormatPluginMapped() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The overflow arrows are the toolkit's own, image for image, in both
// directions; the style stays installed once.
TEST(AppStyle, OverflowArrowsAreTheToolkitsOwn)
{
    corvane::installAppStyle();
    QStyle *style = QApplication::style();
    corvane::installAppStyle();
    ASSERT_EQ(QApplication::style(), style);
    auto *proxy = qobject_cast<QProxyStyle *>(style);
    ASSERT_NE(proxy, nullptr);
    const std::unique_ptr<QStyle> plain(QStyleFactory::create(proxy->baseStyle()->name()));
    ASSERT_NE(plain, nullptr);

    for (const QStyle::StandardPixmap which :
         {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton}) {
        for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
            SCOPED_TRACE(::testing::Message() << "icon " << int(which) << " direction " << int(direction));
            QStyleOption option;
            option.direction = direction;
            const QIcon expected = plain->standardIcon(which, &option);
            const QIcon shown = style->standardIcon(which, &option);
            ASSERT_FALSE(expected.availableSizes().isEmpty());
            ASSERT_EQ(shown.availableSizes(), expected.availableSizes());
            for (const QSize size : expected.availableSizes())
                EXPECT_EQ(shown.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32),
                          expected.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32))
                    << size.width();
            // Drawn straight into a button's face, and as a copy.
            const auto drawn = [](const QIcon &icon) {
                QImage image(24, 24, QImage::Format_ARGB32);
                image.fill(Qt::transparent);
                QPainter painter(&image);
                icon.paint(&painter, image.rect(), Qt::AlignCenter, QIcon::Disabled);
                return image;
            };
            EXPECT_FALSE(shown.isNull());
            EXPECT_EQ(drawn(shown), drawn(expected));
            EXPECT_EQ(drawn(QIcon(shown)), drawn(expected));
        }
    }
    // Other icons come from the toolkit's style unchanged.
    EXPECT_EQ(style->standardIcon(QStyle::SP_ArrowUp).availableSizes(),
              plain->standardIcon(QStyle::SP_ArrowUp).availableSizes());
}

} // namespace
