#pragma once

#include <stdexcept>
#include <string>

namespace corvane::engine::model {

// A refusal or failure of a model operation; its text is what the caller
// reports. The model stays usable after throwing one.
class ModelError : public std::runtime_error {
public:
    explicit ModelError(const std::string &text) : std::runtime_error(text) {}
};

} // namespace corvane::engine::model
