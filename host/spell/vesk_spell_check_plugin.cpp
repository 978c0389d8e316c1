#include "host/spell/vesk_spell_check_plugin.h"

#include "platform/channels/channel_registry.h"

namespace corvane::spell {

void VeskSpellCheckPlugin::registerWith(corvane::platform::ChannelRegistry &registry)
{
    registry.registerSyncChannel(QStringLiteral("VeskSpellCheckPlugin"), QStringLiteral("vesk_spell_check"),
                                 [](const QString &method, const QVariant &) -> QVariant {
                                     corvane::platform::ChannelRegistry::notImplemented(
                                         QStringLiteral("vesk_spell_check"), method);
                                 });
}

} // namespace corvane::spell
