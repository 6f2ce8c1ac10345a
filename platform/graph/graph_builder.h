// GraphBuilder: builds a playback graph from a file's content, the way a player's render-file
// call does. Commands say what to do (play this file into that sink, through these filters);
// they never say which filter reads which format.
//
//   cehost::Ref<cehost::FilterGraph> graph;
//   cehost::FilterGraph::Create(graph.out());
//   cehost::GraphBuilder builder(graph.get());
//   cehost::Ref<IBaseFilter> source;
//   if (FAILED(builder.AddSourceForFile(u"song.m4a", source.out())))
//     return Fail(builder.Error());                     // "the file is empty", the filter's own words...
//   cehost::Ref<IBaseFilter> tempo;                      // processing filters, made by the command
//   graph->AddFilterByClsid(CLSID_TempoShifter, u"Tempo", tempo.out());
//   IBaseFilter* through[] = {tempo.get()};
//   if (FAILED(builder.Render(source.get(), through, sink)))   // source -> [decoder] -> tempo -> sink
//     return Fail(builder.Error());
//
// Finding the source. The builder reads the file's first bytes and looks for them among the
// content signatures in the registry (filter_registration.h: HKEY_CLASSES_ROOT\Media Type, in
// the render-file convention). Every source whose signature matches is tried, in key order:
// created by CLSID, added to the graph and handed the path through IFileSourceFilter::Load.
// The first that loads the file is kept. When none does, Error() gives the last refusal in
// the filter's own words: its debug output while Load ran (or the failure code), under the
// filter's registered name. A file with no matching signature is refused before any filter
// is made, as are a missing file, a directory and an empty file.
//
// Finding a decoder. Render connects each pair of neighbours directly when they agree on a
// type. When they do not, it tries decoders for each type the upstream pin offers: first the
// decoder the registry names for that media type ("Decoder" beside the source signatures,
// for decoders registered with MERIT_DO_NOT_USE), then every filter in the mapper whose
// input pin lists the type and that has an output pin, with a merit above MERIT_DO_NOT_USE,
// highest merit first. A decoder joins the graph only when both its sides connect.
//
// How a new format plugs in, without a line in any command:
//   - a host source (in the HostFilters library): its factory template, and in that
//     library's DllRegisterServer a WriteSourceRegistration(major, subtype, CLSID, {signature});
//   - a deliverable source or decoder whose registration data is fixed by the device: a row
//     in mediahost's content table (tools/mediahost/content_registrations.cpp), which
//     `mediahost register` writes after the deliverable's own DllRegisterServer;
//   - a decoder with a merit above MERIT_DO_NOT_USE: nothing; its pin types are enough.
//
// Threads: the application's thread, like the graph it builds; the graph must be stopped.
#pragma once

#include <span>
#include <string>

#include "filter_graph.h"

namespace cehost {

class CEHOST_EXPORT GraphBuilder {
 public:
  // Longest start of a file read to match signatures (they may look no further).
  static constexpr size_t kMaxSniffBytes = 64 * 1024;

  // `graph` is borrowed for the builder's life.
  explicit GraphBuilder(FilterGraph* graph) : graph_(graph) {}

  // Adds the source that loads the file (UTF-16 path). *source receives a reference. On
  // failure nothing is left in the graph and Error() says why in one line (without the path).
  // Codes: HRESULT_FROM_WIN32 of the open failure, VFW_E_INVALID_FILE_FORMAT (empty),
  // VFW_E_UNKNOWN_FILE_TYPE (no signature matches), or the last source's Load result.
  HRESULT AddSourceForFile(const std::u16string& path, IBaseFilter** source);

  // Connects `from` -> through[0] -> ... -> `to` (all in the graph), each link directly or
  // through a decoder from the registry; see above. Error() names the link that failed.
  HRESULT Render(IBaseFilter* from, std::span<IBaseFilter* const> through, IBaseFilter* to);

  // Why the last call failed; empty after a success.
  const std::string& Error() const { return error_; }

 private:
  HRESULT Connect(IBaseFilter* from, IBaseFilter* to);
  HRESULT Fail(HRESULT hr, std::string why);

  FilterGraph* graph_;  // borrowed
  std::string error_;
};

}  // namespace cehost
