// Calling a COM server library's DllRegisterServer or DllUnregisterServer, for the register
// and unregister commands.
#pragma once

#include <string>
#include <vector>

#include "command.h"

namespace mediahost {

// Loads each library (arguments, or every library of the build when there are none: the
// deliverables and the host's filter libraries), calls its `entry` export and reports one
// line per library: "<verb> <path>" on standard output, or "mediahost <command>: <path>:
// <why>" on standard error. With no arguments a deliverable without the export (a driver,
// not a COM server) is skipped with a note. Registering also writes the library's rows of
// the content table (content_registrations.h) after DllRegisterServer; unregistering removes
// them first. Returns 0 when every call succeeded, kExitFailure otherwise.
int CallServerEntry(const Command& command, const std::vector<std::string>& args, const char* entry,
                    const char* verb);

// Registers each library of the build that the registry does not name at its path yet (or
// whose content rows are missing), printing "registered <path>" for each; libraries that
// are not COM servers are passed over. 0, or kExitFailure after register's error line.
int EnsureBuildRegistered(const Command& command);

}  // namespace mediahost
