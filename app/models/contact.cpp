/*
 * Builds contacts and their speaker links from database rows or from fresh input, and derives the
 * names, colour and times shown for them. Optional fields keep "none" apart from an empty string,
 * and create turns blank input into none. The hashes cover the same fields as the equality
 * operators of their types, so a field added to one has to be added to the other.
 */
#include "app/models/contact.h"

#include "app/models/record_time.h"
#include "app/models/row_values.h"
#include "app/utils/format.h"
#include "editor_ui/data/speaker_palette.h"

#include <QHashFunctions>
#include <QRegularExpression>

namespace corvane {

namespace {

// Text of nothing but spaces counts as none, while " Host " becomes "Host".
std::optional<QString> trimmedOrNone(const QString &text)
{
    const QString t = text.trimmed();
    return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
}

} // namespace

Contact Contact::fromRow(const sync::Row &row)
{
    using namespace row_values;
    Contact c;
    c.id = text(row, "id");
    c.ownerId = text(row, "owner_id");
    c.email = optionalText(row, "email");
    c.firstName = text(row, "first_name");
    c.lastName = optionalText(row, "last_name");
    c.jobTitle = optionalText(row, "job_title");
    c.avatarFileId = optionalText(row, "avatar_file_id");
    c.color = optionalText(row, "color");
    c.deletedAt = optionalText(row, "deleted_at");
    c.createdAt = text(row, "created_at");
    c.updatedAt = text(row, "updated_at");
    return c;
}

Contact Contact::create(const QString &color, const QString &email, const QString &firstName, const QString &jobTitle,
                        const QString &lastName, const QString &ownerId, const Clock &clock)
{
    Contact c;
    c.id = newRowId();
    c.ownerId = ownerId;
    // Unlike the names, the e-mail is kept exactly as given, with no trimming.
    if (!email.isEmpty())
        c.email = email;
    c.firstName = firstName.trimmed();
    c.lastName = trimmedOrNone(lastName);
    c.jobTitle = trimmedOrNone(jobTitle);
    c.color = color;
    c.createdAt = localIsoTimestamp(clock);
    // Copied instead of reading the clock again, so both times of a new contact are identical.
    c.updatedAt = c.createdAt;
    return c;
}

Contact Contact::copyWith(const QString &updatedAt, const Changes &changes) const
{
    Contact c = *this;
    c.updatedAt = updatedAt;
    // An unset colour means "leave as it is"; Changes has no way to remove one.
    if (changes.color)
        c.color = changes.color;
    // A new avatar id wins over clearAvatarFileId when both are set.
    if (changes.avatarFileId)
        c.avatarFileId = changes.avatarFileId;
    else if (changes.clearAvatarFileId)
        c.avatarFileId.reset();
    return c;
}

QString Contact::fullName() const
{
    QString name = firstName;
    if (lastName)
        name += QLatin1Char(' ') + *lastName;
    // Runs of whitespace are collapsed after joining, so "Ana" and "de  Souza" give "Ana de
    // Souza". With an empty first name, the joining space is trimmed off the front.
    static const QRegularExpression runs(QStringLiteral("\\s+"));
    return name.replace(runs, QStringLiteral(" ")).trimmed();
}

QString Contact::displayName() const
{
    const QString name = fullName();
    if (!name.isEmpty())
        return name;
    if (email)
        return *email;
    return QStringLiteral("Unnamed Contact");
}

std::optional<QColor> Contact::avatarColor() const
{
    // The length and the leading '#' are checked first, so short forms such as "#abc" and
    // eight-digit colours give none.
    if (!color || color->size() != 7 || !color->startsWith(QLatin1Char('#')))
        return std::nullopt;
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{6}$"));
    const QString digits = color->mid(1);
    if (!hex.match(digits).hasMatch())
        return std::nullopt;
    // The pattern has already let through only six hex digits, so the conversion can't fail:
    // "#102030" gives 0x102030, and 0xFF102030 with the alpha byte.
    const uint rgb = digits.toUInt(nullptr, 16);
    return ui::SpeakerPalette::canonicalIdentityColor(QColor::fromRgb(0xFF000000u | rgb));
}

QDateTime Contact::deletedAtUtc() const
{
    // A default QDateTime is invalid, which is how callers see "not deleted".
    return deletedAt ? parseStoredUtcTime(*deletedAt) : QDateTime();
}

QString Contact::toString() const
{
    // All three values are filled in by one arg call, so a name that contains "%3" is not itself
    // replaced.
    return QStringLiteral("Contact(id: %1, name: %2, email: %3)")
        .arg(id, fullName(), email.value_or(QStringLiteral("null")));
}

bool Contact::operator==(const Contact &o) const
{
    return id == o.id && ownerId == o.ownerId && email == o.email && firstName == o.firstName
        && lastName == o.lastName && jobTitle == o.jobTitle && avatarFileId == o.avatarFileId && color == o.color
        && deletedAt == o.deletedAt && updatedAt == o.updatedAt;
}

size_t qHash(const Contact &c, size_t basis)
{
    // The leading digit keeps none and empty text apart: none becomes "0", empty becomes "1" and
    // the text "0" becomes "10".
    const auto opt = [](const std::optional<QString> &v) { return v ? QStringLiteral("1") + *v : QStringLiteral("0"); };
    // createdAt is left out as in operator==; with it, two equal contacts could hash differently.
    return qHashMulti(basis, c.id, c.ownerId, opt(c.email), c.firstName, opt(c.lastName), opt(c.jobTitle),
                      opt(c.avatarFileId), opt(c.color), opt(c.deletedAt), c.updatedAt);
}

ContactVoiceEmbedding ContactVoiceEmbedding::fromRow(const sync::Row &row)
{
    using row_values::requiredText;
    // Filled by position with five strings, so the order must follow the struct's members; a
    // swapped pair would still compile.
    return ContactVoiceEmbedding{requiredText(row, "id"), requiredText(row, "contact_id"),
                                 requiredText(row, "embedding_id"), requiredText(row, "owner_id"),
                                 requiredText(row, "created_at")};
}

ContactVoiceEmbedding ContactVoiceEmbedding::create(const QString &contactId, const QString &embeddingId,
                                                    const QString &ownerId, const Clock &clock)
{
    return ContactVoiceEmbedding{newRowId(), contactId, embeddingId, ownerId, localIsoTimestamp(clock)};
}

QString ContactVoiceEmbedding::toString() const
{
    return QStringLiteral("ContactVoiceEmbedding(id: %1, contactId: %2, embeddingId: %3)").arg(id, contactId, embeddingId);
}

QString ContactAppearance::toString() const
{
    return QStringLiteral("ContactAppearance(%1, isHost: %2, others: %3)")
        .arg(recording.id, isHost ? QStringLiteral("true") : QStringLiteral("false"))
        .arg(others.size());
}

bool ContactAppearance::operator==(const ContactAppearance &o) const
{
    // Comparing the sizes first keeps the index loop below within both lists.
    if (recording.id != o.recording.id || isHost != o.isHost || others.size() != o.others.size())
        return false;
    for (qsizetype i = 0; i < others.size(); ++i)
        if (others[i].id != o.others[i].id)
            return false;
    return true;
}

size_t qHash(const ContactAppearance &a, size_t basis)
{
    QStringList ids;
    for (const auto &c : a.others)
        ids << c.id;
    // The separator keeps the ids "ab", "c" apart from "a", "bc". Order counts, as it does in the
    // comparison.
    return qHashMulti(basis, a.recording.id, a.isHost, ids.join(QLatin1Char('\n')));
}

} // namespace corvane
