// The content-signature parser on arbitrary text (UTF-16, two bytes a character), and the
// parsed signature matched against the same bytes: it must answer, never read outside them.
#include <cstdint>
#include <string>

#include "filter_registration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text(size / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = char16_t(data[2 * i] | data[2 * i + 1] << 8);
  cehost::dshow::ContentSignature signature;
  if (cehost::dshow::ParseContentSignature(text, &signature)) {
    if (signature.groups.empty()) __builtin_trap();
    for (const auto& g : signature.groups)
      if (g.value.empty() || g.value.size() > 64 || g.mask.size() != g.value.size()) __builtin_trap();
    const bool matches = signature.Matches(data, size);
    if (matches && signature.BytesNeeded() > size) __builtin_trap();
  }
  return 0;
}
