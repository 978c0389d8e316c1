#pragma once

#include <QLoggingCategory>

// Warnings of the local file services.
Q_DECLARE_LOGGING_CATEGORY(lcStorage)
