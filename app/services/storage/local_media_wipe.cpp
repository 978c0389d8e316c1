/*
 * Empties the account's local media folders one after another, each discard being awaited before
 * the next begins.
 */
#include "app/services/storage/local_media_wipe.h"

#include "app/services/storage/deferred_delete.h"
#include "app/services/storage/storage_log.h"

#include <QStringList>

namespace corvane {

QCoro::Task<void> wipeLocalMediaTrees(const QString &root)
{
    static const QStringList trees{QStringLiteral("audio_working_copies"), QStringLiteral("transcripts"),
                                   QStringLiteral("assets"), QStringLiteral("attachments")};
    for (const QString &name : trees) {
        const QString path = root + QLatin1Char('/') + name;
        // The try sits inside the loop, so a tree that throws is logged and the remaining ones are
        // still discarded.
        try {
            auto discard = discardDirectory(path);
            co_await std::move(discard);
        } catch (const std::exception &e) {
            qCWarning(lcStorage).noquote() << QStringLiteral("Failed to clear local media tree %1").arg(path) << e.what();
        }
    }
}

} // namespace corvane
