// What the embedded runtime would load from the user's folders as the
// environment names them, on Linux: the user's site folder, the runtime's
// own folders (PYTHONHOME, PYTHONPLATLIBDIR) and its byte-code cache
// (PYTHONPYCACHEPREFIX). Where root runs with another user's home or
// environment, none of them may be another user's: the runtime would run
// that user's code as root (vyr/home_identity.hpp says whose a folder is).
#pragma once

#include <string>
#include <vector>

namespace vyr::launcher::linux_layer {

// The user's site folder as the runtime finds it: PYTHONUSERBASE when it is
// set and not empty, else "~/.local" with "~" as the runtime expands it (a
// relative path when HOME is one); then "lib/python<version>/site-packages".
std::string user_site_folder(const std::string& version);

// Whether steps in the folder `folder` would be taken as another user: root
// acting in another user's folders (a relative `folder` lies below the
// working folder).
bool is_others_folder(const std::string& folder);

// The environment variables that name a runtime folder in another user's
// folders, so that the runtime must not see them: PYTHONPYCACHEPREFIX,
// PYTHONHOME (each of its folders, with the standard library's folder in
// it), and PYTHONPLATLIBDIR where it leads out of the runtime's own folder.
// A PYTHONPLATLIBDIR with ".." in it, beside no PYTHONHOME, names a folder
// that only the runtime's start places: for root it is never kept.
std::vector<std::string> others_runtime_variables(const std::string& version);

}  // namespace vyr::launcher::linux_layer
