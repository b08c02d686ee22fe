// The shared part of publishing and refreshing a signed release.
#include "tools/publish-release/signed_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <set>
#include <span>
#include <utility>

#include "release/release_error.h"
#include "release/trust.h"
#include "release/trust_anchor.h"
#include "release/trust_state.h"
#include "release/utc_time.h"
#include "tools/publish-release/keyset_file.h"
#include "tools/publish-release/release.h"

namespace lumen::tools {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Archives of the releases before the current one that stay served, for updaters that read the
// previous metadata just before it was replaced and fetch the archive it named.
constexpr size_t kKeptPreviousArchives = 2;

std::string SetName(uint64_t version) {
  return "keyset " + std::to_string(version);
}

bool IsKeySetName(std::string_view name) {
  constexpr std::string_view kPrefix = "keyset.";
  // A key-set file name is "keyset." followed by one or more digits: "keyset." alone and
  // "keyset.1a" are both rejected.
  if (!name.starts_with(kPrefix) || name.size() == kPrefix.size()) return false;
  return std::all_of(name.begin() + kPrefix.size(), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

bool IsPublishedName(std::string_view name) {
  // These are the names Finish keeps when it clears leftovers from the published folder.
  return name == kReleaseArchiveName || name == kReleaseDigestName ||
         name == kReleaseStatementName || name == kReleaseMetaName || IsKeySetName(name) ||
         IsContentArchiveName(name);
}

struct TArchiveFile {
  std::string name;
  timespec modified{};
};

// The content-addressed archives in `folder` other than `current`, newest first.
std::vector<TArchiveFile> OtherArchives(const std::string& folder, const std::string& current) {
  std::vector<TArchiveFile> archives;
  for (std::string& name : ListFolder(folder)) {
    struct stat st {};
    // The current archive, names that are not content archives, and files whose stat fails are
    // left out of the list.
    if (name == current || !IsContentArchiveName(name) ||
        ::stat((folder + "/" + name).c_str(), &st) != 0) {
      continue;
    }
    archives.push_back({std::move(name), st.st_mtim});
  }
  // The list is sorted newest first by modification time, comparing seconds and then nanoseconds;
  // ties are broken by name so the order is always the same.
  std::sort(archives.begin(), archives.end(), [](const TArchiveFile& a, const TArchiveFile& b) {
    if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec > b.modified.tv_sec;
    if (a.modified.tv_nsec != b.modified.tv_nsec) return a.modified.tv_nsec > b.modified.tv_nsec;
    return a.name < b.name;
  });
  return archives;
}

}  // namespace

TSignedRun::TSignedRun(const TSignedOptions& options) : options_(options) {
  RequireFolder(options.folder, "output folder");
  const std::string stateFolder = FolderOf(options.statePath);
  RequireFolder(stateFolder, "publisher state folder");
  folderLock_ = std::make_unique<TFolderLock>(options.folder);
  // The output folder is locked first, and a state folder that this lock reports holding is
  // refused before the state lock is taken.
  if (folderLock_->Holds(stateFolder)) {
    throw EReleaseRefused("the publisher state " + options.statePath +
                          " must not lie in the published folder, where whoever can change the "
                          "server's files could change it; keep it with the signing keys");
  }
  stateLock_ = std::make_unique<TFolderLock>(stateFolder);
  // The time is taken once, so the key-set expiry check, the new expiry and updater verification
  // all use the same instant.
  now_ = UtcNow();

  for (const TKeyFile& key : options.releaseKeys) signers_.push_back(LoadSigner(key));
  if (options.newSeries) {
    // `at(0)` throws std::out_of_range when a new series is requested with no key-set path.
    state_ =
        TPublisherState::Begin(options.statePath, options.keySetPaths.at(0), options.firstSerial);
  } else {
    state_ = TPublisherState::Load(options.statePath);
  }
  // With a new series, the first path has already started the series, so adoption begins at the
  // second.
  for (size_t i = options.newSeries ? 1 : 0; i < options.keySetPaths.size(); ++i) {
    state_.Adopt(options.keySetPaths[i]);
  }

  const TKeySet& keySet = state_.KeySet();
  std::set<std::string> distinct;
  for (const TLoadedSigner& signer : signers_) {
    // Each signer is matched by its public key, and the id given on the command line must then
    // equal the key's id in the set.
    const TReleaseKey* key = FindKey(keySet.releaseKeys, signer.publicBase64);
    if (key == nullptr) {
      throw EReleaseRefused(signer.file.path + " (key id \"" + signer.file.id +
                            "\") is not a release key of " + SetName(keySet.version) +
                            ", the publisher state's key set");
    }
    if (key->id != signer.file.id) {
      throw EReleaseRefused(signer.file.path + " is release key \"" + key->id + "\" of " +
                            SetName(keySet.version) + ", not \"" + signer.file.id + "\"");
    }
    // Ids are counted once each, so the same key given twice counts as one. With a threshold of 2
    // and two files of one key, 1 < 2 is refused.
    distinct.insert(key->id);
  }
  if (distinct.size() < keySet.releaseThreshold) {
    throw EReleaseRefused(std::to_string(distinct.size()) + " release key(s) of " +
                          SetName(keySet.version) + " given; its releases need " +
                          std::to_string(keySet.releaseThreshold));
  }
  if (keySet.expires <= now_) {
    throw EReleaseRefused(SetName(keySet.version) + " expired at " + FormatUtcTime(keySet.expires) +
                          "; updaters refuse what it signs: make, sign and adopt the next one");
  }
}

TSignedRun::~TSignedRun() = default;

void TSignedRun::Note(const std::string& text) const {
  if (options_.note) options_.note(text);
}

void TSignedRun::RefuseFolderAhead(const TFolderRelease& release) const {
  // A release that is absent is no obstacle. One that does not verify is noted and ignored,
  // because updaters would not accept it either.
  if (!release.present) return;
  const std::string where = options_.folder + "/" + kReleaseMetaName;
  if (!release.verified) {
    Note("ignored " + where + ", which does not verify: " + release.problem);
    return;
  }
  const TReleaseMeta& meta = release.meta->fields;
  const uint64_t version = state_.KeySet().version;
  const uint64_t next = state_.NextSerial();
  // With the state at set 3 and next serial 8: serial 7 under set 3 passes, serial 8 under set 3
  // is refused, any serial under set 4 is refused, and anything under set 2 passes.
  if (meta.keySet > version || (meta.keySet == version && meta.serial >= next)) {
    throw EReleaseRefused(
        where + " is serial " + std::to_string(meta.serial) + " under " + SetName(meta.keySet) +
        ", validly signed and not below serial " + std::to_string(next) + " under " +
        SetName(version) + " that " + state_.Path() +
        " would sign next: the folder is ahead of this state (published from another state, or "
        "this one is an old copy); updaters that installed it would refuse the new one");
  }
}

std::string TSignedRun::SignedMeta(TReleaseMeta& fields, uint64_t serial) const {
  const TKeySet& keySet = state_.KeySet();
  fields.keySet = keySet.version;
  fields.serial = serial;
  // The expiry is counted from the run's single `now_`; for example, 7 days is 604800 seconds.
  fields.expires = now_ + options_.expiresInDays * kSecondsPerDay;
  // An expiry past the key set's own expiry is only noted; the release is still signed.
  if (fields.expires > keySet.expires) {
    Note("the release expires at " + FormatUtcTime(fields.expires) + ", after " +
         SetName(keySet.version) + " (" + FormatUtcTime(keySet.expires) +
         "); updaters refuse it once the key set has expired");
  }
  const std::string body = ReleaseMetaBody(fields);
  std::vector<TMetaSignature> signatures;
  std::set<std::string> signedBy;
  for (const TLoadedSigner& signer : signers_) {
    // Only one signature is made per key id, even when the same id was loaded more than once.
    if (!signedBy.insert(signer.file.id).second) continue;
    signatures.push_back({signer.file.id, signer.signer->Sign(body)});
  }
  return SignedText(body, signatures);
}

void TSignedRun::CheckWrittenMeta(const std::string& path, const TReleaseMeta& fields) const {
  const std::optional<std::string> text =
      ReadFileIfThere(path, kMaxReleaseMetaBytes, kReleaseMetaName);
  TSignedReleaseMeta written;
  try {
    // A missing file is parsed as empty text, so any parse failure becomes the refusal below.
    written = ParseReleaseMeta(text.value_or(std::string()));
  } catch (const std::exception& e) {
    throw EReleaseRefused(std::string("the written ") + kReleaseMetaName +
                          " cannot be read: " + e.what());
  }
  // The written body must equal the body built from `fields` byte for byte, and its signatures
  // must reach the current set's threshold.
  if (written.body != ReleaseMetaBody(fields) || !SignedByReleaseKeys(written, state_.KeySet())) {
    throw EReleaseRefused(std::string("the written ") + kReleaseMetaName +
                          " does not verify as what was signed");
  }
}

void TSignedRun::RefuseUpdaterThatWouldNotVerify(const TUpdaterBuild& build,
                                                 const std::string& bytes,
                                                 const std::string& metaText) const {
  const std::string what = "the updater for " + build.platform;
  std::optional<TTrustAnchor> anchor;
  try {
    // The root keys are looked up inside the build's own bytes. A refusal from that lookup is
    // reworded to name the platform.
    anchor = FindTrustAnchor(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  } catch (const EReleaseRefused& e) {
    throw EReleaseRefused(what + ": " + e.Message());
  }
  if (!anchor) {
    throw EReleaseRefused(what +
                          " carries no root keys: it would install whatever a server "
                          "sends, unverified");
  }
  // The key sets as updaters will find them: those this run publishes, else the folder's.
  const TKeySetFetch fetch = [this, published = KeySetsToPublish()](uint64_t version) {
    for (const TKeySetText& keySet : published) {
      if (keySet.keySet.version == version) return keySet.text;
    }
    const std::string name = KeySetFileName(version);
    const std::optional<std::string> there =
        ReadFileIfThere(options_.folder + "/" + name, kMaxKeySetBytes, name);
    if (!there) throw EReleaseRefused(options_.folder + "/" + name + " is not there");
    return *there;
  };
  try {
    // This verifies the signed metadata with the updater's verification function, at the run's own
    // time.
    VerifyUpdate(metaText, *anchor, std::nullopt, fetch, now_);
  } catch (const EReleaseRefused& e) {
    throw EReleaseRefused(what + " would refuse this release: " + e.Message());
  }
}

std::vector<TKeySetText> TSignedRun::KeySetsToPublish() const {
  std::vector<TKeySetText> toPublish = state_.Taken();
  // The state's current set is added unless it is already the last one taken.
  if (toPublish.empty() || toPublish.back().keySet.version != state_.KeySet().version) {
    toPublish.push_back({state_.Trust().keySetText, state_.KeySet()});
  }
  return toPublish;
}

std::vector<std::unique_ptr<TPendingFile>> TSignedRun::PendingKeySets() const {
  std::vector<std::unique_ptr<TPendingFile>> pending;
  for (const TKeySetText& keySet : KeySetsToPublish()) {
    const std::string name = KeySetFileName(keySet.keySet.version);
    const std::optional<std::string> there =
        ReadFileIfThere(options_.folder + "/" + name, kMaxKeySetBytes, name);
    // A set already in the folder must match exactly and is then left as it is. One that differs
    // refuses the run, because updaters would walk the served copy.
    if (there) {
      if (*there != keySet.text) {
        throw EReleaseRefused(options_.folder + "/" + name + " differs from " +
                              SetName(keySet.keySet.version) +
                              " of the publisher state; updaters would walk the one served");
      }
      continue;
    }
    pending.push_back(std::make_unique<TPendingFile>(options_.folder, name));
    pending.back()->Write(keySet.text);
  }
  return pending;
}

std::unique_ptr<TPendingFile> TSignedRun::PendingState(uint64_t serial) const {
  const std::string text = state_.Text(serial);
  // The state text is parsed back, and its serial and key-set text are compared with what was
  // meant, before anything is written.
  const TTrustState read = ParseTrustState(text);
  if (read.serial != serial || read.keySetText != state_.Trust().keySetText) {
    throw EReleaseRefused("the publisher state does not read back as written");
  }
  auto pending =
      std::make_unique<TPendingFile>(FolderOf(options_.statePath), BaseNameOf(options_.statePath));
  pending->Write(text);
  return pending;
}

void TSignedRun::Finish(const std::string& currentArchiveName) const {
  const std::vector<TArchiveFile> archives = OtherArchives(options_.folder, currentArchiveName);
  // Entries from the third newest onward are removed. An unlink that fails is skipped without a
  // note.
  for (size_t i = kKeptPreviousArchives; i < archives.size(); ++i) {
    const std::string path = options_.folder + "/" + archives[i].name;
    if (::unlink(path.c_str()) == 0) Note("removed " + path + ", older than the previous two");
  }
  RemoveLeftovers(options_.folder, IsPublishedName);
  const std::string stateName = BaseNameOf(options_.statePath);
  // In the state folder, only the state file itself counts as kept when leftovers are removed.
  RemoveLeftovers(FolderOf(options_.statePath),
                  [&stateName](std::string_view name) { return name == stateName; });
  SyncFolder(options_.folder);
  SyncFolder(FolderOf(options_.statePath));
}

void CommitPending(TPendingFile& file) {
  // Commit returns a nonzero error code on failure, and that code is included in the refusal.
  if (const int error = file.Commit()) {
    throw EReleaseRefused(SystemReason("cannot rename into " + file.FinalPath(), error));
  }
}

}  // namespace lumen::tools
