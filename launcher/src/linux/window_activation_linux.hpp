// Finding and raising a top-level X11 window by its title.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace vyr::launcher::linux_layer {

// Only this many characters of a window title take part in the search.
inline constexpr std::size_t kTitleCharacters = 510;

// True when the first kTitleCharacters characters of the UTF-8 `title` contain `wanted`.
// An empty title never matches.
bool title_matches(std::string_view title, std::string_view wanted);

// A window property as it was read: its type, its format (8, 16 or 32), the number
// of items the server reported, and the data received. Xlib hands the items of a
// 32-bit property over as one long each, of a 16-bit property as one short each.
struct Property {
    unsigned long type = 0;
    int format = 0;
    unsigned long items = 0;
    std::vector<unsigned char> bytes;
};

// The items of a 32-bit property, as many as both the item count and the bytes
// received hold; none for a property of another format.
std::vector<long> longs_of(const Property& p);

// Looks through the windows the window manager shows or holds minimised, top of the stack
// first, and restores, raises and activates the first whose title matches and that belongs
// to a process of this user (its _NET_WM_PID names a process of this machine that this user
// owns): another user's window on the same display is passed over. Uses libX11 when it can
// be loaded; without a display or a window manager nothing is found. Returns true when a
// window was found.
bool activate_window_titled(const char* utf8_title);

}  // namespace vyr::launcher::linux_layer
