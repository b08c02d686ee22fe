// publish-release's command line: which of its forms was asked for, and the options of that form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/publish-release/key_files.h"
#include "tools/publish-release/release_archive.h"

namespace lumen::tools {

enum class TMode { kPublish, kRefresh, kUnsigned, kCheck, kMakeKeySet, kSignKeySet };

struct TArguments {
  TMode mode = TMode::kPublish;
  std::vector<TKeyFile> keys;  // --key with its --key-id, in the order given
  std::optional<TKeyFile> keyPub;
  std::optional<TKeyFile> v1Key;
  std::optional<std::string> state;
  std::vector<std::string> keySets;
  bool newSeries = false;
  std::optional<uint64_t> firstSerial;
  std::optional<uint64_t> expiresInDays;
  std::optional<uint32_t> rolloutPercent;
  std::optional<uint64_t> version;
  std::optional<uint64_t> rootThreshold;
  std::optional<uint64_t> releaseThreshold;
  std::vector<TKeyFile> roots;
  std::vector<TKeyFile> releaseKeys;
  std::vector<TKeyFile> signers;
  std::vector<TUpdaterFile> updaters;  // --updater PLATFORM=FILE, in the order given
  std::optional<std::string> previous;
  std::vector<std::string> operands;
};

// Options may come in any order before the operands; "--" ends them. Returns a usage problem, or
// nothing when the arguments make one of the forms.
std::optional<std::string> ParseArguments(int argc, char** argv, TArguments& args);

}  // namespace lumen::tools
