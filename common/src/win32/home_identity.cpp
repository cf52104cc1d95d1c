// On Windows a program acts in the user's folders with its own identity.
#include "vyr/home_identity.hpp"

namespace vyr::home_identity {

Identity identity_for_path(unsigned, const std::string&) { return {}; }

unsigned acting_uid() { return 0; }

Scope::Scope(const std::string&) {}
Scope::Scope(const Identity&) {}
Scope::~Scope() {}
void Scope::restore() {}

}  // namespace vyr::home_identity
