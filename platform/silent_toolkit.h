// TSilentToolkit: the toolkit of runs without a window. Its forms are never shown, and whatever
// would ask the person at the screen gets the most careful answer, since nobody is there.
//
// Contract:
// - A form's controls keep what is set on them, so the program reads back what it wrote.
// - A message box answers No to a question and OK to anything else; the password prompt is
//   cancelled; a question box answers kIdCancel. So an unexpected question in a run without a
//   person never goes on with the riskier choice.
// - Run returns at once; Close and ProcessMessages do nothing. Needs no display.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/toolkit.h"

namespace lumen {

class TSilentToolkit : public IToolkit {
 public:
  std::unique_ptr<IWindow> CreateForm(const TFormSpec& spec, IFormEvents& events) override;
  void Run() override {}
  bool PasswordPrompt(const std::string& caption, const std::string& label,
                      std::string& password) override;
};

}  // namespace lumen
