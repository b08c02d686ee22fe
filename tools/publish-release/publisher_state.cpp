// Loading, starting and advancing the publisher's state.
#include "tools/publish-release/publisher_state.h"

#include <sys/stat.h>

#include <exception>

#include "release/release_error.h"
#include "release/text_fields.h"
#include "release/trust_state.h"
#include "tools/publish-release/folder_files.h"
#include "tools/publish-release/keyset_file.h"

namespace lumen::tools {

namespace {

// A key set that carries its own roots' threshold, as a state holds it.
TKeySet SelfSignedKeySet(const std::string& text, const std::string& path) {
  // Verifying the set as a step from itself (its own roots, threshold and version) is how a new
  // series requires the set to carry its own roots' threshold. A parse failure and a verify
  // failure both become one refusal that names the file.
  try {
    const TSignedKeySet parsed = ParseKeySet(text);
    return VerifyKeySetStep(text, parsed.keySet.roots, parsed.keySet.rootThreshold,
                            parsed.keySet.version)
        .keySet;
  } catch (const std::exception& e) {
    throw EReleaseRefused("key set " + path + ": " + e.what());
  }
}

}  // namespace

TPublisherState TPublisherState::Load(const std::string& path) {
  const std::optional<std::string> text =
      ReadFileIfThere(path, kMaxTrustStateBytes, "publisher state");
  // A missing file is refused, not treated as a fresh state, because starting again would restart
  // the serial. The message asks for a first serial above the last one published.
  if (!text) {
    throw EReleaseRefused(
        "there is no publisher state at " + path +
        "; start a series with --new-series --keyset FILE (after a lost state, with "
        "--first-serial above the last serial published, since updaters refuse lower ones)");
  }
  TPublisherState state;
  state.path_ = path;
  try {
    state.trust_ = ParseTrustState(*text);
  } catch (const std::exception& e) {
    throw EReleaseRefused("publisher state " + path + ": " + e.what());
  }
  return state;
}

TPublisherState TPublisherState::Begin(const std::string& path, const std::string& keySetPath,
                                       uint64_t firstSerial) {
  struct stat st {};
  // lstat counts any entry at the path as present, a dangling symbolic link included, so a new
  // series is begun only where nothing exists.
  if (::lstat(path.c_str(), &st) == 0) {
    throw EReleaseRefused("a publisher state is at " + path +
                          " already; --new-series only starts one where there is none");
  }
  TPublisherState state;
  state.path_ = path;
  state.trust_.keySetText = ReadKeySetText(keySetPath);
  state.trust_.keySet = SelfSignedKeySet(state.trust_.keySetText, keySetPath);
  // The state holds the last serial signed, so NextSerial() returns firstSerial: 100 gives a
  // stored 99 and a next serial of 100.
  state.trust_.serial = firstSerial - 1;
  // The first set counts as taken by this run because the folder may not hold it yet. before_
  // stays empty for a new series.
  state.taken_.push_back({state.trust_.keySetText, state.trust_.keySet});
  return state;
}

void TPublisherState::Adopt(const std::string& keySetPath) {
  const std::string text = ReadKeySetText(keySetPath);
  // Comparing the exact text makes a repeated run with the same file change nothing: no version
  // step and no second entry in taken_.
  if (text == trust_.keySetText) return;
  // Only the version right after the held one is accepted: a held version 3 requires the file to
  // be version 4.
  const uint64_t next = trust_.keySet.version + 1;
  TKeySet keySet;
  try {
    // The new set is checked against the current set's roots and threshold, so the old roots must
    // sign it.
    keySet = VerifyKeySetStep(text, trust_.keySet.roots, trust_.keySet.rootThreshold, next).keySet;
  } catch (const std::exception& e) {
    throw EReleaseRefused("key set " + keySetPath + " cannot follow keyset " +
                          std::to_string(trust_.keySet.version) +
                          " of the publisher state: " + e.what());
  }
  // before_ is set only on the first adoption of a run. After adopting 4 and then 5 it still holds
  // 3, the set the folder last showed.
  if (taken_.empty()) before_ = TKeySetText{trust_.keySetText, trust_.keySet};
  trust_.keySetText = text;
  trust_.keySet = keySet;
  taken_.push_back({text, keySet});
}

uint64_t TPublisherState::NextSerial() const {
  // Checking before adding keeps serial + 1 from passing kMaxReleaseNumber.
  if (trust_.serial >= kMaxReleaseNumber) {
    throw EReleaseRefused("the publisher state's serial " + std::to_string(trust_.serial) +
                          " is the last one");
  }
  return trust_.serial + 1;
}

void TPublisherState::SkipTo(uint64_t serial) {
  // SkipTo only raises the serial: with stored serial 7 (next 8), SkipTo(10) stores 9 so the next
  // is 10, and SkipTo(5) changes nothing. It refuses at the last serial, as NextSerial does.
  if (serial > NextSerial()) trust_.serial = serial - 1;
}

std::string TPublisherState::Text(uint64_t serial) const {
  // Text works on a copy, so the held serial stays as it was. The caller picks the serial to
  // record.
  TTrustState stored = trust_;
  stored.serial = serial;
  return TrustStateText(stored);
}

}  // namespace lumen::tools
