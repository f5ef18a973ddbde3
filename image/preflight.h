// The check every firmware image passes before the instrument is touched: an image that is empty,
// cut short, damaged or not the one the release lists would otherwise be discovered only after
// its partition (or the co-processor's flash) had been erased.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/release.h"
#include "shell/reporter.h"
#include "shell/run_context.h"

namespace rl {

struct MessageTable;

// Why an image is refused; kNone when it passed.
enum class ImageFault {
  kNone,
  kMissing,         // no such file
  kNotRegular,      // a folder or a device in its place
  kEmpty,           // zero bytes
  kUnreadable,      // cannot be opened or read whole
  kElfIdent,        // ".elf" without a valid ELF identification (magic, class, data encoding),
                    // or whose header tables have entries of another size than its class's
  kElfTruncated,    // ".elf" whose headers, header tables, loadable segments or sections reach
                    // past the end of the file
  kSrecRecord,      // ".mot" with a bad record, checksum, hex digit, or no end record
  kSrecNul,         // ".mot" holding a NUL byte
  kSrecOutside,     // ".mot" data outside the co-processor's window
  kSumMismatch,     // ".mot" whose sum differs from a non-zero CV1
  kDigestMismatch,  // SHA256SUMS lists another SHA-256 for it
  kDigestMissing,   // the folder has SHA256SUMS, but the image is not listed in it
  kCopyDiffers,     // the data image's flashed copy differs from the delivered image
};

struct ImageVerdict {
  std::string name;        // file name in the folder
  std::string path;        // full path
  std::uint64_t size = 0;  // bytes (0 when unknown)
  std::string sha256;      // lower-case hexadecimal, empty when the file could not be read
  ImageFault fault = ImageFault::kNone;
  std::string detail;  // for the log, in English: where and what ("record 12: ...")
  bool passed() const { return fault == ImageFault::kNone; }
};

// The checksum file a release may carry beside its images, in the format sha256sum writes.
inline constexpr const char* kDigestFile = "SHA256SUMS";

// Checks the six images of the "version" folder `folder`, in the order start-up looks for them.
// `cv1` is the expected sum of the co-processor image (0: not checked). With `withFlashedCopy` the
// copy of the data image that the update writes is also compared with the delivered image, and
// its verdict comes seventh.
// Each verdict holds the first fault found: the file itself, then its content, then SHA256SUMS.
// When the folder has SHA256SUMS, every image must be listed there, and every line listing it must
// give its digest. A line that cannot be read is ignored, unless it ends with an image's name:
// that image then counts as not listed, and its detail names the line.
// No pop-up, no log line; reads the files only, but the S-record parse overwrites run.Buffer and
// run.Checksum67, so it must not be given a run whose update is under way.
std::vector<ImageVerdict> PreflightFolder(RunContext& run, const std::string& folder, int cv1,
                                          bool withFlashedCopy);

// The catalogue's reason for a fault (kNone and kMissing give MsgErreurOuvertureFichier).
const MessageTable& FaultReason(ImageFault fault);

// The loader's own check of its "version" folder (run.RepBuff/version, run.CV1): for every refused
// image an error notice to `reporter` (the MsgErreurOuvertureFichier text for a missing file, the
// ImgRefusee text for one that is there but refused; the file name and the reason) and a log line
// with the path, the reason and the detail. Then the release's signature against the maker keys
// of the installed program (DefaultKeysFolder): a release that is not signed by a valid maker key
// is refused the same way (RelRefusee and the verdict's reason), unless it is merely unsigned and
// the settings let unsigned releases through, which the trace and the log then say. The verdicts
// are kept for CheckedImage and CheckedRelease. Returns 0 when every image passed and the release
// may be sent, 1 otherwise. Without a reporter: the run's own (run.reporter).
int PreflightImages(RunContext& run, bool withFlashedCopy, Reporter& reporter);
int PreflightImages(RunContext& run, bool withFlashedCopy);

// What the run's latest PreflightImages found for the file at `path` (a path as it builds them, in
// RepBuff's "version" folder); nullopt when it did not look at that file. An update sends an
// image only while its file still has the size and SHA-256 of this verdict.
std::optional<ImageVerdict> CheckedImage(RunContext& run, const std::string& path);

// What the run's latest PreflightImages found of the release's signature; nullopt before any.
std::optional<ReleaseCheck> CheckedRelease(RunContext& run);

// A release as the operator reads it in `lang`: its name when known, what its signature is (the
// verdict's catalogue sentence) and the key's id when known.
std::string ReleaseDescription(const std::string& name, ReleaseVerdict verdict,
                               const std::string& keyId, int lang);
// The verdict whose ReleaseVerdictName is `name`; nullopt for a name it does not know.
std::optional<ReleaseVerdict> ReleaseVerdictNamed(std::string_view name);

// A file read whole once more, as it is about to be sent.
struct ImageReading {
  // This reading's size and SHA-256; its fault is kMissing, kNotRegular, kUnreadable or kEmpty
  // when the file could not be read whole or is empty (the content is not checked again).
  ImageVerdict verdict;
  std::vector<std::uint8_t> bytes;  // the whole file when the verdict passed
};
ImageReading ReadImage(const std::string& path);

}  // namespace rl
