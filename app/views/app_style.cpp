/*
 * Wraps the application's style in a proxy that answers requests for the two overflow arrows
 * itself and passes other icon requests to the base style. For an arrow it works out the file
 * names and returns an icon whose engine holds only those names. The images are decoded when
 * something first asks the engine for pixels, sizes or whether it is null, and are kept from then
 * on.
 */
#include "app/views/app_style.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QIconEngine>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QProxyStyle>
#include <QString>
#include <QStringList>
#include <QStyleOption>
#include <QWidget>


namespace corvane {

namespace {

// An overflow arrow whose images are read only when it is first drawn or
// measured: a menu bar asks for its arrow when it is built, before the
// window's first frame, and shows it only once its menus do not fit.
class ArrowIconEngine final : public QIconEngine {
public:
    explicit ArrowIconEngine(QStringList files) : m_files(std::move(files)) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return icon().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    // This reads the files too, since only decoding them shows whether there is an image at all.
    bool isNull() override { return icon().isNull(); }
    QString key() const override { return QStringLiteral("corvane-overflow-arrow"); }
    // The copy takes the loading state along: cloned before the first use it reads the files
    // itself, cloned later it already has the images.
    QIconEngine *clone() const override { return new ArrowIconEngine(*this); }

private:
    // The images, read as PNG (a reader left to guess the format first loads
    // every image-format plug-in installed).
    const QIcon &icon()
    {
        if (!m_loaded) {
            // Set before reading, so files that fail to load are not tried again at every paint.
            // An unreadable file is skipped, and the icon is made of the remaining sizes.
            m_loaded = true;
            for (const QString &file : std::as_const(m_files)) {
                QImageReader reader(file, "png");
                reader.setAutoDetectImageFormat(false);
                const QImage image = reader.read();
                if (!image.isNull())
                    m_icon.addPixmap(QPixmap::fromImage(image));
            }
        }
        return m_icon;
    }

    QStringList m_files;
    QIcon m_icon;
    bool m_loaded = false;
};

class OverflowArrowStyle final : public QProxyStyle {
public:
    explicit OverflowArrowStyle(const QString &baseKey) : QProxyStyle(baseKey) {}

    QIcon standardIcon(StandardPixmap which, const QStyleOption *option, const QWidget *widget) const override
    {
        if (which == SP_ToolBarHorizontalExtensionButton || which == SP_ToolBarVerticalExtensionButton) {
            const QStringList files = arrowFiles(which, option, widget);
            // Only the smallest size is looked for, standing for the whole set; when it is absent
            // the base style supplies the icon. The check opens no image.
            if (QFile::exists(files.constFirst()))
                return QIcon(new ArrowIconEngine(files));
        }
        return QProxyStyle::standardIcon(which, option, widget);
    }

private:
    // The files and sizes the toolkit's common style uses for these icons.
    static QStringList arrowFiles(StandardPixmap which, const QStyleOption *option, const QWidget *widget)
    {
        // The style option decides first, then the widget, then the application, as callers may
        // pass null for either of the first two.
        const Qt::LayoutDirection direction =
            option ? option->direction : widget ? widget->layoutDirection() : QGuiApplication::layoutDirection();
        const bool horizontal = which == SP_ToolBarHorizontalExtensionButton;
        const QString stem = horizontal ? (direction == Qt::RightToLeft ? QStringLiteral("toolbar-ext-h-rtl-")
                                                                        : QStringLiteral("toolbar-ext-h-"))
                                        : QStringLiteral("toolbar-ext-v-");
        static constexpr int horizontalSizes[] = {8, 16, 32};
        static constexpr int verticalSizes[] = {5, 10, 20};
        QStringList files;
        // A horizontal arrow in a left-to-right layout gives toolbar-ext-h-8.png, then 16 and 32.
        // The smallest comes first, which standardIcon() relies on for its check.
        for (const int size : horizontal ? horizontalSizes : verticalSizes)
            files << QStringLiteral(":/qt-project.org/styles/commonstyle/images/%1%2.png").arg(stem).arg(size);
        return files;
    }
};

} // namespace

void installAppStyle()
{
    // Makes a repeated call harmless, where a second proxy would otherwise be installed.
    if (dynamic_cast<OverflowArrowStyle *>(QApplication::style()))
        return;
    // The base is passed by name, so the proxy creates its own instance. QApplication deletes the
    // style it replaces, and a proxy built around that object would be left with a dangling base.
    QApplication::setStyle(new OverflowArrowStyle(QApplication::style()->name()));
}

} // namespace corvane
