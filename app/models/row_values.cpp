#include "app/models/row_values.h"

namespace corvane::row_values {

namespace {
bool isNull(const QVariant &v)
{
    return !v.isValid() || v.isNull();
}
} // namespace

std::optional<QString> optionalText(const sync::Row &row, const char *column)
{
    const QVariant v = row.value(QString::fromLatin1(column));
    if (isNull(v))
        return std::nullopt;
    return v.toString();
}

QString requiredText(const sync::Row &row, const char *column)
{
    const QVariant v = row.value(QString::fromLatin1(column));
    if (isNull(v) || v.typeId() != QMetaType::QString)
        throw std::invalid_argument(std::string("Row column ") + column + " is missing or not text");
    return v.toString();
}

std::optional<qint64> optionalInteger(const sync::Row &row, const char *column)
{
    const QVariant v = row.value(QString::fromLatin1(column));
    if (isNull(v))
        return std::nullopt;
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return n;
}

std::optional<double> optionalReal(const sync::Row &row, const char *column)
{
    const QVariant v = row.value(QString::fromLatin1(column));
    if (isNull(v))
        return std::nullopt;
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return d;
}

} // namespace corvane::row_values
