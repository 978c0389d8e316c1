#pragma once

#include "platform/channels/channel_registry.h"

#include <QStringList>
#include <QtCore/qglobal.h>

#if defined(vesk_spell_check_EXPORTS)
#define VESK_SPELL_CHECK_EXPORT Q_DECL_EXPORT
#else
#define VESK_SPELL_CHECK_EXPORT Q_DECL_IMPORT
#endif

namespace corvane::spell {

// The spell-check service behind channel "vesk_spell_check".
class VESK_SPELL_CHECK_EXPORT VeskSpellCheckPlugin {
public:
    // Registers the service under the key "VeskSpellCheckPlugin", with the
    // hunspell dictionaries installed on the system.
    static void registerWith(corvane::platform::ChannelRegistry &registry);
    // The same, with the dictionaries (.aff/.dic pairs) found in `dictionaryDirs`.
    static void registerWith(corvane::platform::ChannelRegistry &registry, const QStringList &dictionaryDirs);

    // Where the system's hunspell dictionaries are looked for.
    static QStringList systemDictionaryDirs();
};

} // namespace corvane::spell

// The plug-in's entry point for a host that opens it at run time instead of
// linking it: sets `handler` to a new server over the dictionaries found in
// `dictionaryDirs`, or in the system's folders when it is null. The host
// registers the handler under channel "vesk_spell_check".
extern "C" VESK_SPELL_CHECK_EXPORT void
vesk_spell_check_make_handler(const QStringList *dictionaryDirs,
                              corvane::platform::ChannelRegistry::SyncHandler *handler);
