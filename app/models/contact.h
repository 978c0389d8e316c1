#pragma once

#include "app/app_export.h"
#include "app/models/recording.h"
#include "corvane/clock.h"
#include "platform/sync/sync_types.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace corvane {

// A person the user knows: a row of `contacts`.
struct CORVANE_APP_EXPORT Contact {
    QString id;
    QString ownerId;
    std::optional<QString> email;
    QString firstName;
    std::optional<QString> lastName;
    std::optional<QString> jobTitle;
    std::optional<QString> avatarFileId;
    std::optional<QString> color;
    std::optional<QString> deletedAt; // SQLite datetime() text, UTC
    QString createdAt;
    QString updatedAt;

    static Contact fromRow(const sync::Row &row);
    // A new contact with a fresh id, created and updated now (local ISO 8601).
    // An empty e-mail becomes none; names and job title are trimmed, and an
    // empty last name or job title becomes none.
    static Contact create(const QString &color, const QString &email, const QString &firstName,
                          const QString &jobTitle, const QString &lastName, const QString &ownerId,
                          const Clock &clock = Clock::system());

    struct Changes {
        std::optional<QString> avatarFileId{};
        bool clearAvatarFileId = false;
        std::optional<QString> color{};
    };
    // A copy with the given updatedAt, and the avatar id and colour when given.
    Contact copyWith(const QString &updatedAt, const Changes &changes) const;
    Contact copyWith(const QString &updatedAt) const { return copyWith(updatedAt, Changes()); }

    QString fullName() const;
    // fullName, else the e-mail, else "Unnamed Contact".
    QString displayName() const;
    // The identity colour nearest to a valid "#RRGGBB" colour; none otherwise.
    std::optional<QColor> avatarColor() const;
    bool hasAvatar() const { return avatarFileId && !avatarFileId->isEmpty(); }
    // The trash time in UTC; invalid when not deleted or unreadable.
    QDateTime deletedAtUtc() const;
    QString toString() const;

    // Every field but createdAt.
    bool operator==(const Contact &other) const;
};

CORVANE_APP_EXPORT size_t qHash(const Contact &contact, size_t basis = 0);

// A link from a contact to a speaker id found in transcripts.
struct CORVANE_APP_EXPORT ContactVoiceEmbedding {
    QString id;
    QString contactId;
    QString embeddingId; // the speaker id
    QString ownerId;
    QString createdAt;

    // Throws std::invalid_argument when a column is NULL.
    static ContactVoiceEmbedding fromRow(const sync::Row &row);
    static ContactVoiceEmbedding create(const QString &contactId, const QString &embeddingId, const QString &ownerId,
                                        const Clock &clock = Clock::system());
    QString toString() const;

    bool operator==(const ContactVoiceEmbedding &other) const { return id == other.id; }
};

// One recording in which a contact speaks.
struct ContactAppearance {
    Recording recording;
    bool isHost = false;
    QList<Contact> others;

    QString toString() const;
    // Same recording id, host flag and ids of the others in order.
    bool operator==(const ContactAppearance &other) const;
};

CORVANE_APP_EXPORT size_t qHash(const ContactAppearance &appearance, size_t basis = 0);

} // namespace corvane
