// The launcher's steps up to the start of the runtime; no Python here.
#include "vyr/launcher/launcher.hpp"

#include <string_view>

#include "vyr/instance_name.hpp"

namespace vyr::launcher {

// A null command line gives false. Each option from kSkipOptions is widened to native characters
// before the search, and the first one found ends the loop.
bool has_skip_option(const native_char* command_line) {
    if (command_line == nullptr) return false;
    const std::basic_string_view<native_char> line(command_line);
    for (const char* option : vyr::instance_name::kSkipOptions) {
        if (line.find(widen_ascii(option)) != line.npos) return true;
    }
    return false;
}

bool another_copy_runs(Platform& platform) {
    // With a skip option no lock is made at all, so this copy neither holds nor checks the
    // single-instance lock.
    if (has_skip_option(platform.command_line())) return false;
    switch (platform.create_instance_lock(widen_ascii(kInstanceLockName))) {
        case LockOutcome::Created:
        // Failed counts like Created: the launcher goes on without single-instance protection
        // rather than stopping.
        case LockOutcome::Failed:
            return false;
        case LockOutcome::AlreadyExists:
            break;
    }
    // The window is asked to come forward while the lock handle is still open, and the handle is
    // closed only after that.
    platform.activate_existing_window(kProductTitle);
    platform.close_instance_lock();
    return true;
}

// The cut is at the last separator: "/opt/vyr/vyr" gives "/opt/vyr", "vyr" stays "vyr", and "/vyr"
// gives an empty text, because rfind finds position 0.
native_string folder_of(const native_string& program_path) {
    const auto cut = program_path.rfind(kFolderSeparator);
    if (cut == native_string::npos) return program_path;
    return program_path.substr(0, cut);
}

void prepare_program_folder(Platform& platform) {
    // The same folder is used for the working folder, the DLL folder and PYTHONPATH, in that
    // order.
    const native_string folder = folder_of(platform.program_path());
    platform.set_current_folder(folder);
    platform.set_dll_folder(folder);
    platform.set_environment(widen_ascii(kPythonPathVariable), folder);
}

}  // namespace vyr::launcher
