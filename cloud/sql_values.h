#pragma once

#include <QString>

#include <SQLiteCpp/Column.h>

#include <string>

// Text in and out of the double's SQLite data file.
namespace corvane::cloud::sql {

inline std::string utf8(const QString &s)
{
    return s.toStdString();
}

// A text column; a null string for SQL NULL.
inline QString text(const SQLite::Column &c)
{
    return c.isNull() ? QString() : QString::fromStdString(c.getString());
}

} // namespace corvane::cloud::sql
