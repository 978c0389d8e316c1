#pragma once

#include "app/app_export.h"

#include <QCoroTask>
#include <QString>

namespace corvane {

// Discards "audio_working_copies", "transcripts", "assets" and "attachments"
// under the root, in that order. The database files are not touched.
CORVANE_APP_EXPORT QCoro::Task<void> wipeLocalMediaTrees(const QString &root);

} // namespace corvane
