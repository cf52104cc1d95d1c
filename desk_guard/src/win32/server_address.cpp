// Windows: the name stands for a named pipe that Qt restricts to the user's
// account; it needs no folder.
#include "vyr/desk_guard/instance_channel.hpp"

namespace vyr::desk_guard {

QStringList server_addresses(const QString& server_name) { return {server_name}; }

std::string no_address_message() { return {}; }

}  // namespace vyr::desk_guard
