/*
 * Builds folders from rows or as new ones, and gives them debug text and a hash over every field
 * that the defaulted equality compares.
 */
#include "app/models/folder.h"

#include "app/models/record_time.h"
#include "app/models/row_values.h"

#include <QHashFunctions>

namespace corvane {

Folder Folder::fromRow(const sync::Row &row)
{
    using namespace row_values;
    // Filled by position, so the order must be that of the struct's members.
    return Folder{text(row, "id"),    text(row, "owner_id"), text(row, "title"),      optionalText(row, "description"),
                  text(row, "icon"),  text(row, "color"),    text(row, "created_at"), text(row, "updated_at")};
}

Folder Folder::create(const QString &color, const QString &ownerId, const QString &title, const Clock &clock)
{
    // Read once, so both times of a new folder are equal.
    const QString now = localIsoTimestamp(clock);
    return Folder{newRowId(), ownerId, title, std::nullopt, QStringLiteral("folder"), color, now, now};
}

QString Folder::toString() const
{
    return QStringLiteral("Folder(id: %1, title: %2, icon: %3, color: %4)").arg(id, title, icon, color);
}

size_t qHash(const Folder &f, size_t basis)
{
    // has_value is hashed too, since value_or alone would make no description and an empty one
    // look the same.
    return qHashMulti(basis, f.id, f.ownerId, f.title, f.description.value_or(QString()), f.description.has_value(),
                      f.icon, f.color, f.createdAt, f.updatedAt);
}

} // namespace corvane
