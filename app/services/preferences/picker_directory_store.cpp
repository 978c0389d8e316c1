/*
 * Remembers one folder per picker scope as a text preference and hands it back only after a
 * reachability check. Both remember methods end in rememberDirectory(), which filters and writes;
 * resolve() leaves the reading and the check to reachableStoredPath().
 */
#include "app/services/preferences/picker_directory_store.h"

#include "app/services/preferences/preference_keys.h"
#include "app/services/preferences/preference_log.h"
#include "app/services/preferences/reachable_path.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace corvane {

namespace {
QString keyFor(PickerScope scope) { return prefkeys::pickerDirPrefix + pickerScopeName(scope); }
} // namespace

// These names become part of the stored keys, so changing one orphans the folder remembered under
// the old name.
QString pickerScopeName(PickerScope scope)
{
    switch (scope) {
    case PickerScope::avatar: return QStringLiteral("avatar");
    case PickerScope::mediaExport: return QStringLiteral("mediaExport");
    case PickerScope::mediaImport: return QStringLiteral("mediaImport");
    }
    return {};
}

QString defaultExportFolder()
{
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    // The platform may name a Music folder that does not exist on disk, hence the test for a real
    // directory.
    if (!music.isEmpty() && QFileInfo(music).isDir())
        return music;
    return QDir::homePath();
}

void PickerDirectoryStore::rememberFile(PickerScope scope, const QString &filePath)
{
    if (filePath.isEmpty())
        return;
    // path() works on the text alone: "/a/b.wav" gives "/a", while a bare "b.wav" gives ".", which
    // rememberDirectory() then ignores as relative.
    rememberDirectory(scope, QFileInfo(filePath).path());
}

void PickerDirectoryStore::rememberDirectory(PickerScope scope, const QString &directory)
{
    if (directory.isEmpty() || !QDir::isAbsolutePath(directory))
        return;
    try {
        m_store.setString(keyFor(scope), directory);
    } catch (const std::exception &e) {
        logPreferenceWarning(QStringLiteral("Failed to persist picker directory"), QString::fromUtf8(e.what()));
    }
}

QCoro::Task<std::optional<QString>> PickerDirectoryStore::resolve(PickerScope scope)
{
    co_return co_await reachableStoredPath(m_store, m_reachability, keyFor(scope),
                                           QStringLiteral("Failed to read picker directory"));
}

} // namespace corvane
