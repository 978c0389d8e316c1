#include "editor_ui/editor/editor_view_config.h"

namespace corvane::ui {

const std::shared_ptr<const TranscriptMenuStrings> &TranscriptMenuStrings::defaults()
{
    static const std::shared_ptr<const TranscriptMenuStrings> instance = std::make_shared<TranscriptMenuStrings>();
    return instance;
}

} // namespace corvane::ui
