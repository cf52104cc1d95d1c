#include "runtime_sources_linux.hpp"

#include <stdlib.h>

#include <algorithm>
#include <optional>

#include "vyr/home_identity.hpp"

namespace vyr::launcher::linux_layer {
namespace {

// The value of `name` when it is set and not empty (the runtime ignores an
// empty one), else none.
std::optional<std::string> variable(const char* name) {
    const char* value = getenv(name);
    if (value == nullptr || value[0] == '\0') return std::nullopt;
    return std::string(value);
}

// The parts of a PYTHONHOME: the prefix, and the exec prefix after a ':'.
std::vector<std::string> home_parts(const std::string& home) {
    std::vector<std::string> parts;
    for (std::size_t at = 0;;) {
        const std::size_t end = home.find(':', at);
        parts.push_back(home.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) return parts;
        at = end + 1;
    }
}

bool has_parent_step(const std::string& path) {
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        if (path.compare(at, end - at, "..") == 0) return true;
        at = end + 1;
    }
    return false;
}

}  // namespace

std::string user_site_folder(const std::string& version) {
    std::string base;
    if (const auto user_base = variable("PYTHONUSERBASE")) {
        base = *user_base;
    } else if (const auto home = vyr::home_identity::runtime_home()) {
        // The home's "/" is not doubled; without a home "~" stays as it is.
        base = (*home == "/" ? std::string() : *home) + "/.local";
    } else {
        base = "~/.local";
    }
    return base + "/lib/python" + version + "/site-packages";
}

bool is_others_folder(const std::string& folder) {
    // A trailing "/": the folder itself is on the way to what the runtime loads from it.
    return vyr::home_identity::identity_for_path(vyr::home_identity::acting_uid(), folder + '/').other_user;
}

std::vector<std::string> others_runtime_variables(const std::string& version) {
    std::vector<std::string> names;
    if (const auto cache = variable("PYTHONPYCACHEPREFIX"); cache && is_others_folder(*cache))
        names.emplace_back("PYTHONPYCACHEPREFIX");
    const auto libdir = variable("PYTHONPLATLIBDIR");
    const std::string stdlib = '/' + libdir.value_or("lib") + "/python" + version;
    bool home_kept = false;
    if (const auto home = variable("PYTHONHOME")) {
        home_kept = true;
        for (const std::string& part : home_parts(*home)) home_kept = home_kept && !is_others_folder(part + stdlib);
        if (!home_kept) names.emplace_back("PYTHONHOME");
    }
    // Without PYTHONHOME the library folder lies in the runtime's own folder,
    // unless it leaves it.
    if (libdir && !home_kept) {
        const bool others = (*libdir)[0] == '/' ? is_others_folder(*libdir + "/python" + version)
                                                : has_parent_step(*libdir) && vyr::home_identity::acting_uid() == 0;
        if (others) names.emplace_back("PYTHONPLATLIBDIR");
    }
    return names;
}

}  // namespace vyr::launcher::linux_layer
