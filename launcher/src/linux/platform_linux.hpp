// The launcher's system services on Linux.
#pragma once

#include <string>

#include "vyr/launcher/platform.hpp"

namespace vyr::launcher {

// Failures of the folder, environment and program-path calls are reported through vyr::trace
// instead of being returned; set_dll_folder does nothing here.
class LinuxPlatform final : public Platform {
public:
    LinuxPlatform(int argc, char** argv);

    const native_char* command_line() override;
    LockOutcome create_instance_lock(const native_string& name) override;
    void close_instance_lock() override;
    void activate_existing_window(const char* utf8_title) override;
    native_string program_path() override;
    void set_current_folder(const native_string& folder) override;
    void set_dll_folder(const native_string& folder) override;
    void set_environment(const native_string& name, const native_string& value) override;
    bool keeps_user_site(const char* version) override;
    void drop_others_runtime_folders(const char* version) override;
    ArgumentVector split_arguments() override;
    void free_arguments(ArgumentVector& args) override;
    void message_box(const char* utf8_caption, const char* utf8_text) override;

private:
    // argc_ and argv_ are handed out as they are by split_arguments, and free_arguments only
    // clears the returned struct, so they must stay valid while the arguments are used.
    int argc_;
    char** argv_;
    // Built once by the constructor; command_line returns its c_str.
    std::string command_line_;
    // -1 means no lock; close_instance_lock closes it and resets it to -1.
    int lock_fd_ = -1;  // held open, and locked, until the process ends
};

}  // namespace vyr::launcher
