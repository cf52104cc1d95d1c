// The load levels that colour a percentage (level_color): the colour of the
// first level whose threshold the percentage reaches, else the caller's own.
// Without Qt, so that the views and the module's binding read the same table.
#pragma once

namespace vyr::app {

struct LoadLevel {
    int from_percent;   // reached at this percentage and above
    const char* color;  // "#" and six upper-case hexadecimal digits
};

// Highest threshold first.
inline constexpr LoadLevel kLoadLevels[] = {
    {88, "#DC2626"},
    {75, "#D97706"},
};

}  // namespace vyr::app
