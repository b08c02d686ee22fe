// Scratch folders and whole-file helpers for tests.
#include "tests/support/scratch_dir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

namespace lumen::test {

// Makes the shared base "<LUMEN_BINARY_DIR>/scratch" first; create_directories succeeds when it
// already exists. It then tries up to 100 random names of the form "t." plus six characters and
// throws std::runtime_error only if all of them are taken.
ScratchDir::ScratchDir() {
  const std::filesystem::path base = std::filesystem::path(LUMEN_BINARY_DIR) / "scratch";
  std::filesystem::create_directories(base);
  // create_directory says whether it made the folder, so a name another test holds is never
  // shared: parallel tests each get a folder of their own.
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  // kLetters holds 36 characters plus its terminating zero, so sizeof is 37 and index 35 is the
  // last one drawn; the zero is never picked.
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "t.";
    for (int i = 0; i < 6; ++i) name += kLetters[pick(random)];
    // create_directory returns false for a name that already exists, which means another try; any
    // other failure throws std::filesystem::filesystem_error.
    if (std::filesystem::create_directory(base / name)) {
      path_ = (base / name).string();
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch folder");
}

// Errors go into `ignored` rather than being thrown, so anything that still cannot be removed is
// left behind without a word.
ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // A test may have left a folder read-only; make everything removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Symlinks are skipped because permissions follows a link by default and would change its
    // target, which may lie outside the scratch folder.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  // The iterator does not visit the root itself, so its permissions are restored separately before
  // remove_all.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

// An empty `folder` lists the scratch root. Only bare names are returned, sorted so that tests do
// not depend on directory order. A missing folder throws filesystem_error.
std::vector<std::string> ScratchDir::List(const std::string& folder) const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? path_ : folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Binary mode writes the bytes unchanged (no CR added on Windows) and trunc replaces any earlier
// contents; good() catches both a failed open and a failed write.
void WriteTextFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.good()) throw std::runtime_error("cannot write " + path);
}

// Binary mode returns the bytes exactly as stored, line endings included.
std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace lumen::test
