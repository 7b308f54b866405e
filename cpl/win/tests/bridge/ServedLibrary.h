// The device-access library's test flavour installed where the panel loads it: both
// flavours in the configuration folder, with a configuration naming the backend's
// flavour for the served family.
#pragma once

#include <string>

// False with the reason. A copy still loaded from an earlier call is kept.
bool InstallServedLibrary(std::string* why);
// Deletes the configuration again (the libraries may still be loaded).
void RemoveServedConfiguration();
