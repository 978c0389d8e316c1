// The key-value preferences store: typed values in one file in the
// application-support folder, replaced atomically on every change.
#include "host/services/channel_args.h"
#include "host/services/host_services.h"
#include "platform/channels/channel_registry.h"
#include "platform/host_services/host_channels.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace corvane::host {

using platform::ChannelError;
using platform::ChannelRegistry;
namespace channels = platform::channels;

namespace {

// Answers the preferences channel's calls from a map in memory, which is filled from the file
// once, at construction. Reads are served from the map alone. A change builds a complete new map
// and hands it to commit, which writes all of it out before it replaces the current one. An
// unsupported value type or a failed write surfaces as ChannelError. The registered handler shares
// ownership of the store.
class PreferencesStore {
public:
    explicit PreferencesStore(QString path) : m_path(std::move(path)) { load(); }

    QVariant handle(const QString &method, const QVariant &arguments)
    {
        const QVariantMap args = argMap(arguments);
        if (method == QLatin1String("getAll")) {
            const QString prefix = args.value(QStringLiteral("prefix")).toString();
            QVariantMap selected;
            for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
                // Without a prefix argument the prefix is an empty string, which every key starts
                // with, so the whole map is returned.
                if (it.key().startsWith(prefix))
                    selected.insert(it.key(), it.value());
            }
            return selected;
        }
        if (method == QLatin1String("setValue")) {
            const QString key = requireString(args, QStringLiteral("key"), method);
            const QVariant value = args.value(QStringLiteral("value"));
            // Checked before anything is written. A call without a value yields an invalid
            // QVariant, which lands in the default branch and is refused too.
            switch (value.typeId()) {
            case QMetaType::QString:
            case QMetaType::Bool:
            case QMetaType::Int:
            case QMetaType::LongLong:
            case QMetaType::Double:
            case QMetaType::QStringList:
                break;
            default:
                throw ChannelError(QStringLiteral("bad-args"),
                                   QStringLiteral("setValue: unsupported value type for \"%1\"").arg(key));
            }
            QVariantMap next = m_values;
            next.insert(key, value);
            commit(std::move(next));
            return true;
        }
        if (method == QLatin1String("remove")) {
            QVariantMap next = m_values;
            // Removing a key that is not there still rewrites the file and answers true.
            next.remove(requireString(args, QStringLiteral("key"), method));
            commit(std::move(next));
            return true;
        }
        if (method == QLatin1String("clear")) {
            const QString prefix = args.value(QStringLiteral("prefix")).toString();
            QVariantMap next;
            for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
                // Keeps what lies outside the prefix: with "ui." the key "ui.theme" goes and
                // "net.port" stays. An empty prefix keeps nothing.
                if (!it.key().startsWith(prefix))
                    next.insert(it.key(), it.value());
            }
            commit(std::move(next));
            return true;
        }
        ChannelRegistry::notImplemented(channels::preferences, method);
    }

private:
    void load()
    {
        QFile file(m_path);
        // A file that cannot be opened, as before the first change, leaves the map empty without a
        // warning.
        if (!file.open(QIODevice::ReadOnly))
            return;
        QDataStream in(&file);
        // Must equal the version set in commit, since the stream does not record which one wrote
        // it.
        in.setVersion(QDataStream::Qt_6_4);
        // Read into a local first, so that a damaged file cannot leave a partly read map in
        // m_values.
        QVariantMap values;
        in >> values;
        if (in.status() == QDataStream::Ok)
            m_values = values;
        else
            qWarning().noquote() << "[preferences] unreadable store ignored:" << m_path;
    }

    // Writes the new values first and adopts them only once they are on disk,
    // so a failed write leaves both the file and the answers unchanged.
    void commit(QVariantMap next)
    {
        // QSaveFile does not create missing folders; if this fails, the open below reports it.
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        QSaveFile file(m_path);
        if (!file.open(QIODevice::WriteOnly))
            throw ChannelError(QStringLiteral("write-failed"), file.errorString());
        QDataStream out(&file);
        out.setVersion(QDataStream::Qt_6_4);
        out << next;
        // Until commit succeeds the data sits in a temporary file, so throwing here leaves the old
        // file in place.
        if (out.status() != QDataStream::Ok || !file.commit())
            throw ChannelError(QStringLiteral("write-failed"), file.errorString());
        m_values = std::move(next);
    }

    QString m_path;
    QVariantMap m_values;
};

} // namespace

void PreferencesPlugin::registerWith(ChannelRegistry &registry, const QString &storePath)
{
    const QString path = storePath.isEmpty()
        ? QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("preferences.dat"))
        : storePath;
    // The handler's captured pointer keeps the store alive after this function returns.
    auto store = std::make_shared<PreferencesStore>(path);
    registry.registerSyncChannel(QStringLiteral("PreferencesPlugin"), channels::preferences,
                                 [store](const QString &method, const QVariant &arguments) {
                                     return store->handle(method, arguments);
                                 });
}

} // namespace corvane::host
