/*
 * Builds ordered lists of places where plug-in bundles and model files may lie, relative to the
 * executable's folder, without checking that they exist. platformAssets answers the test override
 * while one is set, and otherwise a value built once from the running application.
 */
#include "app/services/engine/platform_assets.h"

#include "app/app_config.h"

#include <QCoreApplication>
#include <QDir>

namespace corvane {

namespace {
std::optional<PlatformAssets> &overrideAssets()
{
    static std::optional<PlatformAssets> assets;
    return assets;
}

// With the executable in /opt/app/bin the roots are /opt/app/share/corvane-studio and
// /opt/app/lib/corvane-studio; modelCandidates relies on the share root being first.
QStringList dataRoots(const QString &executableDir)
{
    return {QDir::cleanPath(executableDir + "/../share/corvane-studio"),
            QDir::cleanPath(executableDir + "/../lib/corvane-studio")};
}
} // namespace

QStringList PlatformAssets::vstPluginCandidates(const QString &bundleName) const
{
    QStringList out;
    if (developmentBuild && environment) {
        if (const auto value = environment("VESK_VST3_PATH")) {
            const QString trimmed = value->trimmed();
            if (!trimmed.isEmpty()) {
                // The override may name the bundle itself or the folder that contains it, so both
                // readings are offered, ahead of the installed places.
                out << trimmed << QDir::cleanPath(trimmed + "/" + bundleName);
            }
        }
    }
    const QStringList roots = dataRoots(executableDir);
    for (const QString &root : roots)
        out << root + "/assets/vst3/" + bundleName;
    for (const QString &root : roots)
        out << root + "/" + packagedAssetFolder + "/assets/vst3/" + bundleName;
    return out;
}

QStringList PlatformAssets::modelCandidates(const QString &relativePath) const
{
    return {dataRoots(executableDir).front() + "/" + packagedAssetFolder + "/" + relativePath};
}

PlatformAssets PlatformAssets::current()
{
    PlatformAssets assets;
    assets.executableDir = QCoreApplication::applicationDirPath();
    const Env env = AppConfig::environment();
    assets.developmentBuild = env == Env::dev || env == Env::local;
    assets.environment = [](const char *name) -> std::optional<QString> {
        if (!qEnvironmentVariableIsSet(name))
            return std::nullopt;
        return qEnvironmentVariable(name);
    };
    return assets;
}

const PlatformAssets &platformAssets()
{
    if (overrideAssets())
        return *overrideAssets();
    // Built on the first call without an override and then kept, so a later change of AppConfig's
    // environment isn't noticed.
    static const PlatformAssets real = PlatformAssets::current();
    return real;
}

void setPlatformAssetsForTesting(std::optional<PlatformAssets> assets) { overrideAssets() = std::move(assets); }

} // namespace corvane
