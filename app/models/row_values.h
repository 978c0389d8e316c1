#pragma once

// Reading columns of a result row by name.

#include "app/app_export.h"
#include "platform/sync/sync_types.h"

#include <QString>

#include <optional>
#include <stdexcept>

namespace corvane::row_values {

// The column's text; none when it is missing or NULL. Numbers read as their
// text form.
std::optional<QString> optionalText(const sync::Row &row, const char *column);

inline QString text(const sync::Row &row, const char *column, const QString &fallback = QString())
{
    return optionalText(row, column).value_or(fallback);
}

// The column as text; throws std::invalid_argument when it is missing, NULL
// or not text.
QString requiredText(const sync::Row &row, const char *column);

std::optional<qint64> optionalInteger(const sync::Row &row, const char *column);
std::optional<double> optionalReal(const sync::Row &row, const char *column);

// The same lookups by a column name made once, for mapping many rows.
std::optional<QString> optionalText(const sync::Row &row, const QString &column);
QString requiredText(const sync::Row &row, const QString &column);
std::optional<qint64> optionalInteger(const sync::Row &row, const QString &column);
std::optional<double> optionalReal(const sync::Row &row, const QString &column);

inline QString text(const sync::Row &row, const QString &column, const QString &fallback = QString())
{
    return optionalText(row, column).value_or(fallback);
}

} // namespace corvane::row_values
