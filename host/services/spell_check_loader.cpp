/*
 * Answers the spell-check channel from a shared library that is opened when the first call
 * arrives. Registration keeps just the candidate paths; that first call tries them in order with
 * dlopen and dlsym, stores the first handler a library makes, and passes the call on to it. When
 * no candidate yields a handler, the reasons gathered on the way become one error text, thrown for
 * that call and for later ones.
 */
#include "host/services/host_services.h"

#include "platform/channels/channel_registry.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>

#include <dlfcn.h>

#include <memory>
#include <optional>

namespace corvane::host {

namespace {

const QString kSpellCheckLibraryName = QStringLiteral("libvesk_spell_check.so");
const char kSpellCheckEntryPoint[] = "vesk_spell_check_make_handler";

using platform::ChannelError;
using platform::ChannelRegistry;
using MakeSpellCheckHandler = void (*)(const QStringList *, ChannelRegistry::SyncHandler *);

// The plug-in, opened on the first call. Hunspell and what it needs come in
// with it, so a start that never checks a word never maps them. Once opened
// the plug-in stays: the handler's code lives in it.
class LazySpellCheck {
public:
    explicit LazySpellCheck(QStringList libraryPaths) : m_paths(std::move(libraryPaths)) {}

    QVariant handle(const QString &method, const QVariant &arguments)
    {
        // One of the two members is set once load() returns, so the paths are walked a single time
        // and a failure is not retried during the run.
        if (!m_handler && !m_failure)
            load();
        if (m_failure)
            throw ChannelError(QStringLiteral("unavailable"), *m_failure);
        return m_handler(method, arguments);
    }

private:
    void load()
    {
        QString reasons;
        for (const QString &path : m_paths) {
            // RTLD_NOW makes an unresolved symbol fail here, where the next path can still be
            // tried, not in the middle of a later call. RTLD_LOCAL keeps the plug-in's symbols out
            // of later lookups by other libraries.
            void *library = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
            if (!library) {
                const char *why = ::dlerror();
                reasons += QStringLiteral("\n  ") + (why ? QString::fromLocal8Bit(why) : path);
                continue;
            }
            ::dlerror();
            auto make = reinterpret_cast<MakeSpellCheckHandler>(::dlsym(library, kSpellCheckEntryPoint));
            if (!make) {
                reasons += QStringLiteral("\n  %1: no entry point %2").arg(path, QLatin1String(kSpellCheckEntryPoint));
                ::dlclose(library);
                continue;
            }
            ChannelRegistry::SyncHandler handler;
            // The plug-in hands its handler back through the pointer; one left empty counts as a
            // failure of this path.
            make(nullptr, &handler);
            if (handler) {
                m_handler = std::move(handler);
                return;
            }
            reasons += QStringLiteral("\n  %1: the plug-in made no server").arg(path);
        }
        // The reasons are empty only when the path list was, since each path that fails adds a
        // line.
        m_failure = QStringLiteral("Spell checking is unavailable: the spell-check plug-in %1 could not be loaded:%2")
                        .arg(kSpellCheckLibraryName, reasons.isEmpty() ? QStringLiteral(" no place to look for it") : reasons);
        qWarning().noquote() << "[spell check]" << *m_failure;
    }

    QStringList m_paths;
    ChannelRegistry::SyncHandler m_handler;
    std::optional<QString> m_failure;
};

} // namespace

QStringList SpellCheckPlugin::defaultLibraryPaths()
{
    // Beside the executable, in ../lib, then wherever the loader's own search
    // (the executable's run path) finds it.
    QStringList paths;
    if (QCoreApplication::instance()) {
        const QString dir = QCoreApplication::applicationDirPath();
        paths << dir + QLatin1Char('/') + kSpellCheckLibraryName << dir + QStringLiteral("/../lib/") + kSpellCheckLibraryName;
    }
    // A name without a slash makes dlopen search by its own rules, so it comes last.
    paths << kSpellCheckLibraryName;
    return paths;
}

void SpellCheckPlugin::registerWith(ChannelRegistry &registry, const QStringList &libraryPaths)
{
    auto spellCheck = std::make_shared<LazySpellCheck>(libraryPaths);
    registry.registerSyncChannel(QStringLiteral("VeskSpellCheckPlugin"), QStringLiteral("vesk_spell_check"),
                                 [spellCheck](const QString &method, const QVariant &arguments) {
                                     return spellCheck->handle(method, arguments);
                                 });
}

} // namespace corvane::host
