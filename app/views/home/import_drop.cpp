/*
 * Decides what a drag-and-drop onto the window means for import. Mime data becomes a list of
 * items, folders are filtered out, and the remaining paths must come down to one file with an
 * accepted extension. The result is a variant that the caller can act on or turn into text;
 * neither resolver returns `ImportDropRefused`, which is only described here.
 */
#include "app/views/home/import_drop.h"

#include "app/utils/import_formats.h"

#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace corvane {

namespace {

// The text after the last "." of the file name, lower case; empty without one.
QString extensionOf(const QString &path)
{
    // Taking the file name first keeps dots in folder names out: "/a.b/talk" has no extension,
    // while "talk.tar.GZ" gives "gz".
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

} // namespace

QString describeImportDropOutcome(const ImportDropOutcome &outcome)
{
    // One overload per outcome; `std::visit` won't compile if an alternative has no match.
    struct Describe {
        QString operator()(const ImportDropNothing &) const { return QStringLiteral("nothing"); }
        QString operator()(const ImportDropTooManyFiles &) const { return QStringLiteral("too many files"); }
        QString operator()(const ImportDropOnlyFolders &) const { return QStringLiteral("only folders"); }
        QString operator()(const ImportDropUnsupported &) const { return QStringLiteral("unsupported"); }
        QString operator()(const ImportDropAccepted &a) const { return QStringLiteral("accepted ") + a.path; }
        QString operator()(const ImportDropRefused &r) const
        {
            switch (r.refusal) {
            case ImportDropRefusal::obscured: return QStringLiteral("refused (obscured)");
            case ImportDropRefusal::wrongSection: return QStringLiteral("refused (wrong section)");
            case ImportDropRefusal::importBusy: return QStringLiteral("refused (import busy)");
            }
            return QStringLiteral("refused");
        }
    };
    return std::visit(Describe{}, outcome);
}

QList<DroppedItem> droppedItemsFrom(const QMimeData *mime)
{
    QList<DroppedItem> items;
    if (!mime || !mime->hasUrls())
        return items;
    for (const QUrl &url : mime->urls()) {
        // A URL that isn't a local file still adds an item, with an empty path. It is no folder,
        // so a drop of only such URLs ends as `ImportDropNothing`, not `ImportDropOnlyFolders`.
        DroppedItem item;
        if (url.isLocalFile()) {
            item.path = url.toLocalFile();
            item.isFolder = url.path().endsWith(QLatin1Char('/'));
        }
        items.append(std::move(item));
    }
    return items;
}

bool isDroppedDirectory(const DroppedItem &item)
{
    // A marked folder needs no disk lookup; otherwise the file system is asked, except for a blank
    // path.
    return item.isFolder || (!item.path.trimmed().isEmpty() && QFileInfo(item.path).isDir());
}

QList<DroppedItem> droppedFiles(const QList<DroppedItem> &items)
{
    QList<DroppedItem> files;
    for (const DroppedItem &item : items)
        if (!isDroppedDirectory(item))
            files.append(item);
    return files;
}

ImportDropOutcome resolveImportDropPayload(const QList<DroppedItem> &items, const std::optional<QStringList> &allowed)
{
    const QList<DroppedItem> files = droppedFiles(items);
    // Applies only if something was dropped; an empty drop goes on and becomes
    // `ImportDropNothing`. A file dropped together with a folder is judged as the file alone.
    if (files.isEmpty() && !items.isEmpty())
        return ImportDropOnlyFolders{};
    QStringList paths;
    for (const DroppedItem &file : files)
        paths.append(file.path);
    return resolveImportDrop(paths, allowed);
}

ImportDropOutcome resolveImportDrop(const QStringList &paths, const std::optional<QStringList> &allowed)
{
    // Blank paths are left out before counting, so one blank and one real path count as a single
    // file.
    QStringList usable;
    for (const QString &path : paths)
        if (!path.trimmed().isEmpty())
            usable.append(path);
    if (usable.isEmpty())
        return ImportDropNothing{};
    if (usable.size() > 1)
        return ImportDropTooManyFiles{};
    const QString &path = usable.first();
    // No list means the default extensions, whereas a list that is present but empty rejects every
    // file.
    const QStringList &extensions = allowed ? *allowed : supportedImportExtensions();
    // The comparison is case-sensitive against a lower-case extension without its dot, so entries
    // must look like "mp3" for "Talk.MP3" to match.
    if (extensions.contains(extensionOf(path)))
        return ImportDropAccepted{path};
    return ImportDropUnsupported{};
}

ImportDropRegion resolveImportDropRegion(const QPointF &position, const std::optional<QRectF> &navColumnRect)
{
    // The position and the rectangle must share one coordinate system. Without a rectangle every
    // position counts as main content.
    if (navColumnRect && navColumnRect->contains(position))
        return ImportDropRegion::navColumn;
    return ImportDropRegion::mainContent;
}

} // namespace corvane
