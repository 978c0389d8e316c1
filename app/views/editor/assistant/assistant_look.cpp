#include "app/views/editor/assistant/assistant_look.h"

namespace corvane {

const AssistantLook &assistantLook()
{
    static const AssistantLook look;
    return look;
}

} // namespace corvane
