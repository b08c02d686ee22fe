// publish-release: makes the archive, digest and signed statement an update server serves from a
// new build of the companion program, and checks published files the way the updater will read
// them.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "platform/stream.h"
#include "tools/common/archive_in_memory.h"
#include "tools/publish-release/release.h"

namespace {

const char kUsage[] =
    "usage: publish-release --key PRIVATE.pem --key-id ID EXECUTABLE FOLDER\n"
    "       publish-release --unsigned EXECUTABLE FOLDER\n"
    "       publish-release --check [--key-pub PUBLIC.pem --key-id ID] FOLDER\n"
    "\n"
    "Writes FOLDER/Lumen_Courier.zip (one deflated entry Lumen_Courier.exe), FOLDER/update.md5\n"
    "(its MD5, 32 lower-case hex digits) and, when signing, FOLDER/Lumen_Courier.zip.sig (the\n"
    "release statement: sizes, SHA-256 digests and the next serial, signed with the P-256 key).\n"
    "Checks them with the updater's own reader and only then renames them into place, update.md5\n"
    "last. --unsigned publishes without a statement and removes an old one.\n"
    "--check runs the same check on the files already in FOLDER, the statement too when there is\n"
    "one; with --key-pub and --key-id the statement must be there and signed by that key.\n"
    "Exit status: 0 success, 1 refused or failed (the reason on standard error), 2 bad usage.\n";

int Usage(const std::string& problem) {
  std::fprintf(stderr, "publish-release: %s\n", problem.c_str());
  std::fputs(kUsage, stderr);
  return 2;
}

struct TArguments {
  bool check = false;
  bool unsignedRelease = false;
  std::optional<std::string> key;
  std::optional<std::string> keyPub;
  std::optional<std::string> keyId;
  std::vector<std::string> positional;
};

// The options may come in any order before the operands; "--" ends them. Returns a usage problem,
// or nothing when the arguments make one of the three forms.
std::optional<std::string> Parse(int argc, char** argv, TArguments& args) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.empty() || arg[0] != '-') break;
    if (arg == "--check") {
      args.check = true;
    } else if (arg == "--unsigned") {
      args.unsignedRelease = true;
    } else if (arg == "--key" || arg == "--key-pub" || arg == "--key-id") {
      if (i + 1 == argc) return arg + " needs a value";
      std::optional<std::string>& slot = arg == "--key"       ? args.key
                                         : arg == "--key-pub" ? args.keyPub
                                                              : args.keyId;
      if (slot) return arg + " given twice";
      slot = argv[++i];
    } else {
      return "unknown option " + arg;
    }
  }
  for (; i < argc; ++i) args.positional.emplace_back(argv[i]);

  if (args.check) {
    if (args.key || args.unsignedRelease) return "--check takes --key-pub, not --key or --unsigned";
    if (args.keyPub.has_value() != args.keyId.has_value()) {
      return "--key-pub and --key-id go together";
    }
    if (args.positional.size() != 1) return "--check expects one folder";
    return std::nullopt;
  }
  if (args.keyPub) return "--key-pub is for --check; sign with --key";
  if (args.positional.size() != 2) return "expected an executable and a folder";
  if (args.unsignedRelease && (args.key || args.keyId)) {
    return "--unsigned and --key exclude each other";
  }
  if (!args.unsignedRelease && !args.key && !args.keyId) {
    return "choose how to publish: --key PRIVATE.pem --key-id ID to sign the release, or "
           "--unsigned for updaters built without a release key";
  }
  if (!args.unsignedRelease && args.key.has_value() != args.keyId.has_value()) {
    return "--key and --key-id go together";
  }
  return std::nullopt;
}

std::string ReadKeyFile(const std::string& path) {
  lumen::TMemoryStream file;
  try {
    file.LoadFromFile(path);
  } catch (const std::exception& e) {
    throw lumen::tools::EReleaseRefused("key file " + lumen::tools::FailureText(e));
  }
  return std::string(reinterpret_cast<const char*>(file.Memory()),
                     static_cast<size_t>(file.Size()));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lumen::tools;
  if (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  TArguments args;
  if (const std::optional<std::string> problem = Parse(argc, argv, args)) return Usage(*problem);
  try {
    if (args.check) {
      std::optional<lumen::TReleaseKey> key;
      if (args.keyPub) {
        key = lumen::TReleaseKey{*args.keyId, ReadKeyFile(*args.keyPub)};
        // A key that is not P-256 is refused here, before any archive is read.
        lumen::VerifyP256Signature(key->publicKeyPem, {}, {});
      }
      const TCheckedRelease checked = CheckRelease(ReleaseFilesIn(args.positional[0]), key);
      std::printf("ok\t%s", checked.md5.c_str());
      if (checked.statement) {
        std::printf("\tserial %llu\tkey %s\t%s",
                    static_cast<unsigned long long>(checked.statement->serial),
                    checked.statement->keyId.c_str(),
                    checked.signatureVerified ? "signature verified"
                                              : "signature not checked (no --key-pub)");
      }
      std::printf("\n");
    } else {
      const std::string& folder = args.positional[1];
      std::optional<TSigningKey> signing;
      if (args.key) signing = TSigningKey{*args.keyId, ReadKeyFile(*args.key)};
      const TPublished published = PublishRelease(args.positional[0], folder, signing);
      if (published.serial) {
        std::printf("published %s/%s, %s/%s and %s/%s\t%s\tserial %llu\n", folder.c_str(),
                    kReleaseArchiveName, folder.c_str(), kReleaseStatementName, folder.c_str(),
                    kReleaseDigestName, published.md5.c_str(),
                    static_cast<unsigned long long>(*published.serial));
      } else {
        std::printf("published %s/%s and %s/%s\t%s\n", folder.c_str(), kReleaseArchiveName,
                    folder.c_str(), kReleaseDigestName, published.md5.c_str());
      }
      if (published.removedStatement) {
        std::fprintf(stderr, "publish-release: removed the old %s/%s (unsigned release)\n",
                     folder.c_str(), kReleaseStatementName);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "publish-release: %s\n", e.what());
    return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
