#pragma once

#include "platform/platform_export.h"
#include "platform/sync/sync_types.h"

#include <QVariantList>

namespace corvane::sync {

// Runs SQL on the database connection. Handed to writeTransaction callbacks,
// which run on the database worker thread; never keep it beyond the callback.
class CORVANE_PLATFORM_EXPORT SqlContext {
public:
    virtual ~SqlContext() = default;

    // Runs one statement with positional parameters (or, without parameters,
    // every statement of a script) and returns the rows of the last one.
    virtual Rows execute(const QString &sql, const QVariantList &params = {}) = 0;

    Rows getAll(const QString &sql, const QVariantList &params = {}) { return execute(sql, params); }
    // The first row; throws SyncError when there is none.
    Row get(const QString &sql, const QVariantList &params = {});
    std::optional<Row> getOptional(const QString &sql, const QVariantList &params = {});
};

} // namespace corvane::sync
