// publish-release: makes the files an update server serves from a new build of the companion
// program (the archive, its digest, the signed release metadata and the key sets it needs), makes
// and signs key sets, and checks published files the way the updater will read them.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "release/utc_time.h"
#include "tools/publish-release/arguments.h"
#include "tools/publish-release/keyset_tool.h"
#include "tools/publish-release/release.h"
#include "tools/publish-release/signed_folder.h"
#include "tools/publish-release/signed_release.h"

namespace {

// Printed to stdout for -h or --help, and to stderr after a usage problem.
const char kUsage[] =
    "usage: publish-release --key PRIVATE.pem --key-id ID [--key PRIVATE.pem --key-id ID]...\n"
    "                       [--state FILE] [--keyset FILE]... [--new-series [--first-serial N]]\n"
    "                       [--expires-in DAYS] [--v1-key PRIVATE.pem --v1-key-id ID]\n"
    "                       [--updater PLATFORM=FILE]... [--rollout PERCENT] EXECUTABLE FOLDER\n"
    "       publish-release --refresh --key PRIVATE.pem --key-id ID [--key PRIVATE.pem --key-id "
    "ID]...\n"
    "                       [--state FILE] [--keyset FILE]... [--expires-in DAYS]\n"
    "                       [--rollout PERCENT] FOLDER\n"
    "       publish-release --unsigned EXECUTABLE FOLDER\n"
    "       publish-release --check [--key-pub PUBLIC.pem --key-id ID] FOLDER\n"
    "       publish-release --check --state FILE FOLDER\n"
    "       publish-release --make-keyset --version N [--expires-in DAYS]\n"
    "                       --root-threshold K --root ID=PUBLIC.pem...\n"
    "                       --release-threshold M --release ID=PUBLIC.pem...\n"
    "                       [--sign ID=PRIVATE.pem]... [--previous FILE] OUTFILE\n"
    "       publish-release --sign-keyset --sign ID=PRIVATE.pem... [--previous FILE] FILE\n"
    "\n"
    "Publishing writes into FOLDER the archive under its own name Lumen_Courier-<sha256>.zip (one\n"
    "deflated entry Lumen_Courier.exe), keyset.<K> for the state's key set when missing, the same\n"
    "archive as Lumen_Courier.zip, with --v1-key the version-1 statement Lumen_Courier.zip.sig\n"
    "(else an old one is removed), Lumen_Courier.release (signed by the release keys, serial = "
    "the\n"
    "state's + 1, expiring in DAYS, default 7) and update.md5 last, each renamed into place once\n"
    "all are written and checked. The release keys must be release keys of the state's key set "
    "and\n"
    "reach its threshold. Archives older than the previous two releases are removed.\n"
    "--updater PLATFORM=FILE adds a build of the updater (e.g. windows-i686, linux-x86_64) to the\n"
    "archive as updater/PLATFORM/lumen-updater[.exe], listed in the metadata; a build without\n"
    "root keys, or whose root keys would not verify this release, is refused.\n"
    "The publisher state (default: the first --key file + \".state\") holds the key set adopted\n"
    "and the last serial signed; keep it with the keys, never in FOLDER. --new-series --keyset\n"
    "FILE starts one (first serial 1, or N, or above a version-1 statement that --v1-key\n"
    "verifies). --keyset FILE adopts the next key set, verified against the state's. A release in\n"
    "FOLDER that verifies and is not below the next serial stops the publish; one that does not\n"
    "verify is ignored, with a message.\n"
    "--refresh signs the release in FOLDER again: next serial, the state's key set, a new expiry.\n"
    "--rollout PERCENT (0 to 100) signs the share of installations whose background checks are\n"
    "offered the release; a check the user starts is offered it whatever the share. A publish\n"
    "without it offers the release to all; --refresh keeps the share of the release it signs\n"
    "again unless given, so --refresh --rollout 0 withdraws a bad release from background checks\n"
    "and a larger share widens it.\n"
    "--unsigned publishes Lumen_Courier.zip and update.md5 alone and removes the signed files.\n"
    "--check checks the files in FOLDER: the version-1 pair and statement, with --key-pub signed "
    "by\n"
    "that key; with --state the signed release against that state's key set, every keyset.<N>\n"
    "against the one before it, and the archive it names.\n"
    "--make-keyset writes key set N (expiring in DAYS, default 365); --sign-keyset adds "
    "signatures.\n"
    "Only roots sign key sets; a set after the first needs --previous (the set before it) and a\n"
    "threshold of signatures from both sets' roots. Each run says how far the signatures are.\n"
    "Exit status: 0 success, 1 refused or failed (the reason on standard error), 2 bad usage.\n";

// The default lifetime, in days, of signed release metadata.
constexpr uint64_t kReleaseDays = 7;
// The default key set lifetime. With kSecondsPerDay it gives 365 × 86400 = 31,536,000 seconds
// after now.
constexpr uint64_t kKeySetDays = 365;
constexpr int64_t kSecondsPerDay = 86400;

// Exit status 2 marks bad usage, as kUsage states.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "publish-release: %s\n", problem.c_str());
  std::fputs(kUsage, stderr);
  return 2;
}

// Notes go to stderr, which keeps stdout to the one result line of each form.
void Note(const std::string& text) {
  std::fprintf(stderr, "publish-release: %s\n", text.c_str());
}

lumen::tools::TSignedOptions SignedOptions(const lumen::tools::TArguments& args,
                                           const std::string& folder) {
  lumen::tools::TSignedOptions options;
  options.folder = folder;
  options.releaseKeys = args.keys;
  // The default state path takes the first --key file. Run calls this only for the publish and
  // refresh forms, whose usage lists --key.
  options.statePath = args.state.value_or(args.keys.front().path + ".state");
  options.keySetPaths = args.keySets;
  options.newSeries = args.newSeries;
  // Without --first-serial a new series starts at serial 1.
  options.firstSerial = args.firstSerial.value_or(1);
  options.expiresInDays = static_cast<int64_t>(args.expiresInDays.value_or(kReleaseDays));
  options.v1Key = args.v1Key;
  // Passed on as given, so an absent share stays absent.
  options.rolloutPercent = args.rolloutPercent;
  options.updaters = args.updaters;
  options.note = Note;
  return options;
}

void PrintSigned(const char* verb, const std::string& folder,
                 const lumen::tools::TSignedOutcome& outcome) {
  // One tab-separated line: the metadata and archive paths, the digest, serial, key set, expiry
  // and rollout share. %% prints a literal percent sign.
  std::printf("%s %s/%s and %s/%s\t%s\tserial %llu\tkeyset %llu\texpires %s\trollout %u%%\n", verb,
              folder.c_str(), lumen::tools::kReleaseMetaName, folder.c_str(),
              outcome.archiveName.c_str(), outcome.md5.c_str(),
              static_cast<unsigned long long>(outcome.meta.serial),
              static_cast<unsigned long long>(outcome.meta.keySet),
              lumen::FormatUtcTime(outcome.meta.expires).c_str(),
              static_cast<unsigned>(outcome.meta.rolloutPercent));
}

void PrintKeySet(const std::string& path, const lumen::tools::TKeySetProgress& progress) {
  // The roles go to stderr, one for each signer, in the order signed.
  for (const std::string& role : progress.roles) Note("signed by " + role);
  std::printf("keyset %llu in %s: %zu of %u signatures of its own roots",
              static_cast<unsigned long long>(progress.version), path.c_str(), progress.ownSigned,
              progress.ownThreshold);
  // previousSigned is set only when --previous was given. That set's version is version - 1,
  // because ReadPrevious requires it.
  if (progress.previousSigned) {
    std::printf(", %zu of %u of keyset %llu's roots", *progress.previousSigned,
                progress.previousThreshold, static_cast<unsigned long long>(progress.version - 1));
  }
  // Version 3 with no --previous, which is possible only when nothing was signed, asks for
  // --previous. Otherwise an incomplete set just needs more root signatures.
  std::printf("\t%s\n", progress.complete ? "complete: verified as updaters verify it"
                        : progress.version > 1 && !progress.previousSigned
                            ? "incomplete: needs the roots' signatures (sign with --previous)"
                            : "incomplete: needs more root signatures");
}

int Run(const lumen::tools::TArguments& args) {
  using namespace lumen::tools;
  // Operand positions follow kUsage: publish and unsigned take EXECUTABLE then FOLDER, and the
  // other forms take a single operand.
  switch (args.mode) {
    case TMode::kPublish: {
      const std::string& folder = args.operands[1];
      PrintSigned("published", folder,
                  PublishSignedRelease(args.operands[0], SignedOptions(args, folder)));
      break;
    }
    case TMode::kRefresh:
      PrintSigned("refreshed", args.operands[0],
                  RefreshSignedRelease(SignedOptions(args, args.operands[0])));
      break;
    case TMode::kUnsigned: {
      const std::string& folder = args.operands[1];
      const TPublished published = PublishUnsignedRelease(args.operands[0], folder);
      std::printf("published %s/%s and %s/%s\t%s\n", folder.c_str(), kReleaseArchiveName,
                  folder.c_str(), kReleaseDigestName, published.md5.c_str());
      // Each removed file is listed as a note on stderr.
      for (const std::string& path : published.removed) {
        Note("removed the old " + path + " (unsigned release)");
      }
      break;
    }
    case TMode::kCheck:
      // With --state the whole signed release is checked at the current time. Otherwise only the
      // version-1 files are checked.
      if (args.state) {
        const TCheckedSignedRelease checked =
            CheckSignedRelease(args.operands[0], *args.state, lumen::UtcNow());
        std::printf("ok\t%s\tserial %llu\tkeyset %llu\texpires %s\n", checked.md5.c_str(),
                    static_cast<unsigned long long>(checked.meta.serial),
                    static_cast<unsigned long long>(checked.meta.keySet),
                    lumen::FormatUtcTime(checked.meta.expires).c_str());
      } else {
        std::optional<lumen::TReleaseKey> key;
        if (args.keyPub) {
          // Holds the file's text as it stands; it is not rewritten from DER as LoadPublicKey
          // does.
          key = lumen::TReleaseKey{args.keyPub->id, ReadKeyFile(args.keyPub->path)};
          // A key that is not P-256 is refused here, before any archive is read.
          lumen::VerifyP256Signature(key->publicKeyPem, {}, {});
        }
        // Without --key-pub the key is empty, and the output says the signature was not checked.
        const TCheckedRelease checked = CheckRelease(ReleaseFilesIn(args.operands[0]), key);
        std::printf("ok\t%s", checked.md5.c_str());
        if (checked.statement) {
          std::printf("\tserial %llu\tkey %s\t%s",
                      static_cast<unsigned long long>(checked.statement->serial),
                      checked.statement->keyId.c_str(),
                      checked.signatureVerified ? "signature verified"
                                                : "signature not checked (no --key-pub)");
        }
        std::printf("\n");
      }
      break;
    case TMode::kMakeKeySet: {
      TKeySetDraft draft;
      // version and both thresholds are dereferenced without a check, since kUsage lists them as
      // required for this form.
      draft.version = *args.version;
      draft.expires =
          lumen::UtcNow() +
          static_cast<int64_t>(args.expiresInDays.value_or(kKeySetDays)) * kSecondsPerDay;
      draft.rootThreshold = static_cast<uint32_t>(*args.rootThreshold);
      draft.roots = args.roots;
      draft.releaseThreshold = static_cast<uint32_t>(*args.releaseThreshold);
      draft.releaseKeys = args.releaseKeys;
      // The braces build a TKeySetSigning from the signers and the optional previous file.
      PrintKeySet(args.operands[0],
                  MakeKeySet(draft, {args.signers, args.previous}, args.operands[0]));
      break;
    }
    case TMode::kSignKeySet:
      PrintKeySet(args.operands[0], SignKeySet({args.signers, args.previous}, args.operands[0]));
      break;
  }
  // Every failure reaches main as an exception, so a return here means success.
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Help is recognized only as the sole argument, and goes to stdout with status 0.
  if (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  lumen::tools::TArguments args;
  if (const std::optional<std::string> problem = lumen::tools::ParseArguments(argc, argv, args)) {
    return Usage(*problem);
  }
  try {
    // Every exception becomes a one-line reason on stderr and status 1.
    Run(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "publish-release: %s\n", e.what());
    return 1;
  }
  // stdout is buffered, so a failed write of the result may only show up here. It then turns
  // success into status 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}
