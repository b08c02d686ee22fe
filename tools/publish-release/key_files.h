// Key files as the publisher keeps them: PEM files named on the command line, private halves
// loaded as signers, public halves compared in their one canonical DER form.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "release/key_set.h"
#include "release/signer.h"

namespace lumen::tools {

// A key named on the command line: its key id and the PEM file holding it.
struct TKeyFile {
  std::string id;
  std::string path;
};

// "ID=FILE"; none when there is no '=' or either side is empty.
std::optional<TKeyFile> ParseKeyFileArgument(std::string_view text);

// The whole text of a key file; refused, naming the file, when it cannot be read.
std::string ReadKeyFile(const std::string& path);

// A private key ready to sign, with the public half it belongs to.
struct TLoadedSigner {
  TKeyFile file;
  std::unique_ptr<TReleaseSigner> signer;
  std::string publicBase64;  // the public half's DER, base64, as a key set writes it
};

TLoadedSigner LoadSigner(const TKeyFile& file);

// The public key in `file`, under its id.
TReleaseKey LoadPublicKey(const TKeyFile& file);

// The key of `keys` whose public half is `publicBase64`; none when no key there is it.
const TReleaseKey* FindKey(const std::vector<TReleaseKey>& keys, std::string_view publicBase64);
// The key of `keys` named `id`; none when no key there has that id.
const TReleaseKey* FindKeyId(const std::vector<TReleaseKey>& keys, std::string_view id);

}  // namespace lumen::tools
