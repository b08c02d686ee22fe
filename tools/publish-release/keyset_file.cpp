// Reading key set files, signed or not yet signed.
#include "tools/publish-release/keyset_file.h"

#include <optional>
#include <vector>

#include "release/release_error.h"
#include "tools/publish-release/folder_files.h"

namespace lumen::tools {

std::string ReadKeySetText(const std::string& path) {
  std::optional<std::string> text = ReadFileIfThere(path, kMaxKeySetBytes, "key set");
  if (!text) throw EReleaseRefused("key set " + path + ": No such file or directory");
  return std::move(*text);
}

TSignedKeySet ParseKeySetDraft(std::string_view text) {
  constexpr std::string_view kSignature = "signature ";
  if (text.starts_with(kSignature) || text.find("\nsignature ") != std::string_view::npos) {
    return ParseKeySet(text);
  }
  // The reader requires a signature line; one under an id no key has, over a minimal DER value,
  // lets it judge every other line by its own rules, and is dropped again.
  const std::vector<TMetaSignature> placeholder = {
      {"unsigned-draft", {0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01}}};
  TSignedKeySet draft = ParseKeySet(SignedText(text, placeholder));
  draft.signatures.clear();
  return draft;
}

std::string KeySetFileName(uint64_t version) {
  return "keyset." + std::to_string(version);
}

}  // namespace lumen::tools
