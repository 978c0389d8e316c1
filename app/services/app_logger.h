#pragma once

// The process logger lives in corvane_base so the UI kit logs through it too.
#include "app/app_export.h"
#include "corvane/app_logger.h"
