#pragma once

#include "app/app_export.h"

#include <QString>

#include <exception>

namespace corvane {

// A readable text for a caught exception, with URL queries removed (a
// presigned address must not reach a log or a toast); empty for none.
CORVANE_APP_EXPORT QString describeError(std::exception_ptr error);

} // namespace corvane
