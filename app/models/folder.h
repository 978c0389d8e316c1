#pragma once

#include "app/app_export.h"
#include "corvane/clock.h"
#include "platform/sync/sync_types.h"

#include <QString>

#include <optional>

namespace corvane {

// One folder of podcasts: a row of `folders`. Times are local ISO 8601 text
// with fractional seconds and no zone designator.
struct CORVANE_APP_EXPORT Folder {
    QString id;
    QString ownerId;
    QString title;
    std::optional<QString> description;
    QString icon;
    QString color; // "#" and six hexadecimal digits
    QString createdAt;
    QString updatedAt;

    static Folder fromRow(const sync::Row &row);
    // A new folder with a fresh id, icon "folder", no description, created and
    // updated now.
    static Folder create(const QString &color, const QString &ownerId, const QString &title,
                         const Clock &clock = Clock::system());
    QString toString() const;

    bool operator==(const Folder &) const = default;
};

CORVANE_APP_EXPORT size_t qHash(const Folder &folder, size_t basis = 0);

} // namespace corvane
