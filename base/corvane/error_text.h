#pragma once

#include <QString>

#include <exception>

namespace corvane {

// The text of a caught error for a log line or an error state: the
// exception's message, "unknown error" for one that is not a
// std::exception, empty for none.
QString errorText(const std::exception &error);
QString errorText(const std::exception_ptr &error);

} // namespace corvane
