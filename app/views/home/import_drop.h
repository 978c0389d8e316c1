#pragma once

#include "app/app_export.h"

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

class QMimeData;

namespace corvane {

// Where dragged files hover over the home window.
enum class ImportDropRegion {
    none,       // no drag over the window, or one that would be refused
    navColumn,  // over the navigation column (sidebar, divider, middle pane)
    mainContent // anywhere else in the window
};

// Why the home window turns a drop away before looking at it.
enum class ImportDropRefusal {
    obscured,     // the window is not shown or another page or dialog is above it
    wrongSection, // the section is neither Podcasts nor a folder
    importBusy    // an import is starting
};

// What a drop amounts to.
struct ImportDropNothing {
    bool operator==(const ImportDropNothing &) const = default;
};
struct ImportDropTooManyFiles {
    bool operator==(const ImportDropTooManyFiles &) const = default;
};
struct ImportDropOnlyFolders {
    bool operator==(const ImportDropOnlyFolders &) const = default;
};
struct ImportDropUnsupported {
    bool operator==(const ImportDropUnsupported &) const = default;
};
struct ImportDropAccepted {
    QString path;
    bool operator==(const ImportDropAccepted &) const = default;
};
struct ImportDropRefused {
    ImportDropRefusal refusal = ImportDropRefusal::obscured;
    bool operator==(const ImportDropRefused &) const = default;
};
using ImportDropOutcome = std::variant<ImportDropNothing, ImportDropTooManyFiles, ImportDropOnlyFolders,
                                       ImportDropUnsupported, ImportDropAccepted, ImportDropRefused>;

CORVANE_APP_EXPORT QString describeImportDropOutcome(const ImportDropOutcome &outcome);

// One dropped item: its path, whether the drag marked it as a folder, and a
// grant that must be opened before the file is read (never given on Linux).
struct DroppedItem {
    QString path;
    bool isFolder = false;
    QByteArray bookmark;
    bool operator==(const DroppedItem &) const = default;
};

// The items of a drag: one per URL, local files by path; a URL that is not a
// local file has no path. A URL ending in "/" is a folder item.
QList<DroppedItem> droppedItemsFrom(const QMimeData *mime);

// A folder item, or a path that is a directory on disk.
bool isDroppedDirectory(const DroppedItem &item);
// The items that are not folders, in order.
QList<DroppedItem> droppedFiles(const QList<DroppedItem> &items);

// One outcome for the dropped items: only folders, or the files judged by
// resolveImportDrop. `allowed` (lower case, no dot) defaults to the
// importable extensions.
CORVANE_APP_EXPORT ImportDropOutcome resolveImportDropPayload(const QList<DroppedItem> &items,
                                                              const std::optional<QStringList> &allowed = std::nullopt);
// One outcome for a list of file paths (blank paths count as none).
CORVANE_APP_EXPORT ImportDropOutcome resolveImportDrop(const QStringList &paths,
                                                       const std::optional<QStringList> &allowed = std::nullopt);

// The region under the pointer: the navigation column when its rectangle
// holds the point, else the main content (also when it is not laid out).
ImportDropRegion resolveImportDropRegion(const QPointF &position,
                                                            const std::optional<QRectF> &navColumnRect);

} // namespace corvane
