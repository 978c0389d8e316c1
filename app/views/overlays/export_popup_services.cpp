// The export popup's look values and the application's own services and
// panels for the members a caller leaves unset.
#include "app/views/overlays/export_popup.h"

#include "app/bridge/veskeditor_bridge/vesk_editor_handle.h"
#include "app/services/export/audio_export_service.h"
#include "app/services/export/cut_list_export_service.h"
#include "app/services/preferences/picker_directory_store.h"
#include "app/services/preferences/video_source_store.h"
#include "app/views/common/external_links.h"
#include "app/views/overlays/export_popup_look.h"
#include "corvane/clock.h"
#include "platform/channels/channel_registry.h"
#include "platform/host_services/host_channels.h"

#include <QDir>
#include <QFileDialog>
#include <QVariantMap>

namespace corvane {

using namespace ui;

namespace {

// Holds the popup's one set of look values and fills in the services a caller left unset. The
// default pickers check at each call whether the file picker channel exists: if so, they build an
// argument map and wait for askFilePicker(), otherwise they open a QFileDialog. Both routes end in
// the same result, a path or nullopt when nothing was chosen, so callers need not know which one
// ran. The default stores, clock and timers are shared objects that outlive the popup.
QCoro::Task<std::optional<QString>> askFilePicker(QString method, QVariantMap args)
{
    const platform::ChannelRegistry &registry = platform::ChannelRegistry::instance();
    auto asking = registry.invoke(platform::channels::filePicker, method, args);
    const QVariant answer = co_await std::move(asking);
    const QString path = answer.toString();
    // A null answer also turns into an empty string here, so a cancelled picker and an empty path
    // both come back as nullopt.
    if (path.isEmpty())
        co_return std::nullopt;
    co_return path;
}

// Asked at the moment a picker opens, not when the defaults are filled in, so a channel registered
// later is still used.
bool hasFilePicker() { return platform::ChannelRegistry::instance().hasChannel(platform::channels::filePicker); }

} // namespace

const ExportPopupLook &exportPopupLook()
{
    // Built on the first call from the struct's own default values; the returned reference stays
    // valid until the program ends.
    static const ExportPopupLook look;
    return look;
}

// ---- Services --------------------------------------------------------------

ExportPopupServices ExportPopupServices::withDefaults() const
{
    // The caller's object stays untouched and whatever it set wins. audioService gets no default
    // here and can still be null afterwards; buildSpeakerColorHexMap() has a branch for that.
    ExportPopupServices s = *this;
    if (!s.audio)
        s.audio = &AudioExportService::instance();
    if (!s.cutList)
        s.cutList = &CutListExportService::instance();
    if (!s.pickerDirectories) {
        // Static because the copy keeps a bare pointer: the store must outlive this call, and
        // popups without a store of their own share it.
        static PickerDirectoryStore store;
        s.pickerDirectories = &store;
    }
    if (!s.videoSources) {
        static VideoSourceStore store;
        s.videoSources = &store;
    }
    // The request is taken by value so that it lives in the coroutine's frame while the picker is
    // open.
    if (!s.savePanel)
        s.savePanel = [](ExportSavePanelRequest request) -> QCoro::Task<std::optional<QString>> {
            if (!hasFilePicker()) {
                // With the folder "/exports" and the name "talk.srt" the dialog starts at
                // "/exports/talk.srt"; without a folder it gets the bare name.
                const QString start = request.initialFolder
                    ? QDir(*request.initialFolder).filePath(request.suggestedName)
                    : request.suggestedName;
                QStringList patterns;
                // Extensions are expected without their dot: "srt" and "txt" become "Files (*.srt
                // *.txt)".
                for (const QString &ext : request.allowedExtensions)
                    patterns << QStringLiteral("*.") + ext;
                const QString path = QFileDialog::getSaveFileName(
                    nullptr, request.title, start, QStringLiteral("Files (%1)").arg(patterns.join(u' ')));
                co_return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
            }
            QVariantMap args{{QStringLiteral("dialogTitle"), request.title},
                             {QStringLiteral("fileName"), request.suggestedName},
                             {QStringLiteral("allowedExtensions"), request.allowedExtensions}};
            // The key is left out when no folder is known, rather than sent with an empty value.
            if (request.initialFolder)
                args.insert(QStringLiteral("initialDirectory"), *request.initialFolder);
            auto asking = askFilePicker(QStringLiteral("saveFile"), args);
            co_return co_await std::move(asking);
        };
    if (!s.pickVideo)
        s.pickVideo = [](std::optional<QString> folder) -> QCoro::Task<std::optional<QString>> {
            // The same three extensions are spelled out again in the dialog's filter below, so a
            // change must be made in both places.
            const QStringList extensions{QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("m4v")};
            if (!hasFilePicker()) {
                const QString path = QFileDialog::getOpenFileName(nullptr, QString(), folder.value_or(QString()),
                                                                  QStringLiteral("Video (*.mp4 *.mov *.m4v)"));
                co_return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
            }
            QVariantMap args{{QStringLiteral("allowedExtensions"), extensions}};
            if (folder)
                args.insert(QStringLiteral("initialDirectory"), *folder);
            auto asking = askFilePicker(QStringLiteral("pickFile"), args);
            co_return co_await std::move(asking);
        };
    if (!s.pickFolder)
        s.pickFolder = [](std::optional<QString> folder) -> QCoro::Task<std::optional<QString>> {
            if (!hasFilePicker()) {
                const QString path = QFileDialog::getExistingDirectory(nullptr, QString(), folder.value_or(QString()));
                co_return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
            }
            QVariantMap args;
            if (folder)
                args.insert(QStringLiteral("initialDirectory"), *folder);
            auto asking = askFilePicker(QStringLiteral("getDirectoryPath"), args);
            co_return co_await std::move(asking);
        };
    if (!s.probeFps)
        s.probeFps = [](QString path) -> QCoro::Task<std::optional<double>> {
            // A failure is not caught here: it reaches whoever awaits the task, and
            // detectVideoFps() catches it.
            auto probing = engine::VeskEditorHandle::probeVideoFps(path.toStdString());
            co_return co_await std::move(probing);
        };
    if (!s.openOtioSite)
        s.openOtioSite = [] { ExternalLinks::openInBackground(&ExternalLinks::openOpenTimeline); };
    if (!s.toast)
        s.toast = [](const ExportPopupToast &t) {
            VeskToastOptions options;
            options.title = t.title;
            options.type = t.type;
            VeskToast::show(t.message, std::move(options));
        };
    if (!s.clock)
        s.clock = &Clock::system();
    if (!s.timers)
        s.timers = &TimerFactory::system();
    return s;
}

} // namespace corvane
