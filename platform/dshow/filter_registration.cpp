/*
 * Writes, reads back and removes registry entries under HKEY_CLASSES_ROOT for filter classes (the
 * CLSID entry and the Filters mapper entry with its pins and types) and for content kinds (Media
 * Type\{major}\{subtype} with a source, its signatures and a decoder). Every key is held by Key,
 * which closes it on scope exit. Values go through the Set/Read helpers, which turn a wrong type
 * or size into ERROR_BADDB. Readers bound their numbered loops by kMaxPins, kMaxTypes and
 * kMaxSignatures. Win32 codes become HRESULTs through FromWin32 at the public functions. Signature
 * text is checked by ParseContentSignature both before it is written and when it is read back.
 */
#include "filter_registration.h"

#include <algorithm>

#include "cehost/text.h"
#include "objbase.h"
#include "winreg.h"

namespace cehost::dshow {
namespace {

// Longest string value read back; registration strings are names, paths and GUIDs.
constexpr DWORD kMaxStringBytes = 64 * 1024;
// Bounds on what one registration may hold, so a damaged registry cannot make us loop.
constexpr int kMaxPins = 1024;
constexpr int kMaxTypes = 4096;

// Owns one HKEY and closes it in its destructor; copying is deleted so a handle is closed exactly
// once. out() gives the slot that RegCreateKeyExW or RegOpenKeyExW fills.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// ERROR_SUCCESS maps to S_OK; any other code is wrapped by HRESULT_FROM_WIN32.
HRESULT FromWin32(LONG r) { return r == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(r)); }

// The braced GUID text is 38 characters plus the terminator, so 40 WCHARs hold it.
std::u16string GuidText(REFGUID guid) {
  WCHAR text[40];
  StringFromGUID2(guid, text, 40);
  return text;
}

// A null pointer in the setup data stands for "any" and is stored as GUID_NULL.
const GUID& OrNull(const GUID* guid) { return guid ? *guid : GUID_NULL; }

// The byte count includes the terminator: "Both" is 4 characters, so 5 × 2 = 10 bytes.
[[nodiscard]] LONG SetString(HKEY key, LPCWSTR name, const std::u16string& value) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
}

[[nodiscard]] LONG SetDword(HKEY key, LPCWSTR name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

// Queries the size first, then reads. A non-REG_SZ type, an odd byte count or more than
// kMaxStringBytes gives ERROR_BADDB. The text is cut to the size the second call reports, and
// trailing NULs are stripped, so values stored with or without a terminator read back the same.
[[nodiscard]] LONG ReadString(HKEY key, LPCWSTR name, std::u16string* out) {
  DWORD type = 0, bytes = 0;
  LONG r = RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes);
  if (r != ERROR_SUCCESS) return r;
  if (type != REG_SZ || bytes % sizeof(WCHAR) != 0 || bytes > kMaxStringBytes) return ERROR_BADDB;
  std::u16string text(bytes / sizeof(WCHAR), u'\0');
  r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(text.data()), &bytes);
  if (r != ERROR_SUCCESS) return r;
  text.resize(bytes / sizeof(WCHAR));
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  *out = std::move(text);
  return ERROR_SUCCESS;
}

[[nodiscard]] LONG ReadDword(HKEY key, LPCWSTR name, DWORD* out) {
  // The buffer is exactly one DWORD. A value of another size or type fails, either in the query or
  // in the check below.
  DWORD type = 0, bytes = sizeof(*out);
  const LONG r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(out), &bytes);
  if (r != ERROR_SUCCESS) return r;
  return type == REG_DWORD && bytes == sizeof(*out) ? ERROR_SUCCESS : ERROR_BADDB;
}

// Any non-zero DWORD reads as true. Callers drop *out when the result is not ERROR_SUCCESS.
[[nodiscard]] LONG ReadFlag(HKEY key, LPCWSTR name, bool* out) {
  DWORD value = 0;
  const LONG r = ReadDword(key, name, &value);
  *out = value != 0;
  return r;
}

[[nodiscard]] LONG ReadGuid(HKEY key, LPCWSTR name, GUID* out) {
  std::u16string text;
  const LONG r = ReadString(key, name, &text);
  if (r != ERROR_SUCCESS) return r;
  // CLSIDFromString needs the braced form that GuidText writes; anything else is ERROR_BADDB.
  return SUCCEEDED(CLSIDFromString(text.c_str(), out)) ? ERROR_SUCCESS : ERROR_BADDB;
}

std::u16string FilterKeyPath(REFCLSID clsid) { return u"Filters\\" + GuidText(clsid); }

// The subkey names of an open key.
LONG SubkeyNames(HKEY key, std::vector<std::u16string>* names) {
  for (DWORD index = 0;; index++) {
    WCHAR name[256];
    DWORD chars = 256;
    const LONG r = RegEnumKeyExW(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) break;
    // The 256-WCHAR buffer is too small for this name.
    if (r == ERROR_MORE_DATA) return ERROR_BADDB;  // not a GUID: not ours
    if (r != ERROR_SUCCESS) return r;
    names->emplace_back(name, chars);
  }
  std::sort(names->begin(), names->end());
  return ERROR_SUCCESS;
}

// Writes pin `index` as Pins\<index> and each media type as Types\<t> beneath it. The caller has
// already checked that lpMediaType is non-null whenever nMediaTypes is non-zero. The first failing
// call's code is returned and leaves the pin partly written; the caller then removes the whole
// filter.
LONG WritePin(HKEY filterKey, int index, const AMOVIESETUP_PIN& pin) {
  Key pinKey;
  const std::u16string path = u"Pins\\" + cehost::FromUtf8(std::to_string(index));
  LONG r = RegCreateKeyExW(filterKey, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, pinKey.out(), nullptr);
  if (r != ERROR_SUCCESS) return r;
  HKEY k = pinKey.get();
  if ((r = SetString(k, u"Name", pin.strName ? pin.strName : u"")) != ERROR_SUCCESS) return r;
  if ((r = SetDword(k, u"Output", pin.bOutput ? 1 : 0)) != ERROR_SUCCESS) return r;
  if ((r = SetDword(k, u"Rendered", pin.bRendered ? 1 : 0)) != ERROR_SUCCESS) return r;
  if ((r = SetDword(k, u"Zero", pin.bZero ? 1 : 0)) != ERROR_SUCCESS) return r;
  if ((r = SetDword(k, u"Many", pin.bMany ? 1 : 0)) != ERROR_SUCCESS) return r;
  if ((r = SetString(k, u"ConnectsToFilter", GuidText(OrNull(pin.clsConnectsToFilter)))) != ERROR_SUCCESS) return r;
  // ConnectsToPin is written only when given; an absent value reads back as an empty string.
  if (pin.strConnectsToPin && (r = SetString(k, u"ConnectsToPin", pin.strConnectsToPin)) != ERROR_SUCCESS) return r;
  for (UINT t = 0; t < pin.nMediaTypes; t++) {
    Key typeKey;
    const std::u16string typePath = u"Types\\" + cehost::FromUtf8(std::to_string(t));
    r = RegCreateKeyExW(k, typePath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, typeKey.out(), nullptr);
    if (r != ERROR_SUCCESS) return r;
    if ((r = SetString(typeKey.get(), u"MajorType", GuidText(OrNull(pin.lpMediaType[t].clsMajorType)))) != ERROR_SUCCESS)
      return r;
    if ((r = SetString(typeKey.get(), u"SubType", GuidText(OrNull(pin.lpMediaType[t].clsMinorType)))) != ERROR_SUCCESS)
      return r;
  }
  return ERROR_SUCCESS;
}

// Every value except ConnectsToPin is required. Types are read from index 0 up to the first
// missing number, so a gap ends the list.
LONG ReadPin(HKEY pinKey, RegisteredPin* pin) {
  LONG r;
  if ((r = ReadString(pinKey, u"Name", &pin->name)) != ERROR_SUCCESS) return r;
  if ((r = ReadFlag(pinKey, u"Output", &pin->output)) != ERROR_SUCCESS) return r;
  if ((r = ReadFlag(pinKey, u"Rendered", &pin->rendered)) != ERROR_SUCCESS) return r;
  if ((r = ReadFlag(pinKey, u"Zero", &pin->zero)) != ERROR_SUCCESS) return r;
  if ((r = ReadFlag(pinKey, u"Many", &pin->many)) != ERROR_SUCCESS) return r;
  if ((r = ReadGuid(pinKey, u"ConnectsToFilter", &pin->connectsToFilter)) != ERROR_SUCCESS) return r;
  r = ReadString(pinKey, u"ConnectsToPin", &pin->connectsToPin);
  if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) return r;
  for (int t = 0; t < kMaxTypes; t++) {
    Key typeKey;
    const std::u16string path = u"Types\\" + cehost::FromUtf8(std::to_string(t));
    r = RegOpenKeyExW(pinKey, path.c_str(), 0, KEY_READ, typeKey.out());
    if (r == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (r != ERROR_SUCCESS) return r;
    RegisteredPinType type;
    if ((r = ReadGuid(typeKey.get(), u"MajorType", &type.majorType)) != ERROR_SUCCESS) return r;
    if ((r = ReadGuid(typeKey.get(), u"SubType", &type.subType)) != ERROR_SUCCESS) return r;
    pin->types.push_back(type);
  }
  // kMaxTypes type keys were all present, which a sound registration does not produce.
  return ERROR_BADDB;
}

// Resets *filter, then requires FriendlyName and Merit and reads Pins\0, Pins\1, ... until one is
// missing. A missing Filters\{clsid} key returns ERROR_FILE_NOT_FOUND unchanged.
LONG ReadFilter(REFCLSID clsid, RegisteredFilter* filter) {
  Key filterKey;
  LONG r = RegOpenKeyExW(HKEY_CLASSES_ROOT, FilterKeyPath(clsid).c_str(), 0, KEY_READ, filterKey.out());
  if (r != ERROR_SUCCESS) return r;
  *filter = RegisteredFilter{};
  filter->clsid = clsid;
  if ((r = ReadString(filterKey.get(), u"FriendlyName", &filter->name)) != ERROR_SUCCESS) return r;
  if ((r = ReadDword(filterKey.get(), u"Merit", &filter->merit)) != ERROR_SUCCESS) return r;
  for (int n = 0;; n++) {
    if (n == kMaxPins) return ERROR_BADDB;
    Key pinKey;
    const std::u16string path = u"Pins\\" + cehost::FromUtf8(std::to_string(n));
    r = RegOpenKeyExW(filterKey.get(), path.c_str(), 0, KEY_READ, pinKey.out());
    if (r == ERROR_FILE_NOT_FOUND) break;
    if (r != ERROR_SUCCESS) return r;
    RegisteredPin pin;
    if ((r = ReadPin(pinKey.get(), &pin)) != ERROR_SUCCESS) return r;
    filter->pins.push_back(std::move(pin));
  }
  // The COM half may be missing (a damaged or half-removed registration): report it empty.
  Key serverKey;
  const std::u16string serverPath = u"CLSID\\" + GuidText(clsid) + u"\\InprocServer32";
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, serverPath.c_str(), 0, KEY_READ, serverKey.out()) == ERROR_SUCCESS) {
    // A partial or failed read is cleared so the field is either the whole value or empty.
    if (ReadString(serverKey.get(), nullptr, &filter->modulePath) != ERROR_SUCCESS) filter->modulePath.clear();
    if (ReadString(serverKey.get(), u"ThreadingModel", &filter->threadingModel) != ERROR_SUCCESS)
      filter->threadingModel.clear();
  }
  return ERROR_SUCCESS;
}

}  // namespace

// Each step runs only if every earlier one succeeded. On a failure the CLSID key is removed and
// the first error is returned. A null className writes an empty default value.
HRESULT WriteComRegistration(REFCLSID clsid, LPCWSTR className, LPCWSTR modulePath) {
  if (!modulePath) return E_POINTER;
  const std::u16string path = u"CLSID\\" + GuidText(clsid);
  Key classKey;
  LONG r = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, classKey.out(),
                           nullptr);
  if (r == ERROR_SUCCESS) r = SetString(classKey.get(), nullptr, className ? className : u"");
  Key serverKey;
  if (r == ERROR_SUCCESS)
    r = RegCreateKeyExW(classKey.get(), u"InprocServer32", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, serverKey.out(),
                        nullptr);
  if (r == ERROR_SUCCESS) r = SetString(serverKey.get(), nullptr, modulePath);
  if (r == ERROR_SUCCESS) r = SetString(serverKey.get(), u"ThreadingModel", u"Both");
  if (r != ERROR_SUCCESS) {
    RemoveComRegistration(clsid);
    return FromWin32(r);
  }
  return S_OK;
}

HRESULT RemoveComRegistration(REFCLSID clsid) {
  const LONG r = RegDeleteKeyW(HKEY_CLASSES_ROOT, (u"CLSID\\" + GuidText(clsid)).c_str());
  return r == ERROR_FILE_NOT_FOUND ? S_OK : FromWin32(r);
}

HRESULT WriteFilterRegistration(const AMOVIESETUP_FILTER& setup) {
  // Both checks are made before anything is removed or written.
  if (!setup.clsID || (setup.nPins && !setup.lpPin)) return E_POINTER;
  const REFCLSID clsid = *setup.clsID;
  // The old tree is cleared first so leftovers cannot survive. For example, if the old
  // registration had 3 pins and the new one has 2, Pins\2 would remain and be read back as a third
  // pin.
  HRESULT hr = RemoveFilterRegistration(clsid);
  if (FAILED(hr)) return hr;
  Key filterKey;
  LONG r = RegCreateKeyExW(HKEY_CLASSES_ROOT, FilterKeyPath(clsid).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                           filterKey.out(), nullptr);
  if (r == ERROR_SUCCESS) r = SetString(filterKey.get(), u"FriendlyName", setup.strName ? setup.strName : u"");
  if (r == ERROR_SUCCESS) r = SetDword(filterKey.get(), u"Merit", setup.dwMerit);
  for (UINT i = 0; r == ERROR_SUCCESS && i < setup.nPins; i++) {
    const AMOVIESETUP_PIN& pin = setup.lpPin[i];
    // A pin that claims types but has no array stops the loop with ERROR_INVALID_PARAMETER, and
    // the partial registration is removed below.
    if (pin.nMediaTypes && !pin.lpMediaType)
      r = ERROR_INVALID_PARAMETER;
    else
      r = WritePin(filterKey.get(), static_cast<int>(i), pin);
  }
  if (r != ERROR_SUCCESS) {
    RemoveFilterRegistration(clsid);
    return FromWin32(r);
  }
  return S_OK;
}

// An absent key counts as success, so unregistering twice gives S_OK both times.
HRESULT RemoveFilterRegistration(REFCLSID clsid) {
  const LONG r = RegDeleteKeyW(HKEY_CLASSES_ROOT, FilterKeyPath(clsid).c_str());
  return r == ERROR_FILE_NOT_FOUND ? S_OK : FromWin32(r);
}

HRESULT ReadFilterRegistration(REFCLSID clsid, RegisteredFilter* filter) {
  if (!filter) return E_POINTER;
  return FromWin32(ReadFilter(clsid, filter));
}

// Entries are read in sorted CLSID order. A missing Filters key gives an empty list and S_OK.
// Reading stops at the first bad entry, and *filters keeps the ones read before it.
HRESULT ReadFilterRegistrations(std::vector<RegisteredFilter>* filters, std::u16string* badEntry) {
  if (!filters) return E_POINTER;
  filters->clear();
  Key filtersKey;
  LONG r = RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Filters", 0, KEY_READ, filtersKey.out());
  if (r == ERROR_FILE_NOT_FOUND) return S_OK;
  if (r != ERROR_SUCCESS) return FromWin32(r);
  std::vector<std::u16string> names;
  r = SubkeyNames(filtersKey.get(), &names);
  if (r == ERROR_BADDB) {
    // Not a CLSID (too long): not ours.
    if (badEntry) *badEntry = u"(a key name of more than 255 characters)";
    return HRESULT_FROM_WIN32(ERROR_BADDB);
  }
  if (r != ERROR_SUCCESS) return FromWin32(r);
  for (const std::u16string& name : names) {
    CLSID clsid;
    RegisteredFilter filter;
    // Any read failure of an entry, not only ERROR_BADDB, is reported as ERROR_BADDB with that
    // key's name.
    if (FAILED(CLSIDFromString(name.c_str(), &clsid)) || (r = ReadFilter(clsid, &filter)) != ERROR_SUCCESS) {
      if (badEntry) *badEntry = name;
      return HRESULT_FROM_WIN32(ERROR_BADDB);
    }
    filters->push_back(std::move(filter));
  }
  return S_OK;
}

// Only checks that the CLSID key opens; its values are not read.
bool IsComClassRegistered(REFCLSID clsid) {
  Key classKey;
  return RegOpenKeyExW(HKEY_CLASSES_ROOT, (u"CLSID\\" + GuidText(clsid)).c_str(), 0, KEY_READ, classKey.out()) ==
         ERROR_SUCCESS;
}

}  // namespace cehost::dshow

// ---- Content ----

namespace cehost::dshow {
namespace {

// Also the limit passed to ParseDecimal for a group's count.
constexpr size_t kMaxSignatureBytes = 64;  // per group
// Also caps how many signatures one WriteSourceRegistration accepts.
constexpr int kMaxSignatures = 256;        // values "0" .. per kind, so a damaged key cannot make us loop
constexpr LPCWSTR kSourceValue = u"Source Filter";
constexpr LPCWSTR kDecoderValue = u"Decoder";

std::u16string KindKeyPath(REFGUID major, REFGUID subtype) {
  return u"Media Type\\" + GuidText(major) + u"\\" + GuidText(subtype);
}

// Splits off the text up to the next comma (all of it without one).
std::u16string_view NextField(std::u16string_view* text, bool* more) {
  const size_t comma = text->find(u',');
  *more = comma != std::u16string_view::npos;
  const std::u16string_view field = text->substr(0, *more ? comma : text->size());
  text->remove_prefix(*more ? comma + 1 : text->size());
  return field;
}

// Accepts only ASCII digits (no sign, no prefix) and values up to `limit`. The check v > (limit −
// digit) / 10 rejects v × 10 + digit > limit before it is computed. With limit 64: "64" passes (6
// ≤ 60 / 10), but "65" fails (6 > 59 / 10 = 5). Zero passes here, so callers reject it themselves.
bool ParseDecimal(std::u16string_view field, uint64_t limit, uint64_t* value) {
  if (field.empty() || field.size() > 20) return false;
  uint64_t v = 0;
  for (char16_t c : field) {
    if (c < u'0' || c > u'9') return false;
    const uint64_t digit = uint64_t(c - u'0');
    if (v > (limit - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

// Needs exactly two hex digits per byte, in either case, high nibble first: "FF00" becomes {0xFF,
// 0x00}.
bool ParseHex(std::u16string_view field, size_t bytes, std::vector<uint8_t>* out) {
  if (field.size() != 2 * bytes) return false;
  out->assign(bytes, 0);
  for (size_t i = 0; i < field.size(); ++i) {
    const char16_t c = field[i];
    int nibble;
    if (c >= u'0' && c <= u'9')
      nibble = c - u'0';
    else if (c >= u'a' && c <= u'f')
      nibble = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
      nibble = c - u'A' + 10;
    else
      return false;
    (*out)[i / 2] = uint8_t((*out)[i / 2] << 4 | nibble);
  }
  return true;
}

// The kind's key, created or opened for writing.
LONG OpenKind(REFGUID major, REFGUID subtype, Key* key) {
  return RegCreateKeyExW(HKEY_CLASSES_ROOT, KindKeyPath(major, subtype).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                         nullptr, key->out(), nullptr);
}

// Deletes the numbered signature values "0", "1", ... of a kind.
LONG RemoveSignatures(HKEY kind) {
  for (int n = 0; n < kMaxSignatures; n++) {
    const LONG r = RegDeleteValueW(kind, cehost::FromUtf8(std::to_string(n)).c_str());
    if (r == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (r != ERROR_SUCCESS) return r;
  }
  return ERROR_SUCCESS;
}

// Deletes the kind's key when no value is left in it, then its major type's key when that
// holds no kind any more.
void RemoveKindIfEmpty(REFGUID major, REFGUID subtype) {
  Key kind;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, KindKeyPath(major, subtype).c_str(), 0, KEY_READ, kind.out()) != ERROR_SUCCESS)
    return;
  DWORD values = 0;
  if (RegQueryInfoKeyW(kind.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                       nullptr, nullptr) != ERROR_SUCCESS ||
      values != 0)
    return;
  const std::u16string majorPath = u"Media Type\\" + GuidText(major);
  // The kind is deleted before the major key's subkeys are counted, so the kind just removed no
  // longer keeps its major type alive.
  RegDeleteKeyW(HKEY_CLASSES_ROOT, KindKeyPath(major, subtype).c_str());
  Key majorKey;
  DWORD subkeys = 0;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, majorPath.c_str(), 0, KEY_READ, majorKey.out()) == ERROR_SUCCESS &&
      RegQueryInfoKeyW(majorKey.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr) == ERROR_SUCCESS &&
      subkeys == 0)
    RegDeleteKeyW(HKEY_CLASSES_ROOT, majorPath.c_str());
}

// Removes `value` from the kind when it names `clsid` (and, for the source, its signatures).
HRESULT RemoveNamed(REFGUID major, REFGUID subtype, LPCWSTR value, REFCLSID clsid, bool withSignatures) {
  Key kind;
  LONG r = RegOpenKeyExW(HKEY_CLASSES_ROOT, KindKeyPath(major, subtype).c_str(), 0, KEY_ALL_ACCESS, kind.out());
  if (r == ERROR_FILE_NOT_FOUND) return S_OK;
  if (r != ERROR_SUCCESS) return FromWin32(r);
  GUID named{};
  r = ReadGuid(kind.get(), value, &named);
  if (r == ERROR_FILE_NOT_FOUND || (r == ERROR_SUCCESS && named != clsid)) return S_OK;  // someone else's
  r = RegDeleteValueW(kind.get(), value);
  if (r == ERROR_SUCCESS && withSignatures) r = RemoveSignatures(kind.get());
  if (r != ERROR_SUCCESS) return FromWin32(r);
  RemoveKindIfEmpty(major, subtype);
  return S_OK;
}

// Source and Decoder are optional; when a value is absent, the field keeps its GUID_NULL default.
// Signatures are read from "0" up to the first missing number. Each must parse, and is stored as
// the text read, not in parsed form.
LONG ReadKind(HKEY kind, RegisteredContent* content) {
  LONG r = ReadGuid(kind, kSourceValue, &content->source);
  if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) return r;
  r = ReadGuid(kind, kDecoderValue, &content->decoder);
  if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) return r;
  for (int n = 0;; n++) {
    if (n == kMaxSignatures) return ERROR_BADDB;
    std::u16string text;
    r = ReadString(kind, cehost::FromUtf8(std::to_string(n)).c_str(), &text);
    if (r == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (r != ERROR_SUCCESS) return r;
    ContentSignature parsed;
    if (!ParseContentSignature(text, &parsed)) return ERROR_BADDB;
    content->signatures.push_back(std::move(text));
  }
}

}  // namespace

// The bounds test compares offset with size before subtracting, so size − offset cannot wrap. For
// the 16-byte head in the tests, a group at offset 14 with 4 bytes fails because 4 > 16 − 14. The
// value was masked at parse time, so masking the head byte is enough. A signature with no groups
// never matches.
bool ContentSignature::Matches(const uint8_t* head, size_t size) const {
  for (const Group& g : groups) {
    if (g.offset > size || g.value.size() > size - g.offset) return false;
    for (size_t i = 0; i < g.value.size(); ++i)
      if ((head[g.offset + i] & g.mask[i]) != g.value[i]) return false;
  }
  return !groups.empty();
}

// The furthest end of any group: for "0,4,,…,8,4,,…" that is max(0 + 4, 8 + 4) = 12. Offset ≤ 2^48
// and count ≤ 64, so the sum cannot overflow.
uint64_t ContentSignature::BytesNeeded() const {
  uint64_t end = 0;
  for (const Group& g : groups) end = std::max<uint64_t>(end, g.offset + g.value.size());
  return end;
}

// Groups are read four fields at a time; each of the first three fields must be followed by a
// comma. Empty text starts with `more` false, yields no group, and is refused. *signature is
// written only on success.
bool ParseContentSignature(std::u16string_view text, ContentSignature* signature) {
  ContentSignature parsed;
  bool more = !text.empty();
  while (more) {
    ContentSignature::Group g;
    uint64_t count = 0;
    bool a = false, b = false, c = false;
    // Offsets up to 2^48: a file's first bytes, not anything that could overflow.
    if (!ParseDecimal(NextField(&text, &a), uint64_t{1} << 48, &g.offset) || !a) return false;
    // The count bounds both hex fields, so it must be parsed before either one.
    if (!ParseDecimal(NextField(&text, &b), kMaxSignatureBytes, &count) || count == 0 || !b) return false;
    const std::u16string_view mask = NextField(&text, &c);
    // "0,4,52494646" fails here: its third field is followed by no comma, so the group has only
    // three fields.
    if (!c) return false;
    // Example: "4,2,ff00,24FF" gives value {0x24, 0xFF}; the loop below masks it to {0x24, 0x00}.
    if (!ParseHex(NextField(&text, &more), size_t(count), &g.value)) return false;
    if (mask.empty())
      g.mask.assign(size_t(count), 0xFF);
    else if (!ParseHex(mask, size_t(count), &g.mask))
      return false;
    // A value bit outside the mask could never match.
    for (size_t i = 0; i < g.value.size(); ++i) g.value[i] &= g.mask[i];
    parsed.groups.push_back(std::move(g));
  }
  if (parsed.groups.empty()) return false;
  *signature = std::move(parsed);
  return true;
}

// Every signature is parsed before the registry is touched, so a refused call writes nothing. Old
// signature values are deleted before the new ones are written, so registering one signature after
// two leaves no stale "1".
HRESULT WriteSourceRegistration(REFGUID major, REFGUID subtype, REFCLSID source,
                                const std::vector<std::u16string>& signatures) {
  if (signatures.empty() || signatures.size() > size_t(kMaxSignatures)) return E_INVALIDARG;
  for (const std::u16string& text : signatures) {
    ContentSignature parsed;
    if (!ParseContentSignature(text, &parsed)) return E_INVALIDARG;
  }
  Key kind;
  LONG r = OpenKind(major, subtype, &kind);
  if (r == ERROR_SUCCESS) r = RemoveSignatures(kind.get());
  if (r == ERROR_SUCCESS) r = SetString(kind.get(), kSourceValue, GuidText(source));
  for (size_t n = 0; r == ERROR_SUCCESS && n < signatures.size(); n++)
    r = SetString(kind.get(), cehost::FromUtf8(std::to_string(n)).c_str(), signatures[n]);
  return FromWin32(r);
}

HRESULT RemoveSourceRegistration(REFGUID major, REFGUID subtype, REFCLSID source) {
  return RemoveNamed(major, subtype, kSourceValue, source, true);
}

// Sets only the Decoder value; the kind's Source and signatures are left as they are.
HRESULT WriteDecoderRegistration(REFGUID major, REFGUID subtype, REFCLSID decoder) {
  Key kind;
  LONG r = OpenKind(major, subtype, &kind);
  if (r == ERROR_SUCCESS) r = SetString(kind.get(), kDecoderValue, GuidText(decoder));
  return FromWin32(r);
}

HRESULT RemoveDecoderRegistration(REFGUID major, REFGUID subtype, REFCLSID decoder) {
  return RemoveNamed(major, subtype, kDecoderValue, decoder, false);
}

// Walks Media Type\{major}\{subtype} in sorted key order. A key name that is not a GUID, or a kind
// that fails ReadKind with ERROR_BADDB, stops the walk and is reported by its path relative to
// Media Type. *kinds keeps the entries read before it.
HRESULT ReadContentRegistrations(std::vector<RegisteredContent>* kinds, std::u16string* badEntry) {
  if (!kinds) return E_POINTER;
  kinds->clear();
  Key root;
  LONG r = RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Media Type", 0, KEY_READ, root.out());
  if (r == ERROR_FILE_NOT_FOUND) return S_OK;
  if (r != ERROR_SUCCESS) return FromWin32(r);
  auto bad = [badEntry](const std::u16string& what) {
    if (badEntry) *badEntry = what;
    return HRESULT_FROM_WIN32(ERROR_BADDB);
  };
  std::vector<std::u16string> majors;
  // An overlong subkey name directly under the root is reported as "Media Type".
  if ((r = SubkeyNames(root.get(), &majors)) != ERROR_SUCCESS) return r == ERROR_BADDB ? bad(u"Media Type") : FromWin32(r);
  for (const std::u16string& majorText : majors) {
    Key majorKey;
    std::vector<std::u16string> subtypes;
    GUID major{};
    if (FAILED(CLSIDFromString(majorText.c_str(), &major))) return bad(majorText);
    if ((r = RegOpenKeyExW(root.get(), majorText.c_str(), 0, KEY_READ, majorKey.out())) != ERROR_SUCCESS ||
        (r = SubkeyNames(majorKey.get(), &subtypes)) != ERROR_SUCCESS)
      return r == ERROR_BADDB ? bad(majorText) : FromWin32(r);
    for (const std::u16string& subtypeText : subtypes) {
      RegisteredContent content;
      content.major = major;
      Key kind;
      if (FAILED(CLSIDFromString(subtypeText.c_str(), &content.subtype))) return bad(majorText + u"\\" + subtypeText);
      if ((r = RegOpenKeyExW(majorKey.get(), subtypeText.c_str(), 0, KEY_READ, kind.out())) != ERROR_SUCCESS)
        return FromWin32(r);
      if ((r = ReadKind(kind.get(), &content)) != ERROR_SUCCESS)
        return r == ERROR_BADDB ? bad(majorText + u"\\" + subtypeText) : FromWin32(r);
      // A kind key with neither a Source nor a Decoder value, such as one holding only other
      // values, is skipped.
      if (content.source != GUID_NULL || content.decoder != GUID_NULL) kinds->push_back(std::move(content));
    }
  }
  return S_OK;
}

}  // namespace cehost::dshow
