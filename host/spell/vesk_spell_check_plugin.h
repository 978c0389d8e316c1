#pragma once

#include <QStringList>
#include <QtCore/qglobal.h>

#if defined(vesk_spell_check_EXPORTS)
#define VESK_SPELL_CHECK_EXPORT Q_DECL_EXPORT
#else
#define VESK_SPELL_CHECK_EXPORT Q_DECL_IMPORT
#endif

namespace corvane::platform {
class ChannelRegistry;
}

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
