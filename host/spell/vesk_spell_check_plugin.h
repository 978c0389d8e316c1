#pragma once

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
    // Registers the service under the key "VeskSpellCheckPlugin".
    static void registerWith(corvane::platform::ChannelRegistry &registry);
};

} // namespace corvane::spell
