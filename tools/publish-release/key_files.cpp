// Reading the publisher's key files and matching keys by their public halves.
#include "tools/publish-release/key_files.h"

#include <exception>

#include "platform/stream.h"
#include "release/release_error.h"
#include "tools/common/archive_in_memory.h"

namespace lumen::tools {

std::optional<TKeyFile> ParseKeyFileArgument(std::string_view text) {
  const size_t equals = text.find('=');
  // Splits at the first '=', so the path may contain '=' but the id cannot. "=x", "x=" and "x"
  // give none.
  if (equals == std::string_view::npos || equals == 0 || equals + 1 == text.size()) {
    return std::nullopt;
  }
  return TKeyFile{std::string(text.substr(0, equals)), std::string(text.substr(equals + 1))};
}

std::string ReadKeyFile(const std::string& path) {
  TMemoryStream file;
  try {
    file.LoadFromFile(path);
  } catch (const std::exception& e) {
    // The message starts "key file ", followed by FailureText's text.
    throw EReleaseRefused("key file " + FailureText(e));
  }
  return std::string(reinterpret_cast<const char*>(file.Memory()),
                     static_cast<size_t>(file.Size()));
}

TLoadedSigner LoadSigner(const TKeyFile& file) {
  TLoadedSigner loaded;
  loaded.file = file;
  try {
    loaded.signer = std::make_unique<TReleaseSigner>(ReadKeyFile(file.path));
    // The public half's base64 is computed once here, for comparison against key sets. Any failure
    // is refused with the file's path in front.
    loaded.publicBase64 = PublicKeyBase64(loaded.signer->PublicKeyPem());
  } catch (const std::exception& e) {
    throw EReleaseRefused(file.path + ": " + e.what());
  }
  return loaded;
}

TReleaseKey LoadPublicKey(const TKeyFile& file) {
  TReleaseKey key{file.id, ReadKeyFile(file.path)};
  try {
    // Written back from its DER form, so that a key set never holds anything but the key.
    key.publicKeyPem = PublicKeyPem(PublicKeyBase64(key.publicKeyPem));
  } catch (const std::exception& e) {
    throw EReleaseRefused(file.path + ": " + e.what());
  }
  return key;
}

const TReleaseKey* FindKey(const std::vector<TReleaseKey>& keys, std::string_view publicBase64) {
  for (const TReleaseKey& key : keys) {
    // Compares canonical DER base64, so two PEM files of the same key match even if they are
    // formatted differently. Each key is converted again on every call.
    if (PublicKeyBase64(key.publicKeyPem) == publicBase64) return &key;
  }
  return nullptr;
}

const TReleaseKey* FindKeyId(const std::vector<TReleaseKey>& keys, std::string_view id) {
  for (const TReleaseKey& key : keys) {
    // Returns the first key with that id, so a later duplicate is never found.
    if (key.id == id) return &key;
  }
  return nullptr;
}

}  // namespace lumen::tools
