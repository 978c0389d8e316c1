#pragma once

#include "app/app_export.h"
#include "platform/sync/sync_types.h"

#include <QString>

#include <optional>

namespace corvane {

// One audio source of a recording: a row of `vesks`. The oldest source of a
// recording is the audio it was created from; later ones were added while
// editing. Sources are compared by identity only, so no equality is defined.
struct CORVANE_APP_EXPORT Vesk {
    QString id;
    QString recordingId;
    QString ownerId;
    std::optional<QString> audioKey; // storage key; may end in the file's extension
    std::optional<QString> audioExt;
    std::optional<QString> unitsFileId;
    QString createdAt;
    QString lastModified;

    static Vesk fromRow(const sync::Row &row);
    QString toString() const;

    bool operator==(const Vesk &) const = delete;
};

} // namespace corvane
