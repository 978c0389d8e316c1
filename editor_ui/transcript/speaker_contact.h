#pragma once

#include <QColor>
#include <QString>

#include <optional>

namespace corvane::ui {

// The contact linked to a speaker, as far as the editor shows it: the
// application fills it from its own contact records.
struct SpeakerContact {
    QString id;
    QString displayName;
    std::optional<QColor> avatarColor;
    bool operator==(const SpeakerContact &) const = default;
};

} // namespace corvane::ui
