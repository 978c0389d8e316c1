#pragma once

#include "app/app_export.h"

#include <QString>
#include <QStringList>

namespace corvane {

enum class ExtractType {
    // json_extract(<source>, '$.<column>')
    columnOnly,
    // <column> = json_extract(<source>, '$.<column>')
    columnInOperation,
};

// One fragment per column, joined with ", ". `source` is "data" in back-fills
// and "NEW.data" in triggers.
CORVANE_APP_EXPORT QString generateJsonExtracts(ExtractType type, const QString &source, const QStringList &columns);

} // namespace corvane
