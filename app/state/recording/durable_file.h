#pragma once

#include "app/app_export.h"

#include <QByteArray>
#include <QString>

namespace corvane {

// Writes `bytes` to path + ".tmp", syncs it to disk, renames it over `path`
// and syncs the folder, so a crash leaves the old file or the new one (the
// steps of durable_write.h). Throws std::system_error, a std::runtime_error,
// with the failing step.
void writeFileDurably(const QString &path, const QByteArray &bytes);
// Removes a file and syncs its folder; answers false when it was not there.
bool removeFileDurably(const QString &path);

} // namespace corvane
