#pragma once

#include "app/app_export.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace corvane {

// Where the installed application keeps the files the engine is handed: the
// two processing plug-in bundles and the two model files. An installation
// puts the executable in <prefix>/bin and its data under
// <prefix>/share/corvane-studio and <prefix>/lib/corvane-studio; the
// application library's packaged assets sit in their "app_assets" folder.
struct CORVANE_APP_EXPORT PlatformAssets {
    static constexpr const char *packagedAssetFolder = "app_assets";

    // The running executable's folder.
    QString executableDir;
    // Development builds honour the VESK_VST3_PATH override.
    bool developmentBuild = false;
    // Reads an environment variable (none when unset).
    std::function<std::optional<QString>(const char *name)> environment;

    // Candidate paths of a plug-in bundle, in the order they are tried.
    QStringList vstPluginCandidates(const QString &bundleName) const;
    // Candidate paths of a model file under the packaged assets.
    QStringList modelCandidates(const QString &relativePath) const;

    // The running application's assets; development builds are the dev and
    // local environments.
    static PlatformAssets current();
};

// The assets the engine service resolves against; tests replace them.
const PlatformAssets &platformAssets();
CORVANE_APP_EXPORT void setPlatformAssetsForTesting(std::optional<PlatformAssets> assets);

} // namespace corvane
