#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <stdexcept>

#include "spell_check/spell_export.h"

namespace corvane::platform {
class ChannelRegistry;
}

namespace corvane {

// One misspelling as the spell checker reports it; offsets and length are in
// UTF-16 code units of the checked text.
struct SpellError {
    int start = 0;
    int length = 0;
    std::optional<QString> replacement;

    int end() const { return start + length; }
    QString toString() const;
    bool operator==(const SpellError &) const = default;
};

// The spell checker answered something that is not of the agreed shape.
class MalformedSpellReply : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The client of the spell-check service on channel "vesk_spell_check".
//
// When the service is not installed at all (no handler on the channel),
// isAvailable answers false and check and suggest answer an empty list. Any
// other failure of the channel reaches the caller as its exception.
class VeskSpellCheck {
public:
    static const QString channelName;

    CORVANE_SPELL_EXPORT explicit VeskSpellCheck(const corvane::platform::ChannelRegistry &registry);

    // The shared client, on the process-wide channel registry.
    static VeskSpellCheck &instance();

    // Whether `language` (a tag such as "en-US") can be checked; without a
    // language, whether anything can be checked at all.
    QCoro::Task<bool> isAvailable(std::optional<QString> language = std::nullopt) const;
    QCoro::Task<QList<SpellError>> check(QString text, std::optional<QString> language) const;
    QCoro::Task<QStringList> suggest(QString word, std::optional<QString> language) const;

private:
    // The reply of `method`, or a null value when the channel has no handler.
    QCoro::Task<QVariant> call(QString method, QVariantMap arguments) const;

    const corvane::platform::ChannelRegistry &m_registry;
};

} // namespace corvane
