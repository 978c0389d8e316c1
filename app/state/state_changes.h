#pragma once

#include <optional>

namespace corvane {

// How a state record's copyWith applies its Changes, one line a field: a
// field whose change is given takes it, one left out keeps its value. A field
// that may be empty takes a std::optional<std::optional<T>> change, so that
// an inner none empties it.
template<typename Field, typename Change>
void applyChange(Field &field, const std::optional<Change> &change)
{
    if (change)
        field = *change;
}

} // namespace corvane
