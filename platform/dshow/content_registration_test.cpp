// Content registrations: the signature text, matching a file's first bytes, and the registry
// entries written, read back and removed only by the class they name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter_registration.h"
#include "test_registry.h"
#include "uuids.h"
#include "winreg.h"

namespace {

using cehost::dshow::ContentSignature;
using cehost::dshow::ParseContentSignature;
using cehost::dshow::RegisteredContent;

// A 16-byte file head: "RIFF", four size bytes, "WAVE" and "fmt ". A group that ends past byte 16
// cannot match.
const uint8_t kWav[] = {'R', 'I', 'F', 'F', 0x24, 0x08, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};

TEST(ContentSignature, ParsesAndMatches) {
  struct Case {
    const char16_t* text;
    bool parses;
    bool matchesWav;
    uint64_t needed;
  };
  // Refused cases: a count of 0; a "-" or "0x" prefix, which ParseDecimal refuses; a trailing
  // comma, which leaves an empty offset field for a further group; and a 20-digit offset above the
  // 2^48 limit.
  const Case cases[] = {
      {u"0,4,,52494646,8,4,,57415645", true, true, 12},
      {u"0,4,,52494646,8,4,,41564920", true, false, 12},  // "AVI "
      {u"4,2,FF00,2400", true, true, 6},                  // masked: the second byte does not count
      {u"4,2,ff00,24FF", true, true, 6},                  // value bits outside the mask are dropped
      {u"14,4,,74202020", true, false, 18},               // past the 16 bytes there are
      {u"0,1,,52,0,1,,53", true, false, 1},               // every group must match
      {u"", false, false, 0},
      {u"0,4,,5249464", false, false, 0},      // odd hex
      {u"0,4,FFFF,52494646", false, false, 0}, // mask of the wrong length
      {u"0,0,,", false, false, 0},
      {u"0,65,,00", false, false, 0},          // more than 64 bytes
      {u"-1,4,,52494646", false, false, 0},
      {u"0x0,4,,52494646", false, false, 0},
      {u"0,4,,5249464G", false, false, 0},
      {u"0,4,,52494646,", false, false, 0},
      {u"0,4,52494646", false, false, 0},      // a field missing
      {u"99999999999999999999,1,,00", false, false, 0},
  };
  for (const Case& c : cases) {
    // Narrowing each char16_t to char is enough here, because every case's text is ASCII.
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    ContentSignature s;
    EXPECT_EQ(ParseContentSignature(c.text, &s), c.parses);
    if (!c.parses) continue;
    EXPECT_EQ(s.Matches(kWav, sizeof(kWav)), c.matchesWav);
    EXPECT_EQ(s.BytesNeeded(), c.needed);
    // Three bytes fit no passing case: each either needs bytes past index 2 or has a group that
    // fails on the first byte.
    EXPECT_FALSE(s.Matches(kWav, 3)) << "a file shorter than the signature never matches";
  }
}

// Every registration step is checked through ReadContentRegistrations, and the final removal also
// through the raw registry.
TEST(ContentRegistration, WrittenReadBackAndRemovedByTheClassItNames) {
  cehost::test::ScopedTestRegistry registry;
  // The three CLSIDs differ only in their last byte; `other` is never registered and is used only
  // for removals that must change nothing.
  const CLSID source = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
  const CLSID other = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};
  const CLSID decoder = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 10}};
  using cehost::dshow::ReadContentRegistrations;

  EXPECT_EQ(cehost::dshow::WriteSourceRegistration(MEDIATYPE_Stream, MEDIASUBTYPE_WAVE, source, {u"0,4,,5249464"}),
            E_INVALIDARG);
  EXPECT_EQ(cehost::dshow::WriteSourceRegistration(MEDIATYPE_Stream, MEDIASUBTYPE_WAVE, source, {}), E_INVALIDARG);
  std::vector<RegisteredContent> kinds;
  ASSERT_EQ(ReadContentRegistrations(&kinds), S_OK);
  EXPECT_TRUE(kinds.empty()) << "a refused registration writes nothing";

  const std::vector<std::u16string> two = {u"0,4,,52494646", u"0,4,,52463634"};
  ASSERT_EQ(cehost::dshow::WriteSourceRegistration(MEDIATYPE_Stream, MEDIASUBTYPE_WAVE, source, two), S_OK);
  // Registering again with fewer signatures replaces them all.
  ASSERT_EQ(cehost::dshow::WriteSourceRegistration(MEDIATYPE_Stream, MEDIASUBTYPE_WAVE, source, {two[1]}), S_OK);
  ASSERT_EQ(cehost::dshow::WriteDecoderRegistration(MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3, decoder), S_OK);
  ASSERT_EQ(ReadContentRegistrations(&kinds), S_OK);
  ASSERT_EQ(kinds.size(), 2u);
  // Kinds come back in key order; picking them by source keeps the test independent of that order.
  const RegisteredContent& wav = kinds[0].source == source ? kinds[0] : kinds[1];
  const RegisteredContent& ac3 = kinds[0].source == source ? kinds[1] : kinds[0];
  EXPECT_EQ(wav.major, MEDIATYPE_Stream);
  EXPECT_EQ(wav.subtype, MEDIASUBTYPE_WAVE);
  EXPECT_EQ(wav.signatures, std::vector<std::u16string>{two[1]});
  // The source's kind has no Decoder value, so the field keeps its GUID_NULL default; the same
  // holds for the decoder kind's source below.
  EXPECT_EQ(wav.decoder, GUID_NULL);
  EXPECT_EQ(ac3.decoder, decoder);
  EXPECT_EQ(ac3.source, GUID_NULL);
  EXPECT_TRUE(ac3.signatures.empty());

  // Another class's removal leaves the entries; the named class's removes them and the keys.
  EXPECT_EQ(cehost::dshow::RemoveSourceRegistration(MEDIATYPE_Stream, MEDIASUBTYPE_WAVE, other), S_OK);
  // Both calls return S_OK, but the check that follows shows nothing was removed.
  EXPECT_EQ(cehost::dshow::RemoveDecoderRegistration(MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3, other), S_OK);
  ASSERT_EQ(ReadContentRegistrations(&kinds), S_OK);
  EXPECT_EQ(kinds.size(), 2u);
  EXPECT_EQ(cehost::dshow::RemoveSourceRegistration(MEDIATYPE_Stream, MEDIASUBTYPE_WAVE, source), S_OK);
  EXPECT_EQ(cehost::dshow::RemoveDecoderRegistration(MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3, decoder), S_OK);
  ASSERT_EQ(ReadContentRegistrations(&kinds), S_OK);
  EXPECT_TRUE(kinds.empty());
  // With both kinds gone, RemoveKindIfEmpty also deletes the major type's key that the WAVE kind
  // lived under.
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Media Type\\{E436EB83-524F-11CE-9F53-0020AF0BA770}", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);

  // A damaged entry is reported with its key, not guessed at.
  ASSERT_EQ(cehost::dshow::WriteSourceRegistration(MEDIATYPE_Stream, MEDIASUBTYPE_WAVE, source, two), S_OK);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT,
                          u"Media Type\\{E436EB83-524F-11CE-9F53-0020AF0BA770}\\{E436EB8B-524F-11CE-9F53-0020AF0BA770}",
                          0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  const char16_t bad[] = u"0,4,,zz";
  // sizeof(bad) includes the terminating NUL. Signature "1" is overwritten with text that
  // ReadString accepts but ParseContentSignature refuses.
  ASSERT_EQ(RegSetValueExW(key, u"1", 0, REG_SZ, reinterpret_cast<const BYTE*>(bad), sizeof(bad)), ERROR_SUCCESS);
  RegCloseKey(key);
  std::u16string where;
  // ReadKind turns the unparsable signature into ERROR_BADDB. *where names the kind's
  // major\subtype path, relative to Media Type.
  EXPECT_EQ(ReadContentRegistrations(&kinds, &where), HRESULT_FROM_WIN32(ERROR_BADDB));
  EXPECT_EQ(where, u"{E436EB83-524F-11CE-9F53-0020AF0BA770}\\{E436EB8B-524F-11CE-9F53-0020AF0BA770}");
}

}  // namespace
