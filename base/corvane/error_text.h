#pragma once

#include <QString>

#include <exception>

#include "corvane/base_export.h"

namespace corvane {

// The text of a caught error for a log line or an error state: the
// exception's message, "unknown error" for one that is not a
// std::exception, empty for none.
CORVANE_BASE_EXPORT QString errorText(const std::exception &error);
CORVANE_BASE_EXPORT QString errorText(const std::exception_ptr &error);

} // namespace corvane
