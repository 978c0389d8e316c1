#include "app/views/app_style.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QProxyStyle>
#include <QString>
#include <QStyleOption>
#include <QWidget>


namespace corvane {

namespace {

class OverflowArrowStyle final : public QProxyStyle {
public:
    explicit OverflowArrowStyle(const QString &baseKey) : QProxyStyle(baseKey) {}

    QIcon standardIcon(StandardPixmap which, const QStyleOption *option, const QWidget *widget) const override
    {
        if (which == SP_ToolBarHorizontalExtensionButton || which == SP_ToolBarVerticalExtensionButton) {
            const QIcon icon = bundledArrow(which, option, widget);
            if (!icon.isNull())
                return icon;
        }
        return QProxyStyle::standardIcon(which, option, widget);
    }

private:
    // The files and sizes the toolkit's common style uses for these icons.
    static QIcon bundledArrow(StandardPixmap which, const QStyleOption *option, const QWidget *widget)
    {
        const Qt::LayoutDirection direction =
            option ? option->direction : widget ? widget->layoutDirection() : QGuiApplication::layoutDirection();
        const bool horizontal = which == SP_ToolBarHorizontalExtensionButton;
        const QString stem = horizontal ? (direction == Qt::RightToLeft ? QStringLiteral("toolbar-ext-h-rtl-")
                                                                        : QStringLiteral("toolbar-ext-h-"))
                                        : QStringLiteral("toolbar-ext-v-");
        static constexpr int horizontalSizes[] = {8, 16, 32};
        static constexpr int verticalSizes[] = {5, 10, 20};
        QIcon icon;
        for (const int size : horizontal ? horizontalSizes : verticalSizes) {
            QImageReader reader(QStringLiteral(":/qt-project.org/styles/commonstyle/images/%1%2.png").arg(stem).arg(size),
                                "png");
            reader.setAutoDetectImageFormat(false);
            const QImage image = reader.read();
            if (!image.isNull())
                icon.addPixmap(QPixmap::fromImage(image));
        }
        return icon;
    }
};

} // namespace

void installAppStyle()
{
    if (dynamic_cast<OverflowArrowStyle *>(QApplication::style()))
        return;
    QApplication::setStyle(new OverflowArrowStyle(QApplication::style()->name()));
}

} // namespace corvane
