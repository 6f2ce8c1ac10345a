/*
 * Loads COM server libraries and calls their registration or unregistration export, keeping the
 * library's content-table rows in step with that call. CallServerEntry builds a path list from the
 * arguments, or from the build's library names when there are none. It hands each path to CallOne,
 * which loads the library, looks up the export, orders the content-row change around the call and
 * returns an empty string or one failure reason. EnsureBuildRegistered reads the filter registry
 * once and registers only the libraries whose filters or content rows are missing.
 */
#include "server_entry.h"

#include <cstdio>
#include <filesystem>

#include "cehost/module.h"
#include "cehost/text.h"
#include "content_registrations.h"
#include "deliverables.h"
#include "filter_registration.h"
#include "windows.h"

namespace mediahost {
namespace {

typedef HRESULT (*ServerEntry)(void);

// Formats the code as eight uppercase hex digits, so E_FAIL prints as "0x80004005"; the ten
// characters and the terminator fit the 16-byte buffer.
std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

bool IsRegister(const char* entry) { return std::string(entry) == "DllRegisterServer"; }

// Empty on success, else the reason for the one failure line.
std::string CallOne(const std::filesystem::path& path, const char* entry, bool implicit, bool* skipped) {
  *skipped = false;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return "no such library";
  HMODULE module = LoadLibraryW(cehost::FromUtf8(path.string()).c_str());
  if (!module) return "cannot load it: " + cehost::LastLoaderError();
  std::string why;
  auto function = reinterpret_cast<ServerEntry>(GetProcAddress(module, entry));
  if (!function) {
    // When the list came from the build rather than the arguments, a library without the export is
    // reported as skipped rather than as a failure.
    if (implicit)
      *skipped = true;
    else
      why = std::string("not a COM server (no ") + entry + ")";
  } else {
    // The content rows name the library's classes: they go after its registration and
    // before its unregistration, so that none names a class the registry does not have.
    const std::string library = path.stem().string();
    // Unregistering removes the content rows before the export runs; registering starts from S_OK
    // so the export is always reached.
    HRESULT hr = IsRegister(entry) ? S_OK : ApplyContentRegistrations(library, false);
    if (SUCCEEDED(hr)) {
      hr = function();
      if (FAILED(hr)) why = std::string(entry) + " failed with " + Hex(hr);
    } else {
      why = "cannot remove its content registrations (" + Hex(hr) + ")";
    }
    // Rows are written only after a successful DllRegisterServer, so a failed registration leaves
    // no rows behind.
    if (why.empty() && IsRegister(entry)) {
      hr = ApplyContentRegistrations(library, true);
      if (FAILED(hr)) why = "cannot write its content registrations (" + Hex(hr) + ")";
    }
  }
  // Every path that loaded the library reaches this line, whether or not the call failed.
  FreeLibrary(module);
  return why;
}

}  // namespace

int CallServerEntry(const Command& command, const std::vector<std::string>& args, const char* entry,
                    const char* verb) {
  std::vector<std::filesystem::path> libraries;
  const bool implicit = args.empty();
  for (const std::string& arg : args) {
    if (!arg.empty() && arg[0] == '-') return UsageError(command, "unknown option '" + arg + "'");
    libraries.push_back(ResolveLibrary(arg));
  }
  if (implicit) {
    for (const std::string& name : BuildLibraryNames()) libraries.push_back(LibraryDirectory() / (name + ".so"));
    if (libraries.empty()) {
      std::printf("no deliverable libraries in this build\n");
      return 0;
    }
  }
  int exitCode = 0;
  for (const std::filesystem::path& path : libraries) {
    bool skipped = false;
    const std::string why = CallOne(path, entry, implicit, &skipped);
    if (!why.empty()) {
      std::fprintf(stderr, "mediahost %s: %s: %s\n", command.name, path.c_str(), why.c_str());
      // A failure does not stop the loop: the remaining libraries are still tried, and the exit
      // code stays failed.
      exitCode = kExitFailure;
    } else if (skipped) {
      std::printf("skipped %s (not a COM server)\n", path.c_str());
    } else {
      std::printf("%s %s\n", verb, path.c_str());
    }
  }
  return exitCode;
}

namespace {

// Whether the registry names a filter of the library at this path.
bool RegisteredHere(const std::vector<cehost::dshow::RegisteredFilter>& filters, const std::filesystem::path& path) {
  for (const cehost::dshow::RegisteredFilter& f : filters) {
    std::error_code ec;
    // The error_code overload returns false instead of throwing, for example when either path no
    // longer exists.
    if (!f.modulePath.empty() && std::filesystem::equivalent(cehost::ToUtf8(f.modulePath), path, ec)) return true;
  }
  return false;
}

}  // namespace

int EnsureBuildRegistered(const Command& command) {
  std::vector<cehost::dshow::RegisteredFilter> filters;
  // A registry that cannot be read is registered afresh (which says what is wrong with it).
  if (FAILED(cehost::dshow::ReadFilterRegistrations(&filters))) filters.clear();
  for (const std::string& name : BuildLibraryNames()) {
    const std::filesystem::path path = LibraryDirectory() / (name + ".so");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    // A library is passed over only when both its filters and its content rows are already
    // present.
    if (RegisteredHere(filters, path) && ContentRegistered(name)) continue;
    bool skipped = false;
    const std::string why = CallOne(path, "DllRegisterServer", true, &skipped);
    if (!why.empty()) {
      std::fprintf(stderr, "mediahost %s: %s: %s\n", command.name, path.c_str(), why.c_str());
      // Unlike CallServerEntry, this stops at the first failing library.
      return kExitFailure;
    }
    if (!skipped) std::printf("registered %s\n", path.c_str());
  }
  return 0;
}

}  // namespace mediahost
