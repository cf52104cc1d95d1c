// One call of the single-instance check and its steps: the probe for a
// running copy, the lock file and this process's local server.
#include "vyr/desk_guard/instance_check.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QWidget>

#include <cstdio>
#include <map>
#include <string>

#include "vyr/desk_guard/texts.hpp"
#include "vyr/instance_name.hpp"
#include "vyr/trace.hpp"

namespace vyr::desk_guard {

namespace {

// The servers of this process, by name.
std::map<QString, ActivationServer*>& servers() {
    static auto* map = new std::map<QString, ActivationServer*>();
    return *map;
}

void close_servers() {
    for (auto& [name, server] : servers()) server->close();
}

}  // namespace

void ensure_single_instance(InstanceRecord& record, std::function<void()> on_batch) {
    // The window is registered before any other test, so that activation
    // requests find it even when the check itself is skipped.
    record.register_window();
    if (record.check_skipped()) return;
    // A process that holds the instance already does not check again.
    if (record.locked()) return;

    const QString server_name = instance_server_name(record.app_key());
    // A running copy that answers gets the activation message; this copy ends.
    record.run_blocking([&] { end_if_running_copy_answers(server_name); });

    // Otherwise this copy takes the instance: the lock file, then the local
    // server, and the record says so.
    if (const auto lock_path = record.lock_path()) {
        int fd = -1;
        record.run_blocking([&] { fd = take_instance_lock(*lock_path, server_name); });
        if (fd >= 0) record.keep_lock_file(fd);
    }
    record.keep_server(instance_server(server_name, std::move(on_batch)));
    record.mark_locked();
}

QString instance_server_name(std::string_view app_key) {
    return QString::fromStdString(vyr::instance_name::server_name(app_key, vyr::instance_name::user_tag()));
}

QString window_class_code(const QWidget* window) {
    QString cls = QString::fromLatin1(window->metaObject()->className());
    const int colons = cls.lastIndexOf(QLatin1String("::"));
    if (colons >= 0) cls = cls.mid(colons + 2);
    return cls;
}

void end_if_running_copy_answers(const QString& server_name) {
    if (send_activation(server_name, 250, 200, true)) terminate_now(0);
}

int take_instance_lock(const std::filesystem::path& lock_path, const QString& server_name) {
    if (const std::error_code folder_error = make_lock_folder(lock_path.parent_path())) {
        vyr::trace::report(texts::kTraceCategory, "lock folder", folder_error.message());
        return -1;
    }
    const LockAttempt attempt = lock_instance_file(lock_path);
    if (attempt.outcome == LockOutcome::HeldElsewhere) {
        // This start ends either way; with nowhere to meet the running copy,
        // it brings nothing back and says why.
        if (server_addresses(server_name).isEmpty()) {
            const std::string message = no_address_message() + '\n';
            std::fputs(message.c_str(), stderr);
            std::fflush(stderr);
        } else {
            hand_over(server_name);
        }
        terminate_now(0);
    }
    if (attempt.outcome == LockOutcome::Failed) {
        vyr::trace::report(texts::kTraceCategory, "lock file", "the lock could not be taken");
        return -1;
    }
    write_owner_pid(attempt.fd, current_process_id());
    return attempt.fd;
}

ActivationServer* instance_server(const QString& server_name, std::function<void()> on_batch) {
    auto& known = servers();
    if (auto it = known.find(server_name); it != known.end()) return it->second;
    if (known.empty()) qAddPostRoutine(close_servers);
    auto* server = new ActivationServer([on_batch = std::move(on_batch)](const QList<QByteArray>&) { on_batch(); });
    known.emplace(server_name, server);
    server->start(server_name);
    return server;
}

}  // namespace vyr::desk_guard
