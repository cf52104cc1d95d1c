// On Windows a program acts in the user's folders with its own identity.
#include "vyr/home_identity.hpp"

namespace vyr::home_identity {

Identity identity_for(unsigned, const std::string&) { return {}; }

unsigned acting_uid() { return 0; }

const Identity& of_this_process() {
    static const Identity identity;
    return identity;
}

Scope::Scope(const Identity&) {}
Scope::~Scope() {}
void Scope::restore() {}

}  // namespace vyr::home_identity
