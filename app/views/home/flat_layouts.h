#pragma once

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace corvane {

// Box layouts without margins or spacing, installed on `host`.
inline QHBoxLayout *flatRow(QWidget *host)
{
    auto *row = new QHBoxLayout(host);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    return row;
}

inline QVBoxLayout *flatColumn(QWidget *host)
{
    auto *column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    return column;
}

} // namespace corvane
