// Reading publish-release's command line against a table of its options and the forms each one
// belongs to.
#include "tools/publish-release/arguments.h"

#include <map>
#include <string_view>

#include "release/release_meta.h"
#include "release/text_fields.h"

namespace lumen::tools {

namespace {

// Each form gets the bit at the position of its TMode value, so an option's modes field below is a
// set of forms. ParseArguments tests membership with the same shift. No option lists kUnsigned, so
// --unsigned accepts none of them.
enum : unsigned {
  kPublish = 1u << static_cast<unsigned>(TMode::kPublish),
  kRefresh = 1u << static_cast<unsigned>(TMode::kRefresh),
  kUnsigned = 1u << static_cast<unsigned>(TMode::kUnsigned),
  kCheck = 1u << static_cast<unsigned>(TMode::kCheck),
  kMake = 1u << static_cast<unsigned>(TMode::kMakeKeySet),
  kSign = 1u << static_cast<unsigned>(TMode::kSignKeySet),
};

struct TModeFlag {
  std::string_view name;
  TMode mode;
};
// Only the forms chosen by a flag are listed. A form missing here, such as kPublish, is named
// "publishing" by ModeName.
constexpr TModeFlag kModeFlags[] = {
    {"--refresh", TMode::kRefresh},
    {"--unsigned", TMode::kUnsigned},
    {"--check", TMode::kCheck},
    {"--make-keyset", TMode::kMakeKeySet},
    {"--sign-keyset", TMode::kSignKeySet},
};

// takesValue makes the next argument this option's value. repeatable lets values accumulate in the
// order given. modes is the set of forms that accept the option.
struct TOptionRule {
  std::string_view name;
  bool takesValue;
  bool repeatable;
  unsigned modes;
};
// --key-id also serves --check, where PairedKeys matches it against --key-pub instead of --key.
constexpr TOptionRule kOptions[] = {
    {"--key", true, true, kPublish | kRefresh},
    {"--key-id", true, true, kPublish | kRefresh | kCheck},
    {"--key-pub", true, false, kCheck},
    {"--state", true, false, kPublish | kRefresh | kCheck},
    {"--keyset", true, true, kPublish | kRefresh},
    {"--new-series", false, false, kPublish},
    {"--first-serial", true, false, kPublish},
    {"--expires-in", true, false, kPublish | kRefresh | kMake},
    {"--rollout", true, false, kPublish | kRefresh},
    {"--v1-key", true, false, kPublish},
    {"--v1-key-id", true, false, kPublish},
    {"--updater", true, true, kPublish},
    {"--version", true, false, kMake},
    {"--root-threshold", true, false, kMake},
    {"--root", true, true, kMake},
    {"--release-threshold", true, false, kMake},
    {"--release", true, true, kMake},
    {"--sign", true, true, kMake | kSign},
    {"--previous", true, false, kMake | kSign},
};

// Longer than any key or release should live; past it a mistyped number is more likely.
constexpr uint64_t kMaxExpiryDays = 36525;

// Falls back to "publishing" for any mode without a flag, so messages about the default form still
// read naturally.
std::string_view ModeName(TMode mode) {
  for (const TModeFlag& flag : kModeFlags) {
    if (flag.mode == mode) return flag.name;
  }
  return "publishing";
}

using TGiven = std::map<std::string, std::vector<std::string>, std::less<>>;

// The map's transparent comparator lets find take a string_view without building a string. A list
// that is present is never empty, because a valueless option stores an empty string.
const std::vector<std::string>* Given(const TGiven& given, std::string_view name) {
  const auto found = given.find(name);
  return found == given.end() ? nullptr : &found->second;
}

// Reads only the first value, since none of the options checked this way is repeatable. Zero is
// refused along with overflow: "--expires-in 0" yields "expects a whole number from 1 to 36525".
// out is set only on success.
std::optional<std::string> Number(const TGiven& given, std::string_view name, uint64_t max,
                                  std::optional<uint64_t>& out) {
  const std::vector<std::string>* values = Given(given, name);
  if (values == nullptr) return std::nullopt;
  const std::optional<uint64_t> value = ParseDecimal(values->front());
  if (!value || *value == 0 || *value > max) {
    return std::string(name) + " expects a whole number from 1 to " + std::to_string(max);
  }
  out = value;
  return std::nullopt;
}

// A share in percent, where 0 (no installation) is as meaningful as 100.
std::optional<std::string> Percent(const TGiven& given, std::string_view name,
                                   std::optional<uint32_t>& out) {
  const std::vector<std::string>* values = Given(given, name);
  if (values == nullptr) return std::nullopt;
  const std::optional<uint64_t> value = ParseDecimal(values->front());
  if (!value || *value > kFullRollout) {
    return std::string(name) + " expects a whole number from 0 to 100 (percent), not " +
           values->front();
  }
  out = static_cast<uint32_t>(*value);
  return std::nullopt;
}

// Stops at the first value that is not ID=FILE; the values before it stay in out.
std::optional<std::string> KeyFiles(const TGiven& given, std::string_view name,
                                    std::vector<TKeyFile>& out) {
  const std::vector<std::string>* values = Given(given, name);
  if (values == nullptr) return std::nullopt;
  for (const std::string& value : *values) {
    const std::optional<TKeyFile> key = ParseKeyFileArgument(value);
    if (!key) return std::string(name) + " expects ID=FILE, not " + value;
    out.push_back(*key);
  }
  return std::nullopt;
}

// --key FILE and --key-id ID, paired in the order given.
std::optional<std::string> PairedKeys(const TGiven& given, std::string_view fileOption,
                                      std::string_view idOption, std::vector<TKeyFile>& out) {
  // kNone stands in for an option not given, so that its absence counts as zero values. Two --key
  // with one --key-id fails on 2 != 1. Files and IDs are paired by position: the first --key goes
  // with the first --key-id.
  static const std::vector<std::string> kNone;
  const std::vector<std::string>* files = Given(given, fileOption);
  const std::vector<std::string>* ids = Given(given, idOption);
  if (!files) files = &kNone;
  if (!ids) ids = &kNone;
  if (files->size() != ids->size()) {
    return std::string(fileOption) + " and " + std::string(idOption) +
           " go together: one of each per key";
  }
  for (size_t i = 0; i < files->size(); ++i) out.push_back({(*ids)[i], (*files)[i]});
  return std::nullopt;
}

// Requires the exact count of operands, neither more nor fewer.
std::optional<std::string> Operands(const TArguments& args, size_t count, const char* what) {
  if (args.operands.size() != count) return std::string(ModeName(args.mode)) + " expects " + what;
  return std::nullopt;
}

// The options of one form, taken from what was given; every option was already held against
// the forms it belongs to.
std::optional<std::string> Collect(const TGiven& given, TArguments& args) {
  // Takes the first value of a single-valued option, or nothing when the option is absent.
  const auto value = [&given](std::string_view name) -> std::optional<std::string> {
    const std::vector<std::string>* values = Given(given, name);
    return values ? std::optional<std::string>(values->front()) : std::nullopt;
  };
  args.state = value("--state");
  args.previous = value("--previous");
  // A flag without a value; only its presence matters.
  args.newSeries = Given(given, "--new-series") != nullptr;
  if (const std::vector<std::string>* sets = Given(given, "--keyset")) args.keySets = *sets;
  if (const std::vector<std::string>* updaters = Given(given, "--updater")) {
    for (const std::string& value : *updaters) {
      // Splits at the first "=", so the file part may itself contain "=": "win=a=b" gives platform
      // "win" and file "a=b". An empty platform or an empty file is refused.
      const size_t equals = value.find('=');
      if (equals == std::string::npos || equals == 0 || equals + 1 == value.size()) {
        return "--updater expects PLATFORM=FILE, not " + value;
      }
      args.updaters.push_back({value.substr(0, equals), value.substr(equals + 1)});
    }
  }
  // Every check in the initializer list runs before any result is examined, so later
  // out-parameters may already be filled. The first problem in this order is the one reported.
  for (auto problem :
       {Number(given, "--first-serial", kMaxReleaseNumber, args.firstSerial),
        Number(given, "--expires-in", kMaxExpiryDays, args.expiresInDays),
        Percent(given, "--rollout", args.rolloutPercent),
        Number(given, "--version", kMaxReleaseNumber, args.version),
        Number(given, "--root-threshold", UINT32_MAX, args.rootThreshold),
        Number(given, "--release-threshold", UINT32_MAX, args.releaseThreshold),
        KeyFiles(given, "--root", args.roots), KeyFiles(given, "--release", args.releaseKeys),
        KeyFiles(given, "--sign", args.signers)}) {
    if (problem) return problem;
  }

  switch (args.mode) {
    case TMode::kPublish:
    case TMode::kRefresh: {
      // A publish given neither key option gets guidance here. A refresh without keys is caught
      // instead by the empty-keys test below.
      if (args.mode == TMode::kPublish && !Given(given, "--key") && !Given(given, "--key-id")) {
        return "choose how to publish: --key PRIVATE.pem --key-id ID to sign the release, or "
               "--unsigned for updaters built without a release key";
      }
      if (auto problem = PairedKeys(given, "--key", "--key-id", args.keys)) return problem;
      // Publish can reach this line only with keys paired, because the check above and the count
      // check in PairedKeys stop every other case first.
      if (args.keys.empty()) return "--refresh signs: give --key PRIVATE.pem --key-id ID";
      std::vector<TKeyFile> v1;
      if (auto problem = PairedKeys(given, "--v1-key", "--v1-key-id", v1)) return problem;
      // --v1-key is not repeatable, so at most one pair exists.
      if (!v1.empty()) args.v1Key = v1.front();
      if (args.firstSerial && !args.newSeries) return "--first-serial is for --new-series";
      if (args.newSeries && args.keySets.empty()) {
        return "--new-series needs the series' key set: --keyset FILE";
      }
      return args.mode == TMode::kPublish ? Operands(args, 2, "an executable and a folder")
                                          : Operands(args, 1, "one folder");
    }
    case TMode::kUnsigned:
      return Operands(args, 2, "an executable and a folder");
    case TMode::kCheck: {
      std::vector<TKeyFile> pub;
      if (auto problem = PairedKeys(given, "--key-pub", "--key-id", pub)) return problem;
      if (!pub.empty()) args.keyPub = pub.front();
      // Refuses a check given both --key-pub and --state.
      if (args.keyPub && args.state) {
        return "--check takes --key-pub for the version-1 statement or --state for the signed "
               "release, not both";
      }
      return Operands(args, 1, "one folder");
    }
    case TMode::kMakeKeySet:
      if (!args.version || !args.rootThreshold || !args.releaseThreshold || args.roots.empty() ||
          args.releaseKeys.empty()) {
        return "--make-keyset needs --version, --root-threshold, --root, --release-threshold "
               "and --release";
      }
      return Operands(args, 1, "the key set file to write");
    case TMode::kSignKeySet:
      if (args.signers.empty()) return "--sign-keyset needs --sign ID=PRIVATE.pem";
      return Operands(args, 1, "the key set file to sign");
  }
  // Reached only for a mode that no case above handles.
  return std::nullopt;
}

}  // namespace

// Options come first. The first argument that is empty or does not start with "-" ends them, and
// so does "--", which is consumed. Every argument after that point is an operand, even one that
// starts with "-". A lone "-" is reported as an unknown option.
std::optional<std::string> ParseArguments(int argc, char** argv, TArguments& args) {
  std::optional<std::string_view> modeFlag;
  TGiven given;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.empty() || arg[0] != '-') break;
    bool known = false;
    for (const TModeFlag& flag : kModeFlags) {
      if (arg != flag.name) continue;
      // Repeating the same mode flag is accepted; two different mode flags conflict.
      if (modeFlag && *modeFlag != arg) {
        return std::string(*modeFlag) + " and " + std::string(arg) + " exclude each other";
      }
      modeFlag = flag.name;
      args.mode = flag.mode;
      known = true;
    }
    if (known) continue;
    const TOptionRule* rule = nullptr;
    for (const TOptionRule& candidate : kOptions) {
      if (arg == candidate.name) rule = &candidate;
    }
    if (rule == nullptr) return "unknown option " + std::string(arg);
    // The entry is created before the checks, so an empty list means this is the option's first
    // appearance.
    std::vector<std::string>& values = given[std::string(arg)];
    if (!values.empty() && !rule->repeatable) return std::string(arg) + " given twice";
    if (!rule->takesValue) {
      values.emplace_back();
      continue;
    }
    // The next argument is taken verbatim even when it looks like an option. In "--state --key",
    // the state file is "--key".
    if (i + 1 == argc) return std::string(arg) + " needs a value";
    values.emplace_back(argv[++i]);
  }
  for (; i < argc; ++i) args.operands.emplace_back(argv[i]);

  // Options are held against the form only after every argument is read, so the mode flag may come
  // after the options: "--root A=x.pem --make-keyset" is accepted.
  const unsigned modeBit = 1u << static_cast<unsigned>(args.mode);
  for (const auto& [name, values] : given) {
    for (const TOptionRule& rule : kOptions) {
      if (name == rule.name && (rule.modes & modeBit) == 0) {
        return name + " is no option of " + std::string(ModeName(args.mode));
      }
    }
  }
  return Collect(given, args);
}

}  // namespace lumen::tools
