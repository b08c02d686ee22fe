// The publisher's state: the latest key set it adopted and the last serial it signed, kept with
// the signing keys and never in the published folder, in exactly the form an updater keeps its
// own trust (release/trust_state.h). The published folder is what anyone with server access can
// change; the serial must not be taken from there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "release/trust.h"

namespace lumen::tools {

// A key set as published: its exact text and what it says.
struct TKeySetText {
  std::string text;
  TKeySet keySet;
};

class TPublisherState {
 public:
  // The state stored at `path`; refused when there is none (naming --new-series) or it is damaged.
  static TPublisherState Load(const std::string& path);
  // A new series under the key set in `keySetPath`, which must carry its own roots' threshold;
  // its first release will be `firstSerial`. Refused when a state is at `path` already.
  static TPublisherState Begin(const std::string& path, const std::string& keySetPath,
                               uint64_t firstSerial);

  // Takes up the key set in `keySetPath`: it must be the next version, signed by a threshold of
  // the current set's roots and of its own. The key set already held, given again, changes
  // nothing, so that a run can be repeated as it was typed.
  void Adopt(const std::string& keySetPath);

  const std::string& Path() const noexcept { return path_; }
  const TTrustState& Trust() const noexcept { return trust_; }
  const TKeySet& KeySet() const noexcept { return trust_.keySet; }
  uint64_t Serial() const noexcept { return trust_.serial; }
  // The serial the next signature takes; refused past the largest one.
  uint64_t NextSerial() const;
  // Raises the next serial to at least `serial`.
  void SkipTo(uint64_t serial);

  // Key sets taken up by this run (for a new series, its first set too), oldest first: the ones
  // the folder may not hold yet.
  const std::vector<TKeySetText>& Taken() const noexcept { return taken_; }
  // The key set held before this run adopted one; none for a new series or when none was adopted.
  const std::optional<TKeySetText>& Before() const noexcept { return before_; }

  // The stored text, with `serial` as the last serial signed.
  std::string Text(uint64_t serial) const;

 private:
  std::string path_;
  TTrustState trust_;
  std::vector<TKeySetText> taken_;
  std::optional<TKeySetText> before_;
};

}  // namespace lumen::tools
