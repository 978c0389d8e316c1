#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

namespace corvane::sync {

enum class ColumnType { Text, Integer, Real };

struct Column {
    QString name;
    ColumnType type = ColumnType::Text;
    // Values that can be large (whole transcripts). A table with such a
    // column also keeps its other columns in a cache table, so that reading
    // them never parses the row's document; the large ones are read from the
    // document itself.
    bool large = false;
};

struct Index {
    QString name;
    QStringList columns; // all ascending
};

// A declared table. A synced table T lives in "ps_data__T", a local-only one in
// "ps_data_local__T"; both are exposed as view T with `id` plus the columns.
// The internal table holds the row's document (`data`), which stays the
// record of every column; a column cache only mirrors it.
struct Table {
    QString name;
    QVector<Column> columns;
    QVector<Index> indexes;
    bool localOnly = false;

    QString internalName() const
    {
        return (localOnly ? QStringLiteral("ps_data_local__") : QStringLiteral("ps_data__")) + name;
    }

    // The table of the columns that are not large, one row per row of the
    // internal table, kept by triggers on it; only tables with a large column
    // have one.
    bool hasColumnCache() const
    {
        for (const auto &c : columns)
            if (c.large)
                return true;
        return false;
    }
    QString columnCacheName() const { return QStringLiteral("ps_cache__") + name; }
};

struct Schema {
    QVector<Table> tables;

    const Table *table(const QString &name) const
    {
        for (const auto &t : tables)
            if (t.name == name)
                return &t;
        return nullptr;
    }
};

inline QString sqlTypeName(ColumnType type)
{
    switch (type) {
    case ColumnType::Integer:
        return QStringLiteral("INTEGER");
    case ColumnType::Real:
        return QStringLiteral("REAL");
    case ColumnType::Text:
        break;
    }
    return QStringLiteral("TEXT");
}

} // namespace corvane::sync
