// The scripted toolkit: forms as plain state plus an ordered record of every call, so tests can
// assert both on what the window shows now and on how it got there.
#include "platform/scripted_toolkit.h"

#include <algorithm>

namespace lumen {

// Shared through a shared_ptr by the toolkit and each window it creates, so a window that outlives
// the toolkit can still change and record state; only the hooks reached through `toolkit` are
// skipped then.
struct TScriptedToolkit::TState {
  TScriptedToolkit* toolkit = nullptr;  // null once the toolkit is gone
  std::vector<TScriptEvent> events;
  // Answers are taken from the front in the order queued; a box or prompt that finds its queue
  // empty is a violation rather than a default answer.
  std::deque<int> boxAnswers;
  std::deque<std::optional<std::string>> passwordAnswers;
  // Kept as well as thrown, so a test still sees a violation when the code under test catches the
  // exception.
  std::vector<std::string> violations;
  bool hasForm = false;
  TFormSpec spec;
  std::map<std::string, TControlState> controls;
  IFormEvents* formEvents = nullptr;
  bool closed = false;
  bool inProcessMessages = false;

  // Being noreturn lets ControlNamed and ProgressNamed hand back `it->second` or the control right
  // after their checks, with no end iterator ever dereferenced.
  [[noreturn]] void Violation(const std::string& what) {
    violations.push_back(what);
    throw EScriptViolation(what);
  }

  TControlState& ControlNamed(const std::string& name) {
    const auto it = controls.find(name);
    if (it == controls.end()) Violation("no control named \"" + name + "\" on the form");
    return it->second;
  }

  // A call that works only on bars, such as SetProgressPosition on a control declared as a button,
  // ends here in a violation instead of silently storing a position.
  TControlState& ProgressNamed(const std::string& name) {
    TControlState& control = ControlNamed(name);
    if (control.kind != TControlKind::ProgressBar) Violation("\"" + name + "\" is no progress bar");
    return control;
  }

  void Record(TScriptEvent event) { events.push_back(std::move(event)); }
};

namespace {

// The answers a box can give, by its button flags; other button sets are not checked.
bool AnswerFits(uint32_t flags, int answer) {
  // Only the low four bits pick the button set, so other bits in the flags do not change which
  // answers fit; for example, kIdOk queued for a yes/no box fails.
  switch (flags & 0x0F) {
    case kMbOk:
      return answer == kIdOk;
    case kMbYesNo:
      return answer == kIdYes || answer == kIdNo;
    default:
      return true;
  }
}

}  // namespace

class TScriptedToolkit::TWindow : public IWindow {
 public:
  explicit TWindow(std::shared_ptr<TState> state) : state_(std::move(state)) {}

  void SetCaption(const std::string& control, const std::string& text) override {
    state_->ControlNamed(control).caption = text;
    state_->Record({.kind = TScriptEventKind::Caption, .control = control, .text = text});
  }
  std::string Caption(const std::string& control) const override {
    return state_->ControlNamed(control).caption;
  }
  void SetEnabled(const std::string& control, bool enabled) override {
    state_->ControlNamed(control).enabled = enabled;
    state_->Record({.kind = TScriptEventKind::Enabled, .control = control, .value = enabled});
  }
  bool Enabled(const std::string& control) const override {
    return state_->ControlNamed(control).enabled;
  }
  void SetProgressRange(const std::string& control, int32_t min, int32_t max) override {
    TControlState& bar = state_->ProgressNamed(control);
    bar.progressMin = min;
    bar.progressMax = max;
    state_->Record(
        {.kind = TScriptEventKind::ProgressRange, .control = control, .value = min, .value2 = max});
  }
  void SetProgressPosition(const std::string& control, int32_t position) override {
    state_->ProgressNamed(control).progressPosition = position;
    state_->Record(
        {.kind = TScriptEventKind::ProgressPosition, .control = control, .value = position});
  }
  int32_t ProgressPosition(const std::string& control) const override {
    return state_->ProgressNamed(control).progressPosition;
  }
  int32_t ProgressMax(const std::string& control) const override {
    return state_->ProgressNamed(control).progressMax;
  }

  int MessageBox(const std::string& text, const std::string& caption, uint32_t flags) override {
    TScriptEvent event{
        .kind = TScriptEventKind::MessageBox, .text = text, .caption = caption, .flags = flags};
    // The hook hears of every box before its answer is checked, including boxes that end in a
    // violation.
    if (state_->toolkit != nullptr && state_->toolkit->OnMessageBox) {
      state_->toolkit->OnMessageBox(text);
    }
    // The unanswered box is recorded before the throw, so the event list and Boxes() still show
    // it.
    if (state_->boxAnswers.empty()) {
      state_->Record(event);
      state_->Violation("unexpected message box \"" + text + "\" (no answer queued)");
    }
    const int answer = state_->boxAnswers.front();
    state_->boxAnswers.pop_front();
    // The answer travels with the event, which is where Boxes() reads it back from.
    event.value = answer;
    state_->Record(event);
    // The answer has already been consumed and recorded when it is found not to fit, so the queue
    // has moved on past it.
    if (!AnswerFits(flags, answer)) {
      state_->Violation("queued answer " + std::to_string(answer) + " fits no button of box \"" +
                        text + "\"");
    }
    return answer;
  }

  void ProcessMessages() override {
    // Recorded before the guard, so ProcessMessagesCount counts nested calls too, although they
    // run no work.
    state_->Record({.kind = TScriptEventKind::ProcessMessages});
    // Like a real toolkit's yield, a nested call does not run the pending work again.
    if (state_->inProcessMessages || state_->toolkit == nullptr) return;
    const auto& callback = state_->toolkit->OnProcessMessages;
    if (!callback) return;
    state_->inProcessMessages = true;
    // Clears the flag when the scope ends, even if the callback throws, so a later call can run
    // the work again.
    struct TReset {
      bool& flag;
      ~TReset() { flag = false; }
    } reset{state_->inProcessMessages};
    // A copy, so the callback may replace or clear itself.
    const std::function<void()> run = callback;
    run();
  }

  void Close() override {
    state_->closed = true;
    // Value 0 marks a close by the program, as against 1 from UserClose.
    state_->Record({.kind = TScriptEventKind::Close, .value = 0});
  }

 private:
  std::shared_ptr<TState> state_;
};

TScriptedToolkit::TScriptedToolkit() : state_(std::make_shared<TState>()) {
  state_->toolkit = this;
}

TScriptedToolkit::~TScriptedToolkit() {
  // Windows still alive after this see a null toolkit and skip the OnMessageBox and
  // OnProcessMessages hooks.
  state_->toolkit = nullptr;
}

std::unique_ptr<IWindow> TScriptedToolkit::CreateForm(const TFormSpec& spec, IFormEvents& events) {
  // The controls are built apart first, so a duplicate name throws before the previous form's
  // state is replaced.
  std::map<std::string, TControlState> controls;
  for (const TControlSpec& control : spec.controls) {
    TControlState state;
    state.kind = control.kind;
    state.caption = control.caption;
    if (!controls.emplace(control.name, state).second) {
      state_->Violation("control \"" + control.name + "\" declared twice");
    }
  }
  // A second form replaces the first wholesale and is open again, while the event record and the
  // answer queues carry over.
  state_->hasForm = true;
  state_->spec = spec;
  state_->controls = std::move(controls);
  state_->formEvents = &events;
  state_->closed = false;
  state_->Record({.kind = TScriptEventKind::FormCreated, .text = spec.caption});
  return std::make_unique<TWindow>(state_);
}

void TScriptedToolkit::Run() {
  state_->Record({.kind = TScriptEventKind::Run});
}

// A queued nullopt stands for a cancelled prompt: it returns false and leaves `password`
// untouched.
bool TScriptedToolkit::PasswordPrompt(const std::string& caption, const std::string& label,
                                      std::string& password) {
  TScriptEvent event{.kind = TScriptEventKind::PasswordPrompt, .text = label, .caption = caption};
  if (state_->passwordAnswers.empty()) {
    state_->Record(event);
    state_->Violation("unexpected password prompt \"" + label + "\" (no answer queued)");
  }
  std::optional<std::string> answer = std::move(state_->passwordAnswers.front());
  state_->passwordAnswers.pop_front();
  // Only whether a password was given is recorded, never its text.
  event.value = answer.has_value();
  state_->Record(event);
  if (!answer) return false;
  password = std::move(*answer);
  return true;
}

void TScriptedToolkit::QueueBoxAnswer(int answer) {
  state_->boxAnswers.push_back(answer);
}

void TScriptedToolkit::QueuePasswordAnswer(std::optional<std::string> password) {
  state_->passwordAnswers.push_back(std::move(password));
}

size_t TScriptedToolkit::PendingBoxAnswers() const {
  return state_->boxAnswers.size();
}

size_t TScriptedToolkit::PendingPasswordAnswers() const {
  return state_->passwordAnswers.size();
}

// Acts as the user would: nothing happens and false comes back when there is no open form or the
// control is missing, disabled or not a button. The click itself is not recorded; only what
// OnClick does is.
bool TScriptedToolkit::Click(const std::string& control) {
  if (!state_->hasForm || state_->closed) return false;
  const auto it = state_->controls.find(control);
  if (it == state_->controls.end() || it->second.kind != TControlKind::Button ||
      !it->second.enabled) {
    return false;
  }
  state_->formEvents->OnClick(control);
  return true;
}

bool TScriptedToolkit::UserClose() {
  if (!state_->hasForm || state_->closed) return false;
  // If the form refuses to close, it stays open and nothing is recorded.
  if (!state_->formEvents->OnCloseQuery()) return false;
  state_->closed = true;
  state_->Record({.kind = TScriptEventKind::Close, .value = 1});
  return true;
}

const std::vector<TScriptEvent>& TScriptedToolkit::Events() const {
  return state_->events;
}

// A filtered copy that keeps the recording order.
std::vector<TScriptEvent> TScriptedToolkit::Events(TScriptEventKind kind) const {
  std::vector<TScriptEvent> found;
  std::copy_if(state_->events.begin(), state_->events.end(), std::back_inserter(found),
               [kind](const TScriptEvent& e) { return e.kind == kind; });
  return found;
}

std::vector<TShownBox> TScriptedToolkit::Boxes() const {
  std::vector<TShownBox> boxes;
  for (const TScriptEvent& e : Events(TScriptEventKind::MessageBox)) {
    boxes.push_back({e.text, e.caption, e.flags, static_cast<int>(e.value)});
  }
  return boxes;
}

std::vector<TShownPrompt> TScriptedToolkit::Prompts() const {
  std::vector<TShownPrompt> prompts;
  for (const TScriptEvent& e : Events(TScriptEventKind::PasswordPrompt)) {
    prompts.push_back({e.caption, e.text});
  }
  return prompts;
}

// Every caption set on the control, oldest first and with repeats, so a test can check
// intermediate texts that were later overwritten.
std::vector<std::string> TScriptedToolkit::CaptionHistory(const std::string& control) const {
  std::vector<std::string> history;
  for (const TScriptEvent& e : state_->events) {
    if (e.kind == TScriptEventKind::Caption && e.control == control) history.push_back(e.text);
  }
  return history;
}

size_t TScriptedToolkit::ProcessMessagesCount() const {
  return Events(TScriptEventKind::ProcessMessages).size();
}

// Only the record is emptied; the controls, the queued answers and the violations stay as they
// are.
void TScriptedToolkit::ClearEvents() {
  state_->events.clear();
}

const TFormSpec& TScriptedToolkit::FormSpec() const {
  // Asking for the spec before any CreateForm is a violation, not an empty spec.
  if (!state_->hasForm) state_->Violation("no form has been created");
  return state_->spec;
}

const TControlState& TScriptedToolkit::Control(const std::string& name) const {
  return state_->ControlNamed(name);
}

// A copy, so later calls on the window do not change what the test is holding.
std::map<std::string, TControlState> TScriptedToolkit::Controls() const {
  return state_->controls;
}

bool TScriptedToolkit::Closed() const {
  return state_->closed;
}

const std::vector<std::string>& TScriptedToolkit::Violations() const {
  return state_->violations;
}

}  // namespace lumen
