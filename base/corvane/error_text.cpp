/*
 * Turns a caught exception into text; the pointer form rethrows it here, because an exception_ptr
 * gives no direct access to its message.
 */
#include "corvane/error_text.h"

namespace corvane {

QString errorText(const std::exception &error) { return QString::fromUtf8(error.what()); }

QString errorText(const std::exception_ptr &error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace corvane
