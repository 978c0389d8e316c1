/*
 * Builds a Vesk from a result row by column name and prints a few of its fields for logs.
 */
#include "app/models/vesk.h"

#include "app/models/row_values.h"

namespace corvane {

Vesk Vesk::fromRow(const sync::Row &row)
{
    using namespace row_values;
    // A missing or NULL plain column becomes an empty string, while the optional columns stay
    // none.
    return Vesk{text(row, "id"),
                text(row, "recording_id"),
                text(row, "owner_id"),
                optionalText(row, "audio_key"),
                optionalText(row, "audio_ext"),
                optionalText(row, "units_file_id"),
                text(row, "created_at"),
                text(row, "last_modified")};
}

QString Vesk::toString() const
{
    return QStringLiteral("Vesk(id: %1, recordingId: %2, audioKey: %3, unitsFileId: %4)")
        .arg(id, recordingId, audioKey.value_or(QStringLiteral("null")), unitsFileId.value_or(QStringLiteral("null")));
}

} // namespace corvane
