/*
 * Checks where plugin bundles and models are looked for, first as plain candidate lists computed
 * from a hand-built PlatformAssets, then through VeskEditorService against real folders under a
 * temporary root. The second test installs its assets process-wide and clears them again at its
 * end, while the first needs no files on disk.
 */
#include "app/services/engine/platform_assets.h"
#include "app/services/engine/vesk_editor_service.h"
#include "temp_dir.h"

#include <QDir>

#include <gtest/gtest.h>

namespace corvane::testing {
namespace {

PlatformAssets assetsAt(const QString &exeDir, bool development, std::optional<QString> override)
{
    PlatformAssets a;
    a.executableDir = exeDir;
    a.developmentBuild = development;
    // Captures the override by value because the lambda is stored in the returned struct and runs
    // after this call has ended.
    a.environment = [override](const char *name) -> std::optional<QString> {
        return QLatin1String(name) == QLatin1String("VESK_VST3_PATH") ? override : std::nullopt;
    };
    return a;
}

TEST(PlatformAssetsTest, PluginBundlesAreLookedForInOrder)
{
    const auto dev = assetsAt("/opt/corvane/bin", true, QStringLiteral("  /home/me/vst3 "));
    // The override is trimmed, then tried as it stands and with the bundle name appended. The
    // installed places come from the parent of the executable's folder, so "/opt/corvane/bin"
    // leads to "/opt/corvane/share" and "/opt/corvane/lib".
    EXPECT_EQ(dev.vstPluginCandidates("plugin2.vst3"),
              (QStringList{"/home/me/vst3", "/home/me/vst3/plugin2.vst3",
                           "/opt/corvane/share/corvane-studio/assets/vst3/plugin2.vst3",
                           "/opt/corvane/lib/corvane-studio/assets/vst3/plugin2.vst3",
                           "/opt/corvane/share/corvane-studio/app_assets/assets/vst3/plugin2.vst3",
                           "/opt/corvane/lib/corvane-studio/app_assets/assets/vst3/plugin2.vst3"}));
    // Blank overrides and release builds use the installed places only.
    EXPECT_EQ(assetsAt("/opt/corvane/bin", true, QStringLiteral("   ")).vstPluginCandidates("p").size(), 4);
    EXPECT_EQ(assetsAt("/opt/corvane/bin", false, QStringLiteral("/home/me/vst3")).vstPluginCandidates("p").front(),
              "/opt/corvane/share/corvane-studio/assets/vst3/p");
    EXPECT_EQ(dev.modelCandidates("assets/music_detect/m.onnx.enc"),
              QStringList{"/opt/corvane/share/corvane-studio/app_assets/assets/music_detect/m.onnx.enc"});
}

TEST(PlatformAssetsTest, ResolutionTakesTheFirstReadableFolderAndRemembersIt)
{
    QTemporaryDir root = makeTempDir();
    const QString exe = root.path() + "/bin";
    QDir().mkpath(exe);
    // Each bundle exists in one place, neither of them first in the order: plugin2 at the second
    // installed candidate and plugin1 at the third, so the search has to pass over absent folders.
    QDir().mkpath(root.path() + "/lib/corvane-studio/assets/vst3/plugin2.vst3");
    QDir().mkpath(root.path() + "/share/corvane-studio/app_assets/assets/vst3/plugin1.vst3");
    VeskEditorService::resetForTesting();
    setPlatformAssetsForTesting(assetsAt(exe, false, std::nullopt));
    EXPECT_EQ(VeskEditorService::resolveVantelVstPluginPath(),
              QDir::cleanPath(root.path() + "/lib/corvane-studio/assets/vst3/plugin2.vst3"));
    EXPECT_EQ(VeskEditorService::resolveClampelVstPluginPath(),
              QDir::cleanPath(root.path() + "/share/corvane-studio/app_assets/assets/vst3/plugin1.vst3"));
    EXPECT_EQ(VeskEditorService::resolveMusicDetectModelPath(), std::nullopt);

    const auto both = VstChainBundles::resolve(VeskEditorService::resolveVantelVstPluginPath(),
                                               VeskEditorService::resolveClampelVstPluginPath());
    EXPECT_TRUE(both.missing.isEmpty());
    EXPECT_EQ(both.bundlePaths.size(), 2);
    // An absent path and an empty one both count as missing.
    const auto none = VstChainBundles::resolve(std::nullopt, QString());
    EXPECT_EQ(none.missing, (QStringList{"VANTEL", "Clampel"}));
    EXPECT_TRUE(none.bundlePaths.isEmpty());
    // The root is deleted when the test returns, so later tests must not resolve against it.
    setPlatformAssetsForTesting(std::nullopt);
    VeskEditorService::resetForTesting();
}

} // namespace
} // namespace corvane::testing
