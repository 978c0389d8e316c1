// Open and save panels and the folder picker, as Qt file dialogs over the
// main window.
#include "host/services/channel_args.h"
#include "host/services/host_services.h"
#include "platform/channels/channel_registry.h"
#include "platform/host_services/host_channels.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QWidget>

namespace corvane::host {

using platform::ChannelError;
using platform::ChannelRegistry;
namespace channels = platform::channels;

namespace {

// An absent list gives no extensions, which means no restriction. One unfit entry fails the whole
// call.
QStringList extensionsOf(const QVariantMap &args, const QString &method)
{
    // The extension is pasted into a name filter, where a space, a star or a parenthesis would
    // change the pattern. A dot is refused too, so "tar.gz" does not pass.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9]+$"));
    QStringList extensions;
    for (const QVariant &v : args.value(QStringLiteral("allowedExtensions")).toList()) {
        const QString ext = v.toString();
        if (!plain.match(ext).hasMatch())
            throw ChannelError(QStringLiteral("bad-args"),
                               QStringLiteral("%1: \"%2\" is not a file extension").arg(method, ext));
        extensions << ext;
    }
    return extensions;
}

// For example "png" and "jpg" give "Files (*.png *.jpg)". No extensions give an empty filter, and
// the dialog then shows every file.
QString filterFor(const QStringList &extensions)
{
    if (extensions.isEmpty())
        return {};
    QStringList patterns;
    for (const QString &ext : extensions)
        patterns << QStringLiteral("*.") + ext;
    return QStringLiteral("Files (%1)").arg(patterns.join(u' '));
}

// A folder that does not exist is dropped rather than reported, which leaves the starting place to
// the dialog.
QString startFolder(const QVariantMap &args)
{
    const QString dir = args.value(QStringLiteral("initialDirectory")).toString();
    return !dir.isEmpty() && QFileInfo(dir).isDir() ? dir : QString();
}

// A cancelled dialog returns an empty path. It becomes an invalid QVariant here, so the caller can
// tell it from a chosen file.
QVariant orNull(const QString &path) { return path.isEmpty() ? QVariant() : QVariant(path); }

} // namespace

void FilePickerPlugin::registerWith(ChannelRegistry &registry, QWidget &mainWindow)
{
    // The registered handler may outlive the window; the pointer is then null and the dialog opens
    // without a parent.
    QPointer<QWidget> parent(&mainWindow);
    registry.registerSyncChannel(
        QStringLiteral("FilePickerPlugin"), channels::filePicker,
        [parent](const QString &method, const QVariant &arguments) -> QVariant {
            const QVariantMap args = argMap(arguments);
            const QString title = args.value(QStringLiteral("dialogTitle")).toString();
            if (method == QLatin1String("pickFile")) {
                // The static dialog functions run their own event loop and return when the user
                // closes the dialog, so other events are handled during this call.
                return orNull(QFileDialog::getOpenFileName(parent, title, startFolder(args),
                                                           filterFor(extensionsOf(args, method))));
            }
            if (method == QLatin1String("saveFile")) {
                // Read before the dialog opens, so a bad extension fails the call without showing
                // anything.
                const QStringList extensions = extensionsOf(args, method);
                // Only the last part of the name is kept, "a/b/report.pdf" becoming "report.pdf",
                // so that "initialDirectory" alone decides the folder.
                QString suggested = QFileInfo(args.value(QStringLiteral("fileName")).toString()).fileName();
                const QString folder = startFolder(args);
                // With a folder and a name, the two are joined. A name alone stays as it is, and a
                // folder alone becomes the starting place.
                if (!folder.isEmpty() && !suggested.isEmpty())
                    suggested = QDir(folder).filePath(suggested);
                else if (suggested.isEmpty())
                    suggested = folder;
                QString path = QFileDialog::getSaveFileName(parent, title, suggested, filterFor(extensions));
                // Like the platform's panel, give the name an allowed extension.
                if (!path.isEmpty() && !extensions.isEmpty()
                    && !extensions.contains(QFileInfo(path).suffix(), Qt::CaseInsensitive))
                    path += u'.' + extensions.first();
                return orNull(path);
            }
            if (method == QLatin1String("getDirectoryPath"))
                return orNull(QFileDialog::getExistingDirectory(parent, title, startFolder(args)));
            ChannelRegistry::notImplemented(channels::filePicker, method);
        });
}

} // namespace corvane::host
