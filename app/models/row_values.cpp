/*
 * Reads one column of a synced row as text, integer or real number. A missing column, an invalid
 * variant and a null all count as no value: the optional readers return none, requiredText throws.
 * The overloads taking a C string convert the name and forward, so the rules stand in one place.
 */
#include "app/models/row_values.h"

namespace corvane::row_values {

namespace {
bool isNull(const QVariant &v)
{
    return !v.isValid() || v.isNull();
}
} // namespace

std::optional<QString> optionalText(const sync::Row &row, const QString &column)
{
    const auto it = row.constFind(column);
    if (it == row.constEnd() || isNull(*it))
        return std::nullopt;
    return it->toString();
}

QString requiredText(const sync::Row &row, const QString &column)
{
    const auto it = row.constFind(column);
    // The type must already be text; optionalText, in contrast, converts whatever the value holds.
    if (it == row.constEnd() || isNull(*it) || it->typeId() != QMetaType::QString)
        throw std::invalid_argument("Row column " + column.toStdString() + " is missing or not text");
    return it->toString();
}

std::optional<qint64> optionalInteger(const sync::Row &row, const QString &column)
{
    const auto it = row.constFind(column);
    if (it == row.constEnd() || isNull(*it))
        return std::nullopt;
    bool ok = false;
    const qint64 n = it->toLongLong(&ok);
    // An unreadable value looks the same to the caller as an absent one: "abc" gives none, not 0.
    if (!ok)
        return std::nullopt;
    return n;
}

std::optional<double> optionalReal(const sync::Row &row, const QString &column)
{
    const auto it = row.constFind(column);
    if (it == row.constEnd() || isNull(*it))
        return std::nullopt;
    bool ok = false;
    const double d = it->toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return d;
}

// Builds a QString on each call, so loops over many rows do better with names made once.
std::optional<QString> optionalText(const sync::Row &row, const char *column)
{
    return optionalText(row, QString::fromLatin1(column));
}

QString requiredText(const sync::Row &row, const char *column)
{
    return requiredText(row, QString::fromLatin1(column));
}

std::optional<qint64> optionalInteger(const sync::Row &row, const char *column)
{
    return optionalInteger(row, QString::fromLatin1(column));
}

std::optional<double> optionalReal(const sync::Row &row, const char *column)
{
    return optionalReal(row, QString::fromLatin1(column));
}

} // namespace corvane::row_values
