#pragma once

// The assistant's engine tools: one JSON request in ({"tool_call_id",
// "tool_name", "arguments"}), one JSON reply out ({"result"} or {"error"}).
// The tools and their arguments are described in docs/assistant-tools.md.
// Read tools answer from the current state; edit tools stage pending groups.

#include <atomic>
#include <string>

namespace corvane::engine::model {

class EditorModel;

// Never throws for a bad request: every fault answers {"error": text}.
// `stagingCancel` is polled while the tool works; once raised, nothing more is
// staged and the reply's status is "cancelled".
std::string executeAssistantTool(EditorModel &model, const std::string &requestJson,
                                 std::atomic<bool> &stagingCancel);

} // namespace corvane::engine::model
