#pragma once

#include "app/app_export.h"

#include <stdexcept>

namespace corvane {

// State codes of the attachment-queue tables (`state` column).
enum class AttachmentState {
    queuedDownload = 0,
    queuedUpload = 1,
    queuedDelete = 2,
    synced = 3,
    archived = 4,
};

// Reading a row: a code outside 0..4 is an error.
inline AttachmentState attachmentStateFromCode(long long code)
{
    if (code < 0 || code > 4)
        throw std::invalid_argument("Invalid attachment state " + std::to_string(code));
    return static_cast<AttachmentState>(code);
}

inline int attachmentStateCode(AttachmentState state)
{
    return static_cast<int>(state);
}

// Codes of the three legacy queue tables, which are only read.
namespace legacy_attachment_state {
inline constexpr int waitingForUpload = 0;
inline constexpr int waitingForDeletion = 2;
} // namespace legacy_attachment_state

} // namespace corvane
