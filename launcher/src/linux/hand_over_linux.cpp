/*
 * Asks a running monitor to come to the front by writing the activation message to its local
 * stream socket. monitor_server_paths builds one candidate socket path per meeting folder from the
 * server name for this user's tag. send_activation connects to one such path and writes the
 * message. The connect runs under a time limit and in the identity given for the path, and the
 * call is true only when every byte of the message went out.
 */
#include "hand_over_linux.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vyr/home_identity.hpp"
#include "vyr/instance_name.hpp"
#include "vyr/runtime_folder.hpp"
#include "vyr/trace.hpp"

namespace vyr::launcher::linux_layer {

std::vector<std::string> monitor_server_paths() {
    const std::string name = vyr::instance_name::server_name(vyr::instance_name::kMonitorKey,
                                                             vyr::instance_name::user_tag());
    // The paths keep the order of meeting_folders_of_this_process and are empty when it gives no
    // folders.
    std::vector<std::string> paths;
    for (const std::string& folder : vyr::runtime_folder::meeting_folders_of_this_process())
        paths.push_back(folder + '/' + name);
    return paths;
}

bool send_activation(const std::string& path, int wait_ms) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for a terminating zero in sun_path. The address was zero-filled, so
    // the copied path ends in one.
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        vyr::trace::report("vyr.launcher", "hand-over socket", vyr::trace::errno_cause(errno));
        return false;
    }
    // A blocking local connect and write give up after this long.
    timeval limit{};
    // For example, wait_ms 1500 gives 1 s and 500000 µs. If setsockopt fails, this is only
    // reported and the work goes on without a limit.
    limit.tv_sec = wait_ms / 1000;
    limit.tv_usec = (wait_ms % 1000) * 1000;
    if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0)
        vyr::trace::report("vyr.launcher", "hand-over time limit", vyr::trace::errno_cause(errno));

    // Connected in the identity of the socket's way: root reaches the socket
    // in a user's folder as that user, never through the user's links.
    int connected = -1;
    {
        const vyr::home_identity::Scope as_owner(path);
        // The connect is tried only when the identity scope reports no error. The scope lasts only
        // to the closing brace, so the send below runs outside it.
        if (!as_owner.error()) connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    bool sent = false;
    if (connected == 0) {
        const char* message = vyr::instance_name::kActivationMessage;
        std::size_t left = std::strlen(message);
        while (left > 0) {
            // MSG_NOSIGNAL makes a closed peer give an error instead of a signal. EINTR retries
            // the send, and a partial write moves the pointer on. A zero or any other error stops
            // with bytes left, so sent stays false.
            const ssize_t n = send(fd, message, left, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            message += n;
            left -= static_cast<std::size_t>(n);
        }
        sent = left == 0;
    }
    // The descriptor is closed on every path once the socket exists.
    close(fd);
    return sent;
}

}  // namespace vyr::launcher::linux_layer
