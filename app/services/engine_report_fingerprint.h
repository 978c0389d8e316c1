#pragma once

#include "app/app_export.h"

#include <QStringList>

namespace corvane {

// The grouping fingerprint of an engine report: the tag, then the message
// with every run of decimal digits replaced by one "#", so that reports that
// differ only in numbers fall into one group.
CORVANE_APP_EXPORT QStringList engineReportFingerprint(const QString &tag, const QString &message);

} // namespace corvane
