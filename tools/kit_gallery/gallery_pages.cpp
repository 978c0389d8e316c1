/*
 * Creates the folder, then renders and saves the light page and the dark page in turn, giving up
 * at the first failure.
 */
#include "gallery_pages.h"

#include <QDir>

namespace corvane::ui::gallery {

QStringList writeGalleryPages(const QString &folder, const QString &stem,
                              const std::function<QImage(Brightness)> &render)
{
    if (!QDir().mkpath(folder))
        return {};
    QStringList written;
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        const QString suffix = b == Brightness::light ? QStringLiteral("_light.png") : QStringLiteral("_dark.png");
        const QString path = QDir(folder).filePath(stem + suffix);
        // When the dark page fails the result is empty, although the light picture is already on
        // disk.
        if (!render(b).save(path))
            return {};
        written << path;
    }
    return written;
}

} // namespace corvane::ui::gallery
