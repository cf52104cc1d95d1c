// One call of the single-instance check: a copy that finds another copy of
// its application key running for the same user hands it the activation
// message and ends at once with status 0; otherwise it takes the instance
// (lock file, local server) and the record says so.
//
// The record and all that the runtime defines (the environment switch, the
// argument list, the key's text rules, the lock file's path) come through
// InstanceRecord, which the binding implements with the runtime's objects;
// the probe, the lock file and the local server are the core's own.
#pragma once

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vyr/desk_guard/instance_channel.hpp"

class QWidget;

namespace vyr::desk_guard {

// The single-instance record and the runtime's part of the check. Each
// operation either does its work or throws; an operation that drops a failure
// of its own says so below.
class InstanceRecord {
public:
    virtual ~InstanceRecord() = default;
    // Registers the window given to the call, if any, as the one that an
    // activation request raises.
    virtual void register_window() = 0;
    // Whether the check is off for this process: the environment allows
    // several copies, or a skip option is among the arguments.
    virtual bool check_skipped() = 0;
    // Whether this process holds the instance already.
    virtual bool locked() = 0;
    // The application key: ASCII letters, digits, "_" and "-", never empty.
    virtual std::string app_key() = 0;
    // The lock file's path for that key; none when it could not be made (the
    // failure is dropped, and the check goes on without a lock).
    virtual std::optional<std::filesystem::path> lock_path() = 0;
    // Keeps the held lock file, open as `fd`, in the record (a failure is
    // dropped).
    virtual void keep_lock_file(int fd) = 0;
    // Keeps the local server in the record (a failure is dropped).
    virtual void keep_server(ActivationServer* server) = 0;
    // Marks the record locked, with the key.
    virtual void mark_locked() = 0;
    // Runs `step`, which waits on sockets and files, letting the runtime's
    // other threads go on meanwhile.
    virtual void run_blocking(const std::function<void()>& step) { step(); }
};

// The whole check, in this order: the window registered; the switches; a
// process that holds the instance returns at once; the key and the server
// name; the probe (end_if_running_copy_answers); the lock file
// (take_instance_lock), kept in the record; the local server
// (instance_server, with `on_batch` for its batches), kept in the record; the
// record marked locked.
void ensure_single_instance(InstanceRecord& record, std::function<void()> on_batch);

// ---- The steps --------------------------------------------------------------

// The local server name of the application key `app_key` (ASCII), by the
// rule that the launcher follows too, with this user's tag.
QString instance_server_name(std::string_view app_key);

// A window's code when its title gives none: its class name without the C++
// namespaces.
QString window_class_code(const QWidget* window);

// The probe: when a running copy answers at `server_name` within 250 ms, it
// gets the activation message (written within 200 ms, then the connection is
// closed) and this process ends at once with status 0. Returns when none
// answered.
void end_if_running_copy_answers(const QString& server_name);

// Takes the lock file at `lock_path`, its folder made when missing, and
// writes this process's id into it; returns the held descriptor. When another
// copy holds the lock, hands the activation over to it (hand_over) and ends
// this process at once with status 0; when the server has no address at all
// (no private runtime folder), the running copy cannot be reached, and
// no_address_message() goes to standard error before the end. A folder that
// cannot be made or a lock that cannot be taken for another reason goes to
// the trace and gives -1: the process runs on without a lock.
int take_instance_lock(const std::filesystem::path& lock_path, const QString& server_name);

// The local server of `server_name` in this process, made and started on the
// first request for that name, with `on_batch` called for every batch of
// connections; later requests get the same server. The servers live until
// the process ends; when the application object goes, their sockets are
// closed (and removed).
ActivationServer* instance_server(const QString& server_name, std::function<void()> on_batch);

}  // namespace vyr::desk_guard
