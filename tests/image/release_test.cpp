// Signed releases through VerifyRelease. One table of damaged releases runs on three bases: the
// fixture signed once by rl4093-tool (fixtures/release, made by make_fixture.sh: Windows verifies
// with CNG exactly what Linux signed), the same fixture signed by the openssl command line, and a
// set made here by the signing routines. The signing side is checked against openssl on Linux.
#include "image/release.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sha256.h"
#include "platform/signature.h"
#include "shell/catalogue.h"
#include "tests/image/image_folder.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/portable.h"

namespace rl {
namespace {

namespace fs = std::filesystem;

// kModel is the only model the signed manifest lists. kSiblingModel is never listed, so a release
// that verifies must still be refused for it.
constexpr int kModel = 4093;
constexpr int kSiblingModel = 4092;
// MakeFreshSet writes this name and date into the manifest, and the Good case expects them back on
// every base, so the checked-in fixture's RELEASE must carry the same values.
constexpr char kReleaseName[] = "Fixture release";
constexpr char kReleaseDate[] = "2024-06-01";

std::string Read(const fs::path& path) { return test::ReadBytes(path); }
void Write(const fs::path& path, const std::string& bytes) { test::WriteBytes(path, bytes); }

// A release with its maker keys and the variants the cases use, laid out as fixtures/release.
struct ReleaseSet {
  fs::path root;
  // Images and the signed files sit under release; public keys and the revocation list sit under
  // keys; ready-made damaged files sit under variants. file() gives the path of one entry of
  // release as a string.
  fs::path release() const { return root / "release"; }
  fs::path keys() const { return root / "keys"; }
  fs::path variant(const char* name) const { return root / "variants" / name; }
  std::string file(std::string_view name) const { return (release() / std::string(name)).string(); }
};

// The same layout as make_fixture.sh makes, by the signing routines (less the openssl signature).
void MakeFreshSet(const fs::path& root) {
  // Each image is a short text, one per name in kImageOrder. Of the three keys, index 0 signs as
  // the maker, index 1 is revoked and index 2 is a stranger.
  const ReleaseSet set{root};
  for (std::string_view name : test::kImageOrder)
    Write(set.file(name), "fresh image " + std::string(name) + "\n");
  std::vector<EcKeyPair> keys;  // maker, revoked, stranger
  for (int i = 0; i < 3; ++i) {
    std::optional<EcKeyPair> key = EcdsaGenerateKey();
    ASSERT_TRUE(key);
    keys.push_back(*key);
  }
  std::string id, error;
  // WriteReleaseKey stores the pair under root/maker and reports its id. Copying its .pub into
  // keys is what makes keys[0] a maker key to VerifyRelease.
  ASSERT_TRUE(WriteReleaseKey(keys[0], (root / "maker").string(), &id, &error)) << error;
#ifndef _WIN32
  // The private key is its owner's only.
  EXPECT_EQ(fs::status(root / "maker" / (id + ".key")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
  fs::create_directories(set.keys());
  fs::copy_file(root / "maker" / (id + ".pub"), set.keys() / (id + ".pub"));
  // The revoked key also gets a public file in keys, so its signature is found and refused as
  // revoked rather than unknown. keys[2] gets none, which is why its signature yields kUnknownKey.
  Write(set.keys() / (KeyIdOf(keys[1].point) + ".pub"), PublicKeyText(keys[1].point));

  ReleaseManifest manifest = DefaultManifest();
  manifest.name = kReleaseName;
  manifest.models = {kModel};
  manifest.date = kReleaseDate;
  // After this call the release folder holds the SHA256SUMS read below and the maker's
  // RELEASE.sig.
  ASSERT_TRUE(SignRelease(set.release().string(), keys[0], manifest, &error)) << error;
  // Signs a scratch copy, optionally with a replaced SHA256SUMS, and returns only its signature,
  // so the release itself keeps the maker's. The copy is removed first because the lambda runs
  // three times on the same path.
  const auto signedCopy = [&](const EcKeyPair& key, const std::string& sums) {
    const fs::path copy = root / "copy";
    fs::remove_all(copy);
    fs::copy(set.release(), copy);
    if (!sums.empty()) Write(copy / "SHA256SUMS", sums);
    EXPECT_TRUE(SignRelease(copy.string(), key, manifest, &error)) << error;
    return Read(copy / "RELEASE.sig");
  };
  Write(set.variant("revoked-key.sig"), signedCopy(keys[1], ""));
  Write(set.variant("other-key.sig"), signedCopy(keys[2], ""));
  std::string unlisted;
  std::istringstream sums(Read(set.release() / "SHA256SUMS"));
  // Keeps every line except the one ending in the bootstrap image's name, so the list leaves out
  // exactly that image.
  for (std::string line; std::getline(sums, line);)
    if (!line.ends_with(test::kBootstrap)) unlisted += line + "\n";
  Write(set.variant("unlisted.SHA256SUMS"), unlisted);
  Write(set.variant("unlisted.sig"), signedCopy(keys[0], unlisted));
  // Lists keys[1] as revoked and signs the list with the maker key; the cases later edit
  // keys/revoked and remove keys/revoked.sig.
  ASSERT_TRUE(WriteRevocationList(set.keys().string(), {KeyIdOf(keys[1].point)}, keys[0], &error))
      << error;
}

// kFixture verifies the checked-in fixture as signed, kFixtureOpenssl first puts its openssl
// signature over RELEASE.sig, and kFresh builds the set with MakeFreshSet.
enum class Base { kFixture, kFixtureOpenssl, kFresh };

struct ReleaseCase {
  const char* name;
  // damage edits an intact set in place before verification; file stays empty for verdicts that
  // name no file and is compared with check.file.
  std::function<void(const ReleaseSet&)> damage;
  ReleaseVerdict verdict;
  std::string_view file = {};  // the file a digest verdict names
};

// A file put over another (the C++ library of mingw-w64 refuses to overwrite with copy_file).
void PutOver(const fs::path& from, const fs::path& to) { Write(to, Read(from)); }

// These overloads make gtest print a case by its name and a base by its number instead of raw
// bytes.
void PrintTo(const ReleaseCase& c, std::ostream* out) { *out << c.name; }
void PrintTo(Base base, std::ostream* out) { *out << static_cast<int>(base); }

// Toggles the lowest bit of one byte, so the content always changes. at must be less than the
// file's size; the cases use 3.
void FlipByte(const std::string& path, std::size_t at) {
  std::string bytes = Read(path);
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  Write(path, bytes);
}

// Only the first occurrence is replaced. If from is absent, the test fails and the text comes back
// unchanged, so an edit that did not land cannot pass unnoticed.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

const ReleaseCase kCases[] = {
    {"Good", [](const ReleaseSet&) {}, ReleaseVerdict::kSigned},
    {"ImageByteChanged", [](const ReleaseSet& s) { FlipByte(s.file(test::kApplication), 3); },
     ReleaseVerdict::kDigestMismatch, test::kApplication},
    {"ImageMissing", [](const ReleaseSet& s) { fs::remove(s.file(test::kCoprocessor)); },
     ReleaseVerdict::kDigestMismatch, test::kCoprocessor},
    // A changed image whose new digest is written into SHA256SUMS.
    {"Sha256sumsEdited",
     [](const ReleaseSet& s) {
       // The old digest is taken before the flip so that it can be found in SHA256SUMS. Once it is
       // swapped for the new one the digests agree, leaving only the signature over SHA256SUMS to
       // catch the change.
       const std::string path = s.file(test::kApplication);
       const std::string before = Sha256File(path).sha256;
       FlipByte(path, 3);
       Write(s.release() / "SHA256SUMS",
             Replace(Read(s.release() / "SHA256SUMS"), before, Sha256File(path).sha256));
     },
     ReleaseVerdict::kBadSignature},
    {"ReleaseEdited",
     [](const ReleaseSet& s) {
       // Adds the sibling model, which needs the exact text models=4093 that kModel puts in the
       // manifest.
       Write(s.release() / "RELEASE",
             Replace(Read(s.release() / "RELEASE"), "models=4093", "models=4093,4092"));
     },
     ReleaseVerdict::kBadSignature},
    {"SignatureChanged",
     [](const ReleaseSet& s) {
       std::string sig = Read(s.release() / "RELEASE.sig");
       // Swaps the last character before the line ends between '0' and '1' (any other character
       // becomes '0'), so it always differs. The line ends stay as they were, so only the
       // signature value breaks.
       const std::size_t last = sig.find_last_not_of("\r\n");
       sig[last] = sig[last] == '0' ? '1' : '0';
       Write(s.release() / "RELEASE.sig", sig);
     },
     ReleaseVerdict::kBadSignature},
    {"SignedByAnotherKey",
     [](const ReleaseSet& s) {
       PutOver(s.variant("other-key.sig"), s.release() / "RELEASE.sig");
     },
     ReleaseVerdict::kUnknownKey},
    {"SignedByRevokedKey",
     [](const ReleaseSet& s) {
       PutOver(s.variant("revoked-key.sig"), s.release() / "RELEASE.sig");
     },
     ReleaseVerdict::kRevokedKey},
    // The revoked key's signature, with its id taken out of the list.
    {"RevocationListTampered",
     [](const ReleaseSet& s) {
       // Keeps only the comment lines, dropping the revoked id, while revoked.sig still covers the
       // old list. The list must therefore be refused rather than the key accepted.
       PutOver(s.variant("revoked-key.sig"), s.release() / "RELEASE.sig");
       std::string list;
       std::istringstream in(Read(s.keys() / "revoked"));
       for (std::string line; std::getline(in, line);)
         if (line.starts_with("#")) list += line + "\n";
       Write(s.keys() / "revoked", list);
     },
     ReleaseVerdict::kRevocationListBad},
    {"RevocationListUnsigned", [](const ReleaseSet& s) { fs::remove(s.keys() / "revoked.sig"); },
     ReleaseVerdict::kRevocationListBad},
    {"Unsigned", [](const ReleaseSet& s) { fs::remove(s.release() / "RELEASE.sig"); },
     ReleaseVerdict::kUnsigned},
    {"ManifestMissing", [](const ReleaseSet& s) { fs::remove(s.release() / "RELEASE"); },
     ReleaseVerdict::kManifestBad, "RELEASE"},
    // Signed by the maker, but SHA256SUMS leaves an image out.
    {"ImageNotListed",
     [](const ReleaseSet& s) {
       // The shortened SHA256SUMS and the maker signature made over it go in together, so the
       // signature holds and the verdict comes from the absent bootstrap entry alone.
       PutOver(s.variant("unlisted.SHA256SUMS"), s.release() / "SHA256SUMS");
       PutOver(s.variant("unlisted.sig"), s.release() / "RELEASE.sig");
     },
     ReleaseVerdict::kDigestMissing, test::kBootstrap},
};

class ReleaseTable : public ::testing::TestWithParam<std::tuple<Base, ReleaseCase>> {
 protected:
  // Each test gets its own temporary folder, so one case's damage never reaches another.
  test::TempDir root_;
};

TEST_P(ReleaseTable, VerdictNamesWhatWasDone) {
  const auto& [base, c] = GetParam();
  const ReleaseSet set{root_.path() / "set"};
  if (base == Base::kFresh) {
    // Only the fresh base needs signing; the fixture bases just verify and so run everywhere.
    if (!EcdsaSigningAvailable()) GTEST_SKIP() << "no signing on this system";
    // An ASSERT failing inside MakeFreshSet only returns from that function; this stops the test
    // too.
    ASSERT_NO_FATAL_FAILURE(MakeFreshSet(set.root));
  } else {
    // Copied recursively so release, keys and variants all come along.
    fs::copy(RL_RELEASE_FIXTURE, set.root, fs::copy_options::recursive);
    if (base == Base::kFixtureOpenssl)
      PutOver(set.variant("openssl.sig"), set.release() / "RELEASE.sig");
  }
  c.damage(set);

  const ReleaseCheck check = VerifyRelease(set.release().string(), set.keys().string());
  // Comparing names prints readable verdicts on a mismatch, with the detail text as explanation.
  EXPECT_EQ(ReleaseVerdictName(check.verdict), ReleaseVerdictName(c.verdict)) << check.detail;
  EXPECT_EQ(check.file, c.file) << check.detail;
  // Every verdict, kSigned included, must carry a detail text and a non-empty second entry in
  // ReleaseReason.
  EXPECT_FALSE(check.detail.empty());
  EXPECT_FALSE(ReleaseReason(check.verdict)[1].empty());
  // No verdict other than kSigned may be accepted or count as a release for kModel.
  if (c.verdict != ReleaseVerdict::kSigned) {
    EXPECT_FALSE(check.accepted());
    EXPECT_FALSE(ReleaseIsFor(check, kModel));
    return;
  }
  // The signer's key is the one the signature file names, and it is a maker key.
  std::string problem;
  // The signature file is parsed separately here to confirm which key VerifyRelease credited.
  const std::optional<SignatureFile> sig =
      ParseSignature(Read(set.release() / "RELEASE.sig"), &problem);
  ASSERT_TRUE(sig) << problem;
  EXPECT_EQ(check.keyId, sig->keyId);
  EXPECT_TRUE(fs::exists(set.keys() / (check.keyId + ".pub")));
  EXPECT_EQ(check.manifest.name, kReleaseName);
  EXPECT_EQ(check.manifest.models, std::vector<int>{kModel});
  // Neither value is set by MakeFreshSet. Image 4 in kImageOrder is kApplication, whose name gives
  // version 2.0.20 as the version test shows.
  EXPECT_EQ(check.manifest.minBootloader, "3.0.0");
  EXPECT_EQ(check.manifest.date, kReleaseDate);
  ASSERT_EQ(check.manifest.images.size(), std::size(test::kImageOrder));
  EXPECT_EQ(check.manifest.images[4].file, test::kApplication);
  EXPECT_EQ(check.manifest.images[4].version, "2.0.20");
  EXPECT_TRUE(ReleaseIsFor(check, kModel));
  EXPECT_FALSE(ReleaseIsFor(check, kSiblingModel));
}

// Joins the base and case names, for example FixtureOpensslImageMissing. kBases must follow the
// order of Base's enumerators, since the enum's value indexes it.
std::string CaseName(const ::testing::TestParamInfo<std::tuple<Base, ReleaseCase>>& info) {
  static const char* const kBases[] = {"Fixture", "FixtureOpenssl", "Fresh"};
  return std::string(kBases[static_cast<int>(std::get<0>(info.param))]) +
         std::get<1>(info.param).name;
}

// Runs all 13 cases on each of the three bases, 39 tests in all.
INSTANTIATE_TEST_SUITE_P(Releases, ReleaseTable,
                         ::testing::Combine(::testing::Values(Base::kFixture, Base::kFixtureOpenssl,
                                                              Base::kFresh),
                                            ::testing::ValuesIn(kCases)),
                         CaseName);

// openssl, as an independent verifier, accepts what the signing routine wrote: the r||s signature
// turned into DER here, the point into a SubjectPublicKeyInfo by its fixed P-256 prefix.
TEST(ReleaseSigning, OpensslVerifiesTheSignature) {
  RL_SKIP_WITHOUT_LINUX_TOOL("openssl");
  test::TempDir root;
  const ReleaseSet set{root.path() / "set"};
  ASSERT_NO_FATAL_FAILURE(MakeFreshSet(set.root));
  std::string problem;
  const std::optional<SignatureFile> sig =
      ParseSignature(Read(set.release() / "RELEASE.sig"), &problem);
  ASSERT_TRUE(sig) << problem;
  fs::path pub;
  // Picks the file whose stem equals the signature's key id; the other files in keys have
  // different stems.
  for (const auto& entry : fs::directory_iterator(set.keys()))
    if (entry.path().stem().string() == sig->keyId) pub = entry.path();
  const std::optional<EcPoint> point = ParsePublicKey(Read(pub), &problem);
  ASSERT_TRUE(point) << problem;

  // Turns one kEcScalarSize-byte big-endian scalar into a DER INTEGER. Leading zero bytes are
  // dropped but at least one byte is kept, and a zero byte is put back when the top bit is set so
  // the number stays positive. For example, 00 9F … loses its 00 and then regains it.
  const auto integer = [](const std::uint8_t* bytes) {
    std::string value(reinterpret_cast<const char*>(bytes), kEcScalarSize);
    value.erase(0, std::min(value.find_first_not_of('\0'), value.size() - 1));
    if (static_cast<std::uint8_t>(value[0]) & 0x80) value.insert(0, 1, '\0');
    return std::string{0x02, static_cast<char>(value.size())} + value;
  };
  // r is the first kEcScalarSize bytes and s the next. Each INTEGER is at most 35 bytes, so the
  // SEQUENCE's one-byte length fits.
  const std::string body =
      integer(sig->signature.data()) + integer(sig->signature.data() + kEcScalarSize);
  Write(root.path() / "sig.der", std::string{0x30, static_cast<char>(body.size())} + body);
  static const unsigned char kSpkiPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                              0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                              0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
  Write(root.path() / "pub.der", std::string(std::begin(kSpkiPrefix), std::end(kSpkiPrefix)) +
                                     std::string(point->begin(), point->end()));
  // The test expects the signature to cover SHA256SUMS followed by RELEASE, in that order.
  Write(root.path() / "signed",
        Read(set.release() / "SHA256SUMS") + Read(set.release() / "RELEASE"));
  const std::string dir = root.path().string();
  // Standard error is joined to the output, so openssl's complaints appear in a failed comparison.
  const std::string verify = "cd '" + dir +
                             "' && openssl pkey -pubin -inform DER -in pub.der -out pub.pem && "
                             "openssl dgst -sha256 -verify pub.pem -signature sig.der signed 2>&1";
  EXPECT_EQ(test::CommandOutput(verify), "Verified OK\n");
  // And refuses it for other bytes, so the agreement above means something.
  FlipByte((root.path() / "signed").string(), 0);
  EXPECT_NE(test::CommandOutput(verify), "Verified OK\n");
}

TEST(ReleaseManifestText, VersionsComeFromTheImageNames) {
  // The bootstrap name yields a one-part version, and the data image yields none.
  const std::pair<std::string_view, std::string_view> kNames[] = {
      {test::kBoot555, "5.55.5"}, {test::kBootstrap, "2"},        {test::kBoot300, "3.0.0"},
      {test::kDataImage, ""},     {test::kApplication, "2.0.20"}, {test::kCoprocessor, "1.4.20"},
  };
  for (const auto& [name, version] : kNames) EXPECT_EQ(VersionFromImageName(name), version) << name;
}

TEST(ReleaseManifestText, IncompleteManifestsAreRefused) {
  const std::string good =
      "# comment\nname=N\nmodels=4093\nmin_bootloader=3.0.0\nimage=a.elf 1.2.3\ndate=2024-06-01\n";
  std::string problem;
  const std::optional<ReleaseManifest> parsed = ParseManifest(good, &problem);
  ASSERT_TRUE(parsed) << problem;
  // The first line of each text is dropped before comparing: the comment in good, and whatever
  // ManifestText writes first.
  EXPECT_EQ(ManifestText(*parsed).substr(ManifestText(*parsed).find('\n') + 1),
            good.substr(good.find('\n') + 1));
  // In turn: empty name, a non-number model, no models, a one-part bootloader, a non-date, a
  // repeated key, and a line without '='.
  const std::pair<std::string, std::string> kBad[] = {
      {"name=N\n", "name=\n"},
      {"models=4093\n", "models=4093,x\n"},
      {"models=4093\n", "models=\n"},
      {"min_bootloader=3.0.0\n", "min_bootloader=3\n"},
      {"date=2024-06-01\n", "date=June\n"},
      {"name=N\n", "name=N\nname=M\n"},
      {"name=N\n", "name N\n"},
  };
  for (const auto& [from, to] : kBad) {
    SCOPED_TRACE(to);
    // Cleared so that each refusal must write its own reason.
    problem.clear();
    EXPECT_FALSE(ParseManifest(Replace(good, from, to), &problem));
    EXPECT_FALSE(problem.empty());
  }
}

}  // namespace
}  // namespace rl
