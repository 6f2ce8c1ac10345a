/*
 * Finds a source filter for a file by matching its first bytes against content signatures from the
 * registry, and connects a chain of filters, putting a registered decoder between neighbours that
 * share no type. AddSourceForFile reads the registrations and sniffs the file's start. It then
 * tries each matching source's IFileSourceFilter::Load, keeps the first that succeeds and removes
 * the others from the graph. Render walks the chain pair by pair through Connect. Connect tries
 * ConnectDirect first, then the decoders DecodersFor ranks for each type the upstream pin offers.
 * Each reported failure goes through Fail, which stores the one-line reason Error() returns, and
 * the public calls clear it on success.
 */
#include "graph_builder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "cehost/debug_capture.h"
#include "cehost/text.h"
#include "com_ref.h"
#include "filter_registration.h"
#include "mtype.h"
#include "objbase.h"
#include "setup.h"

namespace cehost {
namespace {

using dshow::ContentSignature;
using dshow::RegisteredContent;
using dshow::RegisteredFilter;

// Eight uppercase hex digits with a 0x prefix; for example, E_FAIL gives "0x80004005".
std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// The registered name of a class, or its CLSID's text.
std::string ClassName(REFCLSID clsid) {
  RegisteredFilter filter;
  // Falls back to the GUID's text when the registration cannot be read or carries no name.
  if (SUCCEEDED(dshow::ReadFilterRegistration(clsid, &filter)) && !filter.name.empty()) return ToUtf8(filter.name);
  WCHAR text[40];
  // Forty wide characters hold the 38-character braced GUID plus its terminator.
  StringFromGUID2(clsid, text, 40);
  return ToUtf8(text);
}

// The name a filter has in the graph.
std::string FilterName(IBaseFilter* filter) {
  FILTER_INFO info{};
  if (FAILED(filter->QueryFilterInfo(&info))) return "a filter";
  // QueryFilterInfo adds a reference to the graph it reports, so it is released here to keep the
  // count balanced.
  if (info.pGraph) info.pGraph->Release();
  return ToUtf8(info.achName);
}

// The debug lines written while a filter loaded a file, as one line: without their line
// ends, joined with "; ".
std::string OneLine(const std::vector<std::string>& messages) {
  std::string line;
  // Taken by value so each message can be trimmed and edited without touching the caller's vector;
  // {"bad header\r\n", "\n", "x"} gives "bad header; x".
  for (std::string m : messages) {
    while (!m.empty() && (m.back() == '\n' || m.back() == '\r')) m.pop_back();
    std::replace(m.begin(), m.end(), '\n', ' ');
    std::replace(m.begin(), m.end(), '\r', ' ');
    // A message made only of line ends is empty by now and is dropped, so no empty "; " part
    // appears.
    if (m.empty()) continue;
    if (!line.empty()) line += "; ";
    line += m;
  }
  return line;
}

// The first unconnected pin of a filter in a direction (with a reference), or none.
Ref<IPin> FreePin(IBaseFilter* filter, PIN_DIRECTION wanted) {
  Ref<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.out()))) return {};
  Ref<IPin> pin;
  ULONG fetched = 0;
  // Stops at the end of the enumeration or on any other result from Next.
  while (pins->Next(1, pin.out(), &fetched) == S_OK && fetched == 1) {
    PIN_DIRECTION dir;
    if (FAILED(pin->QueryDirection(&dir)) || dir != wanted) continue;
    Ref<IPin> peer;
    if (pin->ConnectedTo(peer.out()) == S_OK) continue;
    return pin;
  }
  return {};
}

// The media types a pin offers, in its order.
std::vector<CMediaType> OfferedTypes(IPin* pin) {
  std::vector<CMediaType> types;
  Ref<IEnumMediaTypes> e;
  if (FAILED(pin->EnumMediaTypes(e.out()))) return types;
  AM_MEDIA_TYPE* mt = nullptr;
  ULONG fetched = 0;
  while (e->Next(1, &mt, &fetched) == S_OK && fetched == 1) {
    // CMediaType copies the type, so the enumerator's allocation can be freed right after.
    types.emplace_back(*mt);
    DeleteMediaType(mt);
  }
  return types;
}

// GUID_NULL in a registration acts as a wildcard that covers any wanted GUID.
bool Covers(const GUID& registered, const GUID& wanted) { return registered == GUID_NULL || registered == wanted; }

// The decoders to try for a media type: the one the registry names for it, then the mapper's
// filters that take it on an input pin, have an output pin and a merit above
// MERIT_DO_NOT_USE, highest first.
std::vector<CLSID> DecodersFor(const CMediaType& type, const std::vector<RegisteredContent>& kinds,
                               const std::vector<RegisteredFilter>& filters) {
  std::vector<CLSID> found;
  // Registry-named decoders come first, in registration order, ahead of every merit-ranked filter.
  for (const RegisteredContent& k : kinds)
    if (k.decoder != GUID_NULL && k.major == type.majortype && k.subtype == type.subtype) found.push_back(k.decoder);
  std::vector<const RegisteredFilter*> byMerit;
  for (const RegisteredFilter& f : filters) {
    if (f.merit <= MERIT_DO_NOT_USE) continue;
    bool takes = false, gives = false;
    for (const dshow::RegisteredPin& pin : f.pins) {
      if (pin.output) {
        gives = true;
        continue;
      }
      // A pin takes the type only when both major type and subtype are covered and the pin is not
      // a full wildcard, so a filter that accepts anything is not chosen.
      for (const dshow::RegisteredPinType& t : pin.types)
        takes = takes || (Covers(t.majorType, type.majortype) && Covers(t.subType, type.subtype) &&
                          !(t.majorType == GUID_NULL && t.subType == GUID_NULL));
    }
    if (takes && gives) byMerit.push_back(&f);
  }
  // The sort is stable, so filters with equal merit keep their registration order.
  std::stable_sort(byMerit.begin(), byMerit.end(),
                   [](const RegisteredFilter* a, const RegisteredFilter* b) { return a->merit > b->merit; });
  for (const RegisteredFilter* f : byMerit)
    if (std::find(found.begin(), found.end(), f->clsid) == found.end()) found.push_back(f->clsid);
  return found;
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

HRESULT GraphBuilder::Fail(HRESULT hr, std::string why) {
  error_ = std::move(why);
  return hr;
}

HRESULT GraphBuilder::AddSourceForFile(const std::u16string& path, IBaseFilter** source) {
  if (!source) return E_POINTER;
  *source = nullptr;
  // Cleared first, so a success leaves Error() empty and a failure leaves only this call's reason.
  error_.clear();
  const std::string file = ToUtf8(path);
  std::error_code ec;
  // The error_code keeps a failed check from throwing; in that case the open below reports the
  // problem instead.
  if (std::filesystem::is_directory(file, ec)) return Fail(HRESULT_FROM_WIN32(ERROR_DIRECTORY), "is a directory");
  std::unique_ptr<FILE, FileCloser> in(_wfopen(path.c_str(), u"rb"));
  // _wfopen leaves the reason in errno and in the thread's last error.
  if (!in) return Fail(HRESULT_FROM_WIN32(GetLastError()), std::string("cannot open it: ") + std::strerror(errno));

  std::vector<RegisteredContent> kinds;
  std::u16string bad;
  // When a single entry fails to parse, bad names that content, which gives a more precise
  // message.
  HRESULT hr = dshow::ReadContentRegistrations(&kinds, &bad);
  if (FAILED(hr))
    return Fail(hr, bad.empty() ? "cannot read the registry (" + Hex(hr) + ")"
                                : "the registration of the content " + ToUtf8(bad) + " is damaged");
  uint64_t needed = 0;
  std::vector<std::pair<CLSID, ContentSignature>> signatures;
  for (const RegisteredContent& k : kinds) {
    // Content registered without a source CLSID takes no part in finding a source.
    if (k.source == GUID_NULL) continue;
    for (const std::u16string& text : k.signatures) {
      ContentSignature s;
      // A signature that does not parse is skipped instead of failing the whole search.
      if (!dshow::ParseContentSignature(text, &s)) continue;  // read back parsed once already
      needed = std::max(needed, s.BytesNeeded());
      signatures.emplace_back(k.source, std::move(s));
    }
  }
  // The buffer covers the longest signature, capped at kMaxSniffBytes; signatures needing 12 and
  // 200000 bytes give a 65536-byte buffer.
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(needed, kMaxSniffBytes)));
  const size_t got = std::fread(head.data(), 1, head.size(), in.get());
  // A zero-byte read alone does not prove the file is empty (needed may be 0), so fgetc confirms
  // the end of file.
  if (got == 0 && std::fgetc(in.get()) == EOF) return Fail(VFW_E_INVALID_FILE_FORMAT, "the file is empty");
  // The file is closed before any filter opens it to load.
  in.reset();

  std::vector<CLSID> candidates;
  // Candidates keep registration order, and a source with several matching signatures appears
  // once.
  for (const auto& [clsid, signature] : signatures)
    if (signature.Matches(head.data(), got) && std::find(candidates.begin(), candidates.end(), clsid) == candidates.end())
      candidates.push_back(clsid);
  if (candidates.empty()) return Fail(VFW_E_UNKNOWN_FILE_TYPE, "no registered source reads this kind of file");

  for (const CLSID& clsid : candidates) {
    const std::string name = ClassName(clsid);
    Ref<IBaseFilter> filter;
    hr = graph_->AddFilterByClsid(clsid, FromUtf8(name).c_str(), filter.out());
    if (FAILED(hr)) {
      // The reason is recorded but the loop goes on; if no candidate succeeds, Error() holds the
      // last one.
      Fail(hr, "cannot create the " + name + " (" + Hex(hr) + ")");
      continue;
    }
    Ref<IFileSourceFilter> loader;
    hr = filter->QueryInterface(IID_IFileSourceFilter, loader.void_out());
    if (SUCCEEDED(hr)) {
      // The filter says why it refuses a file on the debug output: catch what it says.
      DebugCapture capture;
      hr = loader->Load(path.c_str(), nullptr);
      if (FAILED(hr)) {
        const std::string words = OneLine(capture.Messages());
        Fail(hr, "the " + name + " cannot play it: " + (words.empty() ? "it refused it (" + Hex(hr) + ")" : words));
      }
    } else {
      Fail(hr, "the " + name + " does not load files (no IFileSourceFilter)");
    }
    if (SUCCEEDED(hr)) {
      // Drops the reasons left by earlier candidates that failed.
      error_.clear();
      *source = filter.detach();
      return S_OK;
    }
    // A source that was added but could not load the file is taken out again, so failures leave
    // nothing behind.
    graph_->RemoveFilter(filter.get());
  }
  // The last candidate's result, matching the last reason stored.
  return hr;
}

HRESULT GraphBuilder::Render(IBaseFilter* from, std::span<IBaseFilter* const> through, IBaseFilter* to) {
  if (!from || !to) return E_POINTER;
  error_.clear();
  // Pairs are connected in chain order and the first failure stops the walk; links already made
  // stay connected.
  std::vector<IBaseFilter*> chain{from};
  chain.insert(chain.end(), through.begin(), through.end());
  chain.push_back(to);
  for (size_t i = 0; i + 1 < chain.size(); ++i) {
    // A null entry in through returns E_POINTER with no reason in Error(), after any earlier links
    // were made.
    if (!chain[i] || !chain[i + 1]) return E_POINTER;
    const HRESULT hr = Connect(chain[i], chain[i + 1]);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT GraphBuilder::Connect(IBaseFilter* from, IBaseFilter* to) {
  // Built before any attempt, so every failure message names both filters.
  const std::string link = FilterName(from) + " to " + FilterName(to);
  Ref<IPin> out = FreePin(from, PINDIR_OUTPUT);
  Ref<IPin> in = FreePin(to, PINDIR_INPUT);
  if (!out || !in) return Fail(VFW_E_NOT_FOUND, "cannot connect " + link + ": no free pin");
  // A null media type lets the two pins negotiate a type between themselves.
  HRESULT hr = graph_->ConnectDirect(out.get(), in.get(), nullptr);
  if (SUCCEEDED(hr)) return hr;
  // Kept so the final message reports the direct failure's code rather than a decoder's.
  const HRESULT direct = hr;

  std::vector<RegisteredContent> kinds;
  std::vector<RegisteredFilter> filters;
  // A registry that cannot be read leaves only the direct connection, which failed.
  if (FAILED(dshow::ReadContentRegistrations(&kinds)) || FAILED(dshow::ReadFilterRegistrations(&filters)))
    return Fail(direct, "cannot connect " + link + " (" + Hex(direct) + ")");
  // Shared across all offered types, so a decoder that failed for one type is not tried again for
  // another.
  std::vector<CLSID> tried;
  for (const CMediaType& type : OfferedTypes(out.get())) {
    for (const CLSID& clsid : DecodersFor(type, kinds, filters)) {
      if (std::find(tried.begin(), tried.end(), clsid) != tried.end()) continue;
      tried.push_back(clsid);
      Ref<IBaseFilter> decoder;
      // A decoder that cannot be created is skipped without a message.
      if (FAILED(graph_->AddFilterByClsid(clsid, FromUtf8(ClassName(clsid)).c_str(), decoder.out()))) continue;
      Ref<IPin> decoderIn = FreePin(decoder.get(), PINDIR_INPUT);
      Ref<IPin> decoderOut = FreePin(decoder.get(), PINDIR_OUTPUT);
      // The upstream pin is joined to the decoder with exactly the offered type being tried.
      if (decoderIn && decoderOut && SUCCEEDED(graph_->ConnectDirect(out.get(), decoderIn.get(), &type))) {
        // The decoder's output pin may only know its type once its input is connected.
        if (SUCCEEDED(graph_->ConnectDirect(decoderOut.get(), in.get(), nullptr))) return S_OK;
      }
      // Reached when the decoder lacks a free pin or either connection fails.
      graph_->RemoveFilter(decoder.get());  // disconnects it
    }
  }
  return Fail(VFW_E_CANNOT_CONNECT, "cannot connect " + link + ": no type in common and no registered decoder between them (" +
                                        Hex(direct) + ")");
}

}  // namespace cehost
