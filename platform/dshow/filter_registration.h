// The registry entries of a registered filter class: the COM entry that CoCreateInstance
// reads and the filter mapper entry that lists the filter's merit, pins and media types.
// Written by DllRegisterServer (AMovieDllRegisterServer2) and IAMovieSetup::Register, read
// back by `mediahost list`.
//
// Layout (GUIDs in their braced upper-case text form, "{XXXXXXXX-XXXX-...}"):
//
//   HKEY_CLASSES_ROOT\CLSID\{clsid}                       (default)         REG_SZ  class name
//   HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32        (default)         REG_SZ  library path
//                                                         "ThreadingModel"  REG_SZ  "Both"
//   HKEY_CLASSES_ROOT\Filters\{clsid}                     "FriendlyName"    REG_SZ
//                                                         "Merit"           REG_DWORD
//   HKEY_CLASSES_ROOT\Filters\{clsid}\Pins\<n>            (n = 0, 1, ... in setup order)
//                                                         "Name"            REG_SZ
//                                                         "Output"          REG_DWORD 0/1
//                                                         "Rendered"        REG_DWORD 0/1
//                                                         "Zero"            REG_DWORD 0/1
//                                                         "Many"            REG_DWORD 0/1
//                                                         "ConnectsToFilter" REG_SZ GUID
//                                                         "ConnectsToPin"   REG_SZ (absent: none)
//   HKEY_CLASSES_ROOT\Filters\{clsid}\Pins\<n>\Types\<m>  "MajorType"       REG_SZ GUID
//                                                         "SubType"         REG_SZ GUID
//
// A null GUID pointer in the setup data is written as the null GUID (any). Registering a
// class replaces its previous entries; unregistering removes both trees and succeeds when
// they are absent.
//
// Content: which source reads a kind of file, and which decoder takes a media type that no
// filter picked by merit takes (the graph builder, graph_builder.h, reads both). As in the
// render-file convention, a file's kind is found by byte signatures, never by merit:
//
//   HKEY_CLASSES_ROOT\Media Type\{major}\{subtype}  "Source Filter"   REG_SZ  {clsid}
//                                                    "0", "1", ...     REG_SZ  signature
//                                                    "Decoder"         REG_SZ  {clsid}
//
// A signature is one or more groups "offset,count,mask,value" separated by commas: at byte
// `offset` (decimal) of the file, `count` bytes (decimal, 1..64) ANDed with `mask` (2 x count
// hex digits; empty means all ones) equal `value` (2 x count hex digits). A file matches a
// signature when every group matches, and a kind when any of its signatures does:
//
//   "0,4,,52494646,8,4,,57415645"   "RIFF" at 0 and "WAVE" at 8
//
// Who writes them: a library's own DllRegisterServer for the host's sources (HostFilters),
// `mediahost register` for deliverables whose registration data is fixed by the device
// (a table in tools/mediahost). "Decoder" is the host's addition, for decoders registered
// with MERIT_DO_NOT_USE, which the builder never picks by merit.
//
// Threads: any thread; each registry call is one transaction, a whole registration is not.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "setup.h"
#include "windows.h"

namespace cehost::dshow {

HRESULT WriteComRegistration(REFCLSID clsid, LPCWSTR className, LPCWSTR modulePath);
HRESULT RemoveComRegistration(REFCLSID clsid);
HRESULT WriteFilterRegistration(const AMOVIESETUP_FILTER& setup);
HRESULT RemoveFilterRegistration(REFCLSID clsid);

struct RegisteredPinType {
  GUID majorType{};
  GUID subType{};
};

struct RegisteredPin {
  std::u16string name;
  bool output = false;
  bool rendered = false;
  bool zero = false;
  bool many = false;
  GUID connectsToFilter{};
  std::u16string connectsToPin;
  std::vector<RegisteredPinType> types;
};

struct RegisteredFilter {
  CLSID clsid{};
  std::u16string name;          // the mapper's friendly name
  DWORD merit = 0;
  std::u16string modulePath;    // from the COM entry; empty when it is missing
  std::u16string threadingModel;
  std::vector<RegisteredPin> pins;
};

// Every filter in the mapper, in CLSID order. Entries that cannot be read completely (a
// value of the wrong type, a GUID that does not parse) give HRESULT_FROM_WIN32(ERROR_BADDB)
// with the CLSID text in *badEntry when given.
HRESULT ReadFilterRegistrations(std::vector<RegisteredFilter>* filters, std::u16string* badEntry = nullptr);
// One filter; HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when it is not in the mapper.
HRESULT ReadFilterRegistration(REFCLSID clsid, RegisteredFilter* filter);
// Whether the COM entry of the class exists.
bool IsComClassRegistered(REFCLSID clsid);

// ---- Content ----

// A parsed signature; see above.
struct ContentSignature {
  struct Group {
    uint64_t offset = 0;
    std::vector<uint8_t> mask;   // as many bytes as value
    std::vector<uint8_t> value;
  };
  std::vector<Group> groups;     // at least one

  // Whether the first bytes of a file match (a group past `head` does not).
  bool Matches(const uint8_t* head, size_t size) const;
  // The bytes of the file the signature looks at: the end of its furthest group.
  uint64_t BytesNeeded() const;
};

// false for text that is not a signature (bad numbers or hex, a count above 64, a mask or
// value of the wrong length, no group).
[[nodiscard]] bool ParseContentSignature(std::u16string_view text, ContentSignature* signature);

// Names `source` as the reader of files of the kind (major, subtype) with these signatures,
// replacing what the kind had (E_INVALIDARG, nothing written, for a signature that does not
// parse or for none). Removing takes the source and its signatures away only when the kind
// names that source, and the kind's key once nothing is left in it.
HRESULT WriteSourceRegistration(REFGUID major, REFGUID subtype, REFCLSID source,
                                const std::vector<std::u16string>& signatures);
HRESULT RemoveSourceRegistration(REFGUID major, REFGUID subtype, REFCLSID source);
// Names `decoder` as the decoder of the media type (major, subtype); removing as above.
HRESULT WriteDecoderRegistration(REFGUID major, REFGUID subtype, REFCLSID decoder);
HRESULT RemoveDecoderRegistration(REFGUID major, REFGUID subtype, REFCLSID decoder);

struct RegisteredContent {
  GUID major{};
  GUID subtype{};
  CLSID source{};                         // GUID_NULL: no source named
  std::vector<std::u16string> signatures;  // as registered, in value order
  CLSID decoder{};                        // GUID_NULL: no decoder named
};

// Every kind with a source or a decoder, in key order. A damaged entry (a value of the wrong
// type, a GUID or signature that does not parse) gives HRESULT_FROM_WIN32(ERROR_BADDB) with
// the key's text in *badEntry when given.
HRESULT ReadContentRegistrations(std::vector<RegisteredContent>* kinds, std::u16string* badEntry = nullptr);

}  // namespace cehost::dshow
