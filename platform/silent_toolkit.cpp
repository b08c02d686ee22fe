// The toolkit of runs without a window; see silent_toolkit.h.
#include "platform/silent_toolkit.h"

#include <map>

namespace lumen {
namespace {

// Per-control state that a silent form keeps so the program can read back what it set. The
// defaults match what the getters report for a control never touched: enabled, position 0, maximum
// 100.
struct TSilentControl {
  std::string caption;
  bool enabled = true;
  int32_t position = 0;
  int32_t max = 100;
};

class TSilentWindow : public IWindow {
 public:
  // Only captions come from the spec; every other field starts at its default. The setters use
  // operator[], so a name the spec lacks is created on its first set rather than refused.
  explicit TSilentWindow(const TFormSpec& spec) {
    for (const TControlSpec& control : spec.controls) {
      controls_[control.name].caption = control.caption;
    }
  }

  void SetCaption(const std::string& control, const std::string& text) override {
    controls_[control].caption = text;
  }
  std::string Caption(const std::string& control) const override {
    const auto it = controls_.find(control);
    return it == controls_.end() ? std::string() : it->second.caption;
  }
  void SetEnabled(const std::string& control, bool enabled) override {
    controls_[control].enabled = enabled;
  }
  bool Enabled(const std::string& control) const override {
    const auto it = controls_.find(control);
    // A control never seen counts as enabled, the same as a fresh TSilentControl.
    return it == controls_.end() || it->second.enabled;
  }
  // The minimum is dropped; only the maximum is kept, for ProgressMax.
  void SetProgressRange(const std::string& control, int32_t, int32_t max) override {
    controls_[control].max = max;
  }
  void SetProgressPosition(const std::string& control, int32_t position) override {
    controls_[control].position = position;
  }
  int32_t ProgressPosition(const std::string& control) const override {
    const auto it = controls_.find(control);
    return it == controls_.end() ? 0 : it->second.position;
  }
  int32_t ProgressMax(const std::string& control) const override {
    const auto it = controls_.find(control);
    return it == controls_.end() ? 100 : it->second.max;
  }
  int MessageBox(const std::string&, const std::string&, uint32_t flags) override {
    // Nothing is shown. Answers kIdNo when the flags' low four bits equal kMbYesNo, and kIdOk for
    // any other flags.
    return (flags & 0x0F) == kMbYesNo ? kIdNo : kIdOk;
  }
  void ProcessMessages() override {}
  void Close() override {}

 private:
  std::map<std::string, TSilentControl> controls_;
};

}  // namespace

// The events object is not kept, because a silent window never raises events.
std::unique_ptr<IWindow> TSilentToolkit::CreateForm(const TFormSpec& spec, IFormEvents&) {
  return std::make_unique<TSilentWindow>(spec);
}

// Always reports the prompt as cancelled and leaves password as it was.
bool TSilentToolkit::PasswordPrompt(const std::string&, const std::string&, std::string&) {
  return false;
}

}  // namespace lumen
