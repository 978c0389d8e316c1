#pragma once

#include <algorithm>

namespace corvane::ui {

namespace scroll_fades_detail {
inline double ramp(double value, double distance)
{
    return value <= 0 ? 0.0 : std::clamp(value / distance, 0.0, 1.0);
}
} // namespace scroll_fades_detail

// Opacity of the fade at the top of a scroll view: grows over the first 24 px.
inline double leadingFadeOpacity(double maxScrollExtent, double offset)
{
    return maxScrollExtent <= 0 ? 0.0 : scroll_fades_detail::ramp(offset, 24);
}

// Opacity of the fade at the bottom: full while more than 64 px remain.
inline double trailingFadeOpacity(double maxScrollExtent, double offset)
{
    return maxScrollExtent <= 0 ? 0.0 : scroll_fades_detail::ramp(maxScrollExtent - offset, 64);
}

} // namespace corvane::ui
