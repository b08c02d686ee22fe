// Key sets made and signed by their root holders: every signing key must be a root of the set or
// of the one before it, and the file says how far the signatures have come.
#include "tools/publish-release/keyset_tool.h"

#include <sys/stat.h>

#include <exception>

#include "release/release_error.h"
#include "tools/publish-release/folder_files.h"
#include "tools/publish-release/keyset_file.h"

namespace lumen::tools {

namespace {

std::string VersionName(uint64_t version) {
  return "keyset " + std::to_string(version);
}

// The set before `version`, which must carry its own roots' threshold: the one before it is not at
// hand to check more.
std::optional<TKeySet> ReadPrevious(const TKeySetSigning& signing, uint64_t version) {
  // Without --previous, only version 1 or a run with no signers goes on. For example, an unsigned
  // draft of version 3 can be written this way, but signing it cannot.
  if (!signing.previousPath) {
    if (version > 1 && !signing.signers.empty()) {
      throw EReleaseRefused("signing " + VersionName(version) +
                            " needs the key set before it, whose roots must sign it too: give "
                            "--previous with " +
                            KeySetFileName(version - 1));
    }
    return std::nullopt;
  }
  if (version == 1) {
    throw EReleaseRefused("--previous is for key sets after version 1; " + VersionName(1) +
                          " is signed by its own roots alone");
  }
  const std::string text = ReadKeySetText(*signing.previousPath);
  TSignedKeySet previous;
  try {
    previous = ParseKeySet(text);
  } catch (const std::exception& e) {
    throw EReleaseRefused(*signing.previousPath + ": " + e.what());
  }
  // Signing version 4 needs exactly keyset 3.
  if (previous.keySet.version != version - 1) {
    throw EReleaseRefused(*signing.previousPath + " is " + VersionName(previous.keySet.version) +
                          ", not " + VersionName(version - 1) + ", the one before " +
                          VersionName(version));
  }
  // The earlier set's own signatures are counted against its own roots, since nothing before it is
  // at hand.
  if (CountValidSignatures(previous.body, previous.signatures, previous.keySet.roots) <
      previous.keySet.rootThreshold) {
    throw EReleaseRefused(*signing.previousPath + " does not carry its own roots' threshold of " +
                          "signatures; it is no key set updaters accept");
  }
  return previous.keySet;
}

// Whether the signer is the root `set` names by its id; refuses an id that names another key.
bool IsRootOf(const TLoadedSigner& signer, const TKeySet& set) {
  // The root is found by id first. If that id names a different key, the run is refused instead of
  // returning false.
  const TReleaseKey* named = FindKeyId(set.roots, signer.file.id);
  if (named == nullptr) return false;
  if (PublicKeyBase64(named->publicKeyPem) != signer.publicBase64) {
    throw EReleaseRefused("root \"" + signer.file.id + "\" of " + VersionName(set.version) +
                          " is another key than the one " + signer.file.path + " holds");
  }
  return true;
}

std::string RoleOf(const TLoadedSigner& signer, const TKeySet& own,
                   const std::optional<TKeySet>& previous) {
  std::string role;
  // Checks both sets in turn, so a key in both gives a role such as "r1: root of keyset 4 and of
  // keyset 3".
  for (const TKeySet* set : {&own, previous ? &*previous : nullptr}) {
    if (set == nullptr || !IsRootOf(signer, *set)) continue;
    role += (role.empty() ? "root of " : " and of ") + VersionName(set->version);
  }
  if (!role.empty()) return signer.file.id + ": " + role;
  for (const TKeySet* set : {&own, previous ? &*previous : nullptr}) {
    if (set == nullptr) continue;
    // The key is a root under another id. The refusal names the id to sign with.
    if (const TReleaseKey* key = FindKey(set->roots, signer.publicBase64)) {
      throw EReleaseRefused(signer.file.path + " holds root \"" + key->id + "\" of " +
                            VersionName(set->version) + "; sign as " + key->id + "=" +
                            signer.file.path);
    }
  }
  throw EReleaseRefused(signer.file.path + " (\"" + signer.file.id + "\") is no root of " +
                        VersionName(own.version) +
                        (previous ? " nor of " + VersionName(previous->version) : "") +
                        "; only root keys sign key sets");
}

// Signs `draft` with every signer, replacing a signature a signer made before, and writes it.
TKeySetProgress SignAndWrite(TSignedKeySet draft, const TKeySetSigning& signing,
                             const std::string& path) {
  const TKeySet& own = draft.keySet;
  // Read before any private key is loaded, so a missing or bad --previous stops the run first.
  const std::optional<TKeySet> previous = ReadPrevious(signing, own.version);
  TKeySetProgress progress;
  progress.version = own.version;
  for (const TKeyFile& file : signing.signers) {
    const TLoadedSigner signer = LoadSigner(file);
    // RoleOf may refuse, so a signer that is not a root never adds a signature.
    progress.roles.push_back(RoleOf(signer, own, previous));
    TMetaSignature signature{file.id, signer.signer->Sign(draft.body)};
    bool replaced = false;
    for (TMetaSignature& existing : draft.signatures) {
      // Signatures are keyed by the id given on the command line, so signing again under the same
      // id replaces the earlier signature.
      if (existing.keyId == file.id) {
        existing = signature;
        replaced = true;
      }
    }
    if (!replaced) draft.signatures.push_back(std::move(signature));
  }
  const std::string text = SignedText(draft.body, draft.signatures);
  // The parser requires a signature line. An unsigned draft was already checked when it was read.
  if (!draft.signatures.empty()) ParseKeySet(text);  // within the format's limits as signed

  progress.ownSigned = CountValidSignatures(draft.body, draft.signatures, own.roots);
  progress.ownThreshold = own.rootThreshold;
  if (previous) {
    progress.previousSigned = CountValidSignatures(draft.body, draft.signatures, previous->roots);
    progress.previousThreshold = previous->rootThreshold;
  }
  // Version 1 needs only its own roots' threshold. A later version needs both thresholds, and then
  // VerifyKeySetStep must also pass, or the run is refused before writing. With thresholds 2 and
  // 2, two own signatures and one previous one leave it incomplete.
  const bool ownDone = progress.ownSigned >= own.rootThreshold;
  if (own.version == 1 && ownDone) {
    VerifyKeySetStep(text, own.roots, own.rootThreshold, 1);
    progress.complete = true;
  } else if (previous && ownDone && *progress.previousSigned >= previous->rootThreshold) {
    VerifyKeySetStep(text, previous->roots, previous->rootThreshold, own.version);
    progress.complete = true;
  }

  // The file is written even when incomplete, so the next holder can add signatures. The pending
  // file replaces the old one atomically.
  TPendingFile file(FolderOf(path), BaseNameOf(path));
  file.Write(text);
  if (const int error = file.Commit()) {
    throw EReleaseRefused(SystemReason("cannot rename into " + path, error));
  }
  return progress;
}

}  // namespace

TKeySetProgress MakeKeySet(const TKeySetDraft& draft, const TKeySetSigning& signing,
                           const std::string& outPath) {
  struct stat st {};
  // lstat refuses anything at that path, even a dangling link.
  if (::lstat(outPath.c_str(), &st) == 0) {
    throw EReleaseRefused(outPath + " is there already; add signatures to it with --sign-keyset");
  }
  TKeySet keySet;
  keySet.version = draft.version;
  keySet.expires = draft.expires;
  keySet.rootThreshold = draft.rootThreshold;
  keySet.releaseThreshold = draft.releaseThreshold;
  // Keys are loaded in the order given. Each public key is rewritten from its DER form.
  for (const TKeyFile& root : draft.roots) keySet.roots.push_back(LoadPublicKey(root));
  for (const TKeyFile& key : draft.releaseKeys) keySet.releaseKeys.push_back(LoadPublicKey(key));
  TSignedKeySet unsignedSet;
  try {
    // The body is checked by the key set format's rules before anyone signs it.
    unsignedSet = ParseKeySetDraft(KeySetBody(keySet));
  } catch (const std::exception& e) {
    throw EReleaseRefused(std::string("not a valid key set: ") + e.what());
  }
  return SignAndWrite(std::move(unsignedSet), signing, outPath);
}

TKeySetProgress SignKeySet(const TKeySetSigning& signing, const std::string& path) {
  const std::string text = ReadKeySetText(path);
  TSignedKeySet existing;
  try {
    // Existing signatures stay unless a signer with the same id signs again.
    existing = ParseKeySetDraft(text);
  } catch (const std::exception& e) {
    throw EReleaseRefused(path + ": " + e.what());
  }
  return SignAndWrite(std::move(existing), signing, path);
}

}  // namespace lumen::tools
