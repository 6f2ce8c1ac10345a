// mediahost list: the registered filters as the registry holds them: name, CLSID, merit,
// library, and each pin with its media types.
#include <cstdio>
#include <string>

#include "cehost/text.h"
#include "command.h"
#include "filter_registration.h"
#include "objbase.h"
#include "setup.h"
#include "uuids.h"

namespace mediahost {
namespace {

std::string GuidText(const GUID& guid) {
  WCHAR text[40];
  // The braced GUID text is 38 characters plus a terminator, so 40 WCHARs are enough; the return
  // value is not checked.
  StringFromGUID2(guid, text, 40);
  return cehost::ToUtf8(text);
}

struct KnownGuid {
  const GUID* guid;
  const char* name;
};

// These are name tables for Describe. The entries point to the GUID constants, and a GUID found in
// neither table is shown by FourCC or as text.
const KnownGuid kMajorTypes[] = {
    {&MEDIATYPE_Audio, "Audio"}, {&MEDIATYPE_Video, "Video"}, {&MEDIATYPE_Text, "Text"}, {&MEDIATYPE_Stream, "Stream"}};
const KnownGuid kSubtypes[] = {
    {&MEDIASUBTYPE_PCM, "PCM"},         {&MEDIASUBTYPE_IEEE_FLOAT, "IEEE float"},
    {&MEDIASUBTYPE_DOLBY_AC3, "AC-3"},  {&MEDIASUBTYPE_WMAUDIO2, "WMA version 2"},
    {&MEDIASUBTYPE_RGB565, "RGB565"},   {&MEDIASUBTYPE_RGB24, "RGB24"},
    {&MEDIASUBTYPE_RGB32, "RGB32"},     {&MEDIASUBTYPE_WAVE, "WAVE"},
    {&MEDIASUBTYPE_M4A, "M4A"}};

// A readable name: "any" for the null GUID, the known names, a printable FourCC in quotes,
// else the GUID's text.
std::string Describe(const GUID& guid, const KnownGuid* known, size_t count) {
  // The lookup order is the null GUID, then the table, then the FourCC form, then plain text.
  if (guid == GUID_NULL) return "any";
  for (size_t i = 0; i < count; i++)
    if (guid == *known[i].guid) return known[i].name;
  // A zero result is taken as meaning there is no FourCC. The low byte is the first character, and
  // any byte outside printable ASCII falls back to the GUID text alone.
  if (const DWORD fourcc = FOURCCMap::FourCCOf(guid)) {
    std::string text;
    for (int i = 0; i < 4; i++) {
      const char c = static_cast<char>(fourcc >> (8 * i));
      if (c < 0x20 || c > 0x7E) return GuidText(guid);
      text += c;
    }
    return "'" + text + "' " + GuidText(guid);
  }
  return GuidText(guid);
}

// Only exact merit values get a name, so a value such as MERIT_NORMAL + 1 shows just its hex
// number.
const char* MeritName(DWORD merit) {
  switch (merit) {
    case MERIT_PREFERRED:
      return " (preferred)";
    case MERIT_NORMAL:
      return " (normal)";
    case MERIT_UNLIKELY:
      return " (unlikely)";
    case MERIT_DO_NOT_USE:
      return " (do not use)";
    default:
      return "";
  }
}

std::string TypeText(const GUID& major, const GUID& subtype) {
  return Describe(major, kMajorTypes, std::size(kMajorTypes)) + " / " + Describe(subtype, kSubtypes, std::size(kSubtypes));
}

// This prints one filter's block. The content rows are scanned for each filter, so a filter may
// get both "reads" and "decodes" lines. A content row whose CLSID matches no registered filter is
// never printed.
void Print(const cehost::dshow::RegisteredFilter& f, const std::vector<cehost::dshow::RegisteredContent>& kinds) {
  std::printf("%s\n", cehost::ToUtf8(f.name).c_str());
  std::printf("  CLSID   %s\n", GuidText(f.clsid).c_str());
  std::printf("  merit   0x%08X%s\n", static_cast<unsigned>(f.merit), MeritName(f.merit));
  // An empty module path means the filter mapper knows the filter but no COM server entry names
  // its library.
  if (f.modulePath.empty())
    std::printf("  library (no COM registration)\n");
  else
    std::printf("  library %s (threading model %s)\n", cehost::ToUtf8(f.modulePath).c_str(),
                f.threadingModel.empty() ? "none" : cehost::ToUtf8(f.threadingModel).c_str());
  for (const cehost::dshow::RegisteredPin& pin : f.pins) {
    std::string flags;
    if (pin.rendered) flags += ", rendered";
    if (pin.zero) flags += ", optional";
    if (pin.many) flags += ", many";
    std::string connects;
    if (pin.connectsToFilter != GUID_NULL) connects += " to filter " + GuidText(pin.connectsToFilter);
    if (!pin.connectsToPin.empty()) connects += " to pin \"" + cehost::ToUtf8(pin.connectsToPin) + "\"";
    // This prints, for example, `pin "Out": output, many, connects to filter {…}`, and the word
    // "connects" appears only when a filter or pin target exists.
    std::printf("  pin \"%s\": %s%s%s%s\n", cehost::ToUtf8(pin.name).c_str(), pin.output ? "output" : "input",
                flags.c_str(), connects.empty() ? "" : ", connects", connects.c_str());
    for (const cehost::dshow::RegisteredPinType& type : pin.types)
      std::printf("    %s\n", TypeText(type.majorType, type.subType).c_str());
  }
  for (const cehost::dshow::RegisteredContent& k : kinds) {
    if (k.source == f.clsid) {
      std::string signatures;
      for (const std::u16string& s : k.signatures) signatures += " \"" + cehost::ToUtf8(s) + "\"";
      std::printf("  reads %s files:%s\n", TypeText(k.major, k.subtype).c_str(), signatures.c_str());
    }
    if (k.decoder == f.clsid) std::printf("  decodes %s\n", TypeText(k.major, k.subtype).c_str());
  }
}

}  // namespace

int RunList(const Command& self, const std::vector<std::string>& args) {
  if (!args.empty()) return UsageError(self, "unexpected argument '" + args[0] + "'");
  std::vector<cehost::dshow::RegisteredFilter> filters;
  std::vector<cehost::dshow::RegisteredContent> kinds;
  std::u16string bad;
  // Both reads share `bad`, so it names the damaged entry from whichever read failed. The content
  // read is skipped if the filter read failed.
  HRESULT hr = cehost::dshow::ReadFilterRegistrations(&filters, &bad);
  if (SUCCEEDED(hr)) hr = cehost::dshow::ReadContentRegistrations(&kinds, &bad);
  if (FAILED(hr)) {
    // A non-empty `bad` separates a damaged entry from a registry that could not be read at all.
    if (!bad.empty())
      std::fprintf(stderr, "mediahost list: the registration of %s is damaged\n", cehost::ToUtf8(bad).c_str());
    else
      std::fprintf(stderr, "mediahost list: cannot read the registry (0x%08X)\n", static_cast<unsigned>(hr));
    return kExitFailure;
  }
  // An empty list is not an error, so the message goes to standard output and the exit code is 0.
  if (filters.empty()) {
    std::printf("no filters registered\n");
    return 0;
  }
  for (size_t i = 0; i < filters.size(); i++) {
    // Blocks are separated by one blank line, with none after the last.
    if (i) std::printf("\n");
    Print(filters[i], kinds);
  }
  return 0;
}

}  // namespace mediahost
