/*
 * Gets rid of folders without making the caller wait for their contents to go. discardDirectory
 * renames the folder within its parent, which frees the name, and leaves the recursive delete to a
 * worker thread. sweepDiscarded recognises such folders by the same prefix and deletes those still
 * lying there.
 */
#include "app/services/storage/deferred_delete.h"

#include "app/services/storage/storage_log.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

Q_LOGGING_CATEGORY(lcStorage, "corvane.storage")

namespace corvane {

namespace {

const QString kDiscardedPrefix = QStringLiteral(".discarded-");

} // namespace

QCoro::Task<void> discardDirectory(const QString &directory)
{
    const QFileInfo info(directory);
    if (!info.isDir())
        co_return;
    const QString path = info.absoluteFilePath();
    // Staying in the same parent normally keeps the rename on one file system, where nothing is
    // copied. The random id keeps several discards of the same name apart.
    const QString aside = info.absolutePath() + QLatin1Char('/') + kDiscardedPrefix
        + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!QDir().rename(path, aside)) {
        qCWarning(lcStorage).noquote()
            << QStringLiteral("Could not rename %1 aside (%2); deleting in place").arg(path, QStringLiteral("rename failed"));
        // Awaited, unlike the background delete below, because the folder still has its original
        // name and the caller may want to reuse it.
        auto removed = QtConcurrent::run([path] { return QDir(path).removeRecursively(); });
        const bool ok = co_await removed;
        if (!ok)
            qCWarning(lcStorage).noquote() << QStringLiteral("Failed to delete %1: %2").arg(path, QStringLiteral("not all entries could be removed"));
        co_return;
    }
    // Not awaited: the caller may reuse the name at once.
    auto background = QtConcurrent::run([aside] {
        if (!QDir(aside).removeRecursively())
            qCWarning(lcStorage).noquote()
                << QStringLiteral("Deferred delete of %1 failed: %2").arg(aside, QStringLiteral("not all entries could be removed"));
    });
    // Letting go of a QFuture neither cancels the work nor waits for it.
    Q_UNUSED(background);
}

QCoro::Task<void> sweepDiscarded(const QString &parent)
{
    const QDir dir(parent);
    if (!dir.exists())
        co_return;
    if (!QFileInfo(parent).isReadable()) {
        qCWarning(lcStorage).noquote()
            << QStringLiteral("Could not scan %1 for discards: %2").arg(parent, QStringLiteral("folder is not readable"));
        co_return;
    }
    // Hidden is needed because the prefix starts with a dot. NoSymLinks keeps links out of the
    // list.
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::System);
    for (const QFileInfo &entry : entries) {
        if (!entry.fileName().startsWith(kDiscardedPrefix))
            continue;
        const QString path = entry.absoluteFilePath();
        auto removed = QtConcurrent::run([path] { return QDir(path).removeRecursively(); });
        const bool ok = co_await removed;
        if (!ok)
            qCWarning(lcStorage).noquote()
                << QStringLiteral("Failed to sweep %1: %2").arg(path, QStringLiteral("not all entries could be removed"));
    }
}

} // namespace corvane
