/*
 * LibraryDirectory finds lib/ from the running program's path, two levels up. BuildLibraryNames
 * puts the deliverables first, then the host libraries. ResolveLibrary turns a command-line
 * argument into a path, using LibraryDirectory for bare names.
 */
#include "deliverables.h"

#include "cehost/text.h"
#include "windows.h"

namespace mediahost {

std::filesystem::path LibraryDirectory() {
  WCHAR path[4096];
  const DWORD n = GetModuleFileNameW(nullptr, path, 4096);
  // If GetModuleFileNameW fails it returns 0, and "mediahost" stands in. That path has no parents,
  // so the result becomes the relative "lib".
  const std::filesystem::path program = n ? cehost::ToUtf8(std::u16string_view(path, n)) : "mediahost";
  return (program.parent_path().parent_path() / "lib").lexically_normal();
}

std::vector<std::string> BuildLibraryNames() {
  std::vector<std::string> names = DeliverableNames();
  names.insert(names.end(), HostLibraryNames().begin(), HostLibraryNames().end());
  return names;
}

std::filesystem::path ResolveLibrary(const std::string& argument) {
  const bool isPath = argument.find('/') != std::string::npos ||
                      (argument.size() > 3 && argument.compare(argument.size() - 3, 3, ".so") == 0);
  return isPath ? std::filesystem::path(argument) : LibraryDirectory() / (argument + ".so");
}

}  // namespace mediahost
