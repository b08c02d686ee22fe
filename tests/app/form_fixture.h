// The update window on the scripted toolkit, beside a companion executable in a scratch folder:
// what every test of the window starts from, whichever server it talks to.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/unit1.h"
#include "platform/codepage.h"
#include "platform/scripted_toolkit.h"
#include "tests/support/scratch_dir.h"

namespace lumen::test {

// The companion executable's bytes and their well-known MD5.
inline const std::string kExeBytes = "abc";
inline const std::string kExeDigest = "900150983cd24fb0d6963f7d28e17f72";

inline std::string A(const char* utf8) {
  return Utf8ToAnsi(utf8);
}

class FormFixture : public testing::Test {
 protected:
  void SetUp() override { WriteTextFile(exePath, kExeBytes); }
  void TearDown() override {
    form.reset();
    EXPECT_EQ(toolkit.Violations(), std::vector<std::string>{});
    EXPECT_EQ(toolkit.PendingBoxAnswers(), 0u);
  }
  // The window for the server at `host`, next to the companion executable.
  void MakeForm(const std::string& host) {
    form.reset();
    // No keys and plain http, whatever the build has: the behaviours without signed releases.
    form =
        std::make_unique<TForm1>(toolkit, TForm1Settings{.updateServerHost = host,
                                                         .ownExePath = dir / "lumen-updater",
                                                         .trust = TTrustAnchor{},
                                                         .updateScheme = "http"});
  }

  ScratchDir dir;
  std::string exePath = dir / "Lumen_Courier.exe";
  TScriptedToolkit toolkit;
  std::unique_ptr<TForm1> form;
};

}  // namespace lumen::test
