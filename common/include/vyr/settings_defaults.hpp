// The settings every store starts from, and the figures of the refresh
// period. The engine publishes the table as SettingsManager.DEFAULT_SETTINGS;
// the app's readers of a key pass the value named here as their own default.
#pragma once

#include <cstddef>
#include <variant>

namespace vyr::settings {

// The telemetry worker's period in milliseconds when the settings give none...
inline constexpr long long kRefreshMsDefault = 1500;
// ... and the shortest one it runs at: a shorter period is raised to it.
inline constexpr long long kRefreshMsFloor = 800;

// The capsule window stays above other windows.
inline constexpr bool kAlwaysOnTopDefault = true;
// The capsule window can be dragged.
inline constexpr bool kLockedDefault = false;
// The inspector lists processes one by one, not grouped by program.
inline constexpr bool kGroupByAppDefault = false;

// Keys that the app adds to the file only when the user changes them; they
// are not among the file's defaults below, and a missing one reads as:
// hovering over the capsule opens the summary popup ("hover_popup")...
inline constexpr bool kHoverPopupDefault = true;
// ... and the capsule's plate is drawn at this alpha ("bg_alpha").
inline constexpr long long kBgAlphaDefault = 210;

// A default as the settings file holds it: null, a boolean, an integer, a
// floating-point number or a text.
using DefaultValue = std::variant<std::nullptr_t, bool, long long, double, const char*>;

struct DefaultSetting {
    const char* key;
    DefaultValue value;
};

// In the order the settings file lists them.
inline constexpr DefaultSetting kDefaults[] = {
    {"orientation", "vertical"},
    {"x", nullptr},
    {"y", nullptr},
    {"always_on_top", kAlwaysOnTopDefault},
    {"locked", kLockedDefault},
    {"opacity", 0.95},
    {"group_by_app", kGroupByAppDefault},
    {"refresh_ms", kRefreshMsDefault},
};

}  // namespace vyr::settings
