/*
 * The content rows live in a table built once, on the first call, and shared by every later call.
 * ApplyContentRegistrations walks that table and writes or removes the rows of one library. It
 * picks the decoder or the source form of registration by whether a row lists signatures.
 * ContentRegistered reads every content row from the registry in one go and checks that each row
 * of the library is present with the same CLSID, and for sources the same signatures.
 */
#include "content_registrations.h"

#include <algorithm>

#include "filter_registration.h"
#include "uuids.h"

namespace mediahost {

const std::vector<ContentRegistration>& ContentRegistrations() {
  // {6706A55F-AE71-4B5E-9511-456E042553F8}: the LosslessReader's CLSID. M4A files start with
  // an atom whose type, at byte 4, is 'ftyp' (usual), 'moov' or 'mdat'.
  static const std::vector<ContentRegistration> table = {
      {"LosslessReader",
       {0x6706A55F, 0xAE71, 0x4B5E, {0x95, 0x11, 0x45, 0x6E, 0x04, 0x25, 0x53, 0xF8}},
       MEDIATYPE_Stream,
       MEDIASUBTYPE_M4A,
       {u"4,4,,66747970", u"4,4,,6D6F6F76", u"4,4,,6D646174"}},
  };
  return table;
}

HRESULT ApplyContentRegistrations(const std::string& library, bool add) {
  for (const ContentRegistration& r : ContentRegistrations()) {
    // The table is matched on the library's name, and a library with no rows falls through to S_OK
    // without touching the registry.
    if (library != r.library) continue;
    HRESULT hr;
    if (r.signatures.empty())
      hr = add ? cehost::dshow::WriteDecoderRegistration(r.major, r.subtype, r.clsid)
               : cehost::dshow::RemoveDecoderRegistration(r.major, r.subtype, r.clsid);
    else
      hr = add ? cehost::dshow::WriteSourceRegistration(r.major, r.subtype, r.clsid, r.signatures)
               : cehost::dshow::RemoveSourceRegistration(r.major, r.subtype, r.clsid);
    // The loop stops at the first failure, so rows handled before it stay written or removed.
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

bool ContentRegistered(const std::string& library) {
  std::vector<cehost::dshow::RegisteredContent> kinds;
  // A registry that cannot be read counts as not registered, so callers will register again.
  if (FAILED(cehost::dshow::ReadContentRegistrations(&kinds))) return false;
  for (const ContentRegistration& r : ContentRegistrations()) {
    if (library != r.library) continue;
    const bool found = std::any_of(kinds.begin(), kinds.end(), [&](const cehost::dshow::RegisteredContent& k) {
      if (k.major != r.major || k.subtype != r.subtype) return false;
      // Signatures must match as whole lists, in the same order, so a reordered list counts as not
      // registered.
      return r.signatures.empty() ? k.decoder == r.clsid : k.source == r.clsid && k.signatures == r.signatures;
    });
    if (!found) return false;
  }
  return true;
}

}  // namespace mediahost
