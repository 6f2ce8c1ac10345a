// The content registrations mediahost writes for deliverables whose own registration data is
// fixed by the device: which kinds of file a deliverable source reads (its signatures) and
// which media types a deliverable decoder with MERIT_DO_NOT_USE takes. `mediahost register`
// writes a library's rows after its DllRegisterServer succeeded, `unregister` removes them
// before its DllUnregisterServer; the graph builder reads them (graph_builder.h). Host
// sources write their own (HostFilters). A new deliverable source or such a decoder adds a
// row to the table in content_registrations.cpp.
//
// Threads: the main thread.
#pragma once

#include <string>
#include <vector>

#include "guid.h"
#include "windows.h"

namespace mediahost {

struct ContentRegistration {
  const char* library;  // the deliverable (<name>.so)
  CLSID clsid;
  GUID major;
  GUID subtype;
  // Signatures: the deliverable is the source of files of kind (major, subtype). None: it is
  // the decoder of the media type (major, subtype).
  std::vector<std::u16string> signatures;
};

const std::vector<ContentRegistration>& ContentRegistrations();

// Writes (or removes) the rows of the library named `library` (its file name without ".so").
// S_OK when it has none.
HRESULT ApplyContentRegistrations(const std::string& library, bool add);

// Whether every row of the library is in the registry as written.
bool ContentRegistered(const std::string& library);

}  // namespace mediahost
