// The ground the publish-release tests share: a scratch folder with an output folder and the tool
// run as a program; for signed releases, a publisher's root and release keys on disk, its first
// key set made and signed with the tool, and the served release read back as an updater reads it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "release/crypto.h"
#include "release/key_set.h"
#include "release/release_meta.h"
#include "release/signer.h"
#include "release/trust.h"
#include "release/utc_time.h"
#include "tests/tools/tool_runner.h"

namespace lumen::test {

inline constexpr char kZip[] = "Lumen_Courier.zip";
inline constexpr char kMd5[] = "update.md5";
inline constexpr char kExe[] = "Lumen_Courier.exe";
inline constexpr char kSig[] = "Lumen_Courier.zip.sig";
inline constexpr char kMeta[] = "Lumen_Courier.release";

class PublishReleaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_.Path();
    out_ = root_ + "/out";
    std::filesystem::create_directory(out_);
  }

  std::string Input(const std::string& name, const std::string& bytes) {
    const std::string path = root_ + "/" + name;
    WriteTextFile(path, bytes);
    return path;
  }
  TRunResult Publish(const std::vector<std::string>& args) {
    return RunProgram(ToolPath("publish-release"), args);
  }
  TRunResult Check(const std::string& folder) { return Publish({"--check", folder}); }
  // A refused check: status 1, nothing on standard output, every reason on standard error.
  static void ExpectRefusedNaming(const TRunResult& r, const std::vector<std::string>& reasons) {
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    for (const std::string& reason : reasons) {
      EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    }
  }
  // Every file of the folder with its bytes.
  std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const std::string& name : scratch_.List(folder)) {
      const std::string path = folder + "/" + name;
      files[name] = std::filesystem::is_directory(path) ? "<folder>" : ReadTextFile(path);
    }
    return files;
  }

  ScratchDir scratch_;
  std::string root_;
  std::string out_;
};

// What a folder serves to an updater that verifies signed releases.
struct TServed {
  TReleaseMeta meta;
  std::string metaText;
  std::string archive;  // the bytes of the archive the metadata names
  uint64_t keySetsWalked = 0;
};

// A publisher: roots root-a and root-b (both needed), release keys rel-a, rel-b and rel-c (two
// needed), a spare root root-c and a version-1 key v1, all on disk under keys/; key set 1 made and
// signed by the tool. No release is published yet.
class PublishSignedReleaseTest : public PublishReleaseTest {
 protected:
  struct TKeyFiles {
    TKeyPairPem pair;
    std::string privatePath;
    std::string publicPath;
  };

  void SetUp() override {
    PublishReleaseTest::SetUp();
    keys_ = root_ + "/keys";
    std::filesystem::create_directory(keys_);
    state_ = keys_ + "/publisher.state";
    keySet1_ = keys_ + "/keyset-1";
    for (const char* id : {"root-a", "root-b", "root-c", "rel-a", "rel-b", "rel-c", "v1"}) {
      TKeyFiles& key = keyFiles_[id];
      key.pair = GenerateP256KeyPair();
      key.privatePath = keys_ + "/" + id + ".pem";
      key.publicPath = keys_ + "/" + id + ".pub.pem";
      WriteTextFile(key.privatePath, key.pair.privateKeyPem);
      WriteTextFile(key.publicPath, key.pair.publicKeyPem);
    }
    const TRunResult made = MakeKeySet(1, {"root-a", "root-b"}, 2, {"rel-a", "rel-b", "rel-c"}, 2,
                                       {"root-a", "root-b"}, "", keySet1_);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    ASSERT_NE(made.out.find("complete"), std::string::npos) << made.out;
  }

  const TKeyFiles& Key(const std::string& id) { return keyFiles_.at(id); }
  std::string KeyArg(const std::string& id, bool isPrivate) {
    return id + "=" + (isPrivate ? Key(id).privatePath : Key(id).publicPath);
  }

  TRunResult MakeKeySet(uint64_t version, const std::vector<std::string>& roots,
                        uint32_t rootThreshold, const std::vector<std::string>& releaseKeys,
                        uint32_t releaseThreshold, const std::vector<std::string>& signers,
                        const std::string& previous, const std::string& outPath) {
    std::vector<std::string> args = {"--make-keyset",
                                     "--version",
                                     std::to_string(version),
                                     "--root-threshold",
                                     std::to_string(rootThreshold),
                                     "--release-threshold",
                                     std::to_string(releaseThreshold)};
    for (const std::string& id : roots) args.insert(args.end(), {"--root", KeyArg(id, false)});
    for (const std::string& id : releaseKeys) {
      args.insert(args.end(), {"--release", KeyArg(id, false)});
    }
    for (const std::string& id : signers) args.insert(args.end(), {"--sign", KeyArg(id, true)});
    if (!previous.empty()) args.insert(args.end(), {"--previous", previous});
    args.push_back(outPath);
    return Publish(args);
  }

  // --key FILE --key-id ID for each release key, and the state.
  std::vector<std::string> Signing(const std::vector<std::string>& ids) {
    std::vector<std::string> args;
    for (const std::string& id : ids) {
      args.insert(args.end(), {"--key", Key(id).privatePath, "--key-id", id});
    }
    args.insert(args.end(), {"--state", state_});
    return args;
  }
  std::vector<std::string> PublishArgs(const std::string& exe,
                                       const std::vector<std::string>& extra = {},
                                       const std::vector<std::string>& ids = {"rel-a", "rel-b"}) {
    std::vector<std::string> args = Signing(ids);
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {exe, out_});
    return args;
  }
  TRunResult PublishSigned(const std::string& exe, const std::vector<std::string>& extra = {},
                           const std::vector<std::string>& ids = {"rel-a", "rel-b"}) {
    return Publish(PublishArgs(exe, extra, ids));
  }
  std::vector<std::string> NewSeries() { return {"--new-series", "--keyset", keySet1_}; }
  TRunResult Refresh(const std::vector<std::string>& extra = {},
                     const std::vector<std::string>& ids = {"rel-a", "rel-b"}) {
    std::vector<std::string> args = {"--refresh"};
    const std::vector<std::string> signing = Signing(ids);
    args.insert(args.end(), signing.begin(), signing.end());
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(out_);
    return Publish(args);
  }

  // The trust an updater built with the roots of key set 1 starts from.
  TTrustAnchor Anchor() {
    return {
        {{"root-a", Key("root-a").pair.publicKeyPem}, {"root-b", Key("root-b").pair.publicKeyPem}},
        2,
        1,
        0};
  }
  // The release `folder` serves, verified from the anchor along the folder's key sets, with the
  // archive it names, which must be there with the signed size and SHA-256.
  TServed Served(const std::string& folder) {
    TServed served;
    served.metaText = ReadTextFile(folder + "/" + kMeta);
    const TVerifiedUpdate verified = VerifyUpdate(
        served.metaText, Anchor(), std::nullopt,
        [&folder](uint64_t version) {
          return ReadTextFile(folder + "/keyset." + std::to_string(version));
        },
        UtcNow());
    served.meta = verified.release;
    served.keySetsWalked = verified.keySetsWalked;
    served.archive = ReadTextFile(folder + "/" + ReleaseArchiveName(served.meta.archiveSha256));
    EXPECT_EQ(served.archive.size(), served.meta.archiveSize);
    EXPECT_EQ(Sha256(served.archive), served.meta.archiveSha256);
    return served;
  }

  // Release metadata with `fields`, signed by the given release keys.
  std::string SignedMeta(const TReleaseMeta& fields, const std::vector<std::string>& ids) {
    const std::string body = ReleaseMetaBody(fields);
    std::vector<TMetaSignature> signatures;
    for (const std::string& id : ids) {
      signatures.push_back({id, TReleaseSigner(Key(id).pair.privateKeyPem).Sign(body)});
    }
    return SignedText(body, signatures);
  }

  // Names in `folder` that a publish leaves behind by mistake: hidden temporary files.
  std::vector<std::string> Hidden(const std::string& folder) {
    std::vector<std::string> hidden;
    for (const std::string& name : scratch_.List(folder)) {
      if (name[0] == '.') hidden.push_back(name);
    }
    return hidden;
  }

  std::string keys_;
  std::string state_;
  std::string keySet1_;
  std::map<std::string, TKeyFiles> keyFiles_;
};

}  // namespace lumen::test
