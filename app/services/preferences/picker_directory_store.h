#pragma once

#include "app/app_export.h"
#include "app/services/preferences/path_reachability.h"
#include "app/services/preferences/preferences_store.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace corvane {

// The kinds of file dialog that remember their own last folder.
enum class PickerScope { avatar, mediaExport, mediaImport };

QString pickerScopeName(PickerScope scope);

// Where an export's panel starts when nothing is remembered for it: the
// user's Music folder, or the home folder when there is none (never the
// process's working folder).
CORVANE_APP_EXPORT QString defaultExportFolder();

// The last folder used by each kind of file dialog. Never throws.
class CORVANE_APP_EXPORT PickerDirectoryStore {
public:
    explicit PickerDirectoryStore(PreferencesStore &store = defaultPreferencesStore(),
                                  PathReachability &reachability = PathReachability::shared())
        : m_store(store), m_reachability(reachability)
    {
    }

    // Remembers the folder that holds the chosen file.
    void rememberFile(PickerScope scope, const QString &filePath);
    // Remembers a folder; empty or relative paths are ignored.
    void rememberDirectory(PickerScope scope, const QString &directory);
    // The remembered folder when it is reachable now.
    QCoro::Task<std::optional<QString>> resolve(PickerScope scope);

private:
    PreferencesStore &m_store;
    PathReachability &m_reachability;
};

} // namespace corvane
