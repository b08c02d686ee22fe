// The wxWidgets backend on a virtual screen: the form it builds, the events it delivers, its
// message boxes and password prompt, each driven from a second thread as a person would.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <wx/artprov.h>
#include <wx/wx.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <ostream>
#include <thread>

#include "platform/codepage.h"
#include "platform/wx/wx_toolkit.h"
#include "tests/gui/backend_contract.h"
#include "tests/support/posix/xvfb.h"
#include "x_session.h"

namespace lumen {
namespace {

using namespace std::chrono_literals;
using gui::ExpectProgressStaysInsideTheRange;
using gui::Recorder;
using gui::WaitUntil;
using gui::XClient;

std::string Ansi(const char* utf8) {
  return Utf8ToAnsi(utf8);
}

// The updater's window as the window logic describes it.
TFormSpec UpdaterForm() {
  return {Ansi("Модуль обновления"),
          369,
          119,
          {{"Label1", TControlKind::Label, 8, 8, 52, 13, Ansi("Источник:"), -1, true},
           {"Label2", TControlKind::Label, 64, 8, 297, 13, "", -1, false},
           {"Button1", TControlKind::Button, 8, 32, 209, 25, Ansi("Проверить наличие обновлений"),
            0, false},
           {"Button2", TControlKind::Button, 224, 32, 137, 25, Ansi("Обновить"), 1, false},
           {"ProgressBar1", TControlKind::ProgressBar, 8, 88, 353, 23, "", 2, false},
           {"Label3", TControlKind::Label, 8, 69, 59, 13, Ansi("Загружено:"), -1, true},
           {"Label4", TControlKind::Label, 72, 69, 65, 13, Ansi("Ожидание..."), -1, true}}};
}

// One virtual screen and one toolkit for the whole process: wxWidgets starts only once.
class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!gui::ProgramAvailable("Xvfb")) return;
    display = std::make_unique<test::ScopedXvfb>();
    toolkit = CreateWxToolkit();
    SetCurrentToolkit(toolkit.get());
  }
  void TearDown() override {
    SetCurrentToolkit(nullptr);
    toolkit.reset();
    display.reset();
  }
  static inline std::unique_ptr<test::ScopedXvfb> display;
  static inline std::unique_ptr<IToolkit> toolkit;
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

class WxBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!GuiEnvironment::toolkit) GTEST_SKIP() << "Xvfb is not installed";
    toolkit_ = GuiEnvironment::toolkit.get();
  }

  // Runs `ui` on this thread while `driver` acts on the screen from another one. A driver that
  // fails closes whatever it can, so the UI side returns and the failure is reported.
  void Drive(const std::function<void()>& ui, const std::function<void(XClient&)>& driver) {
    std::string failure;
    std::thread thread([&] {
      XClient x(Display());
      try {
        driver(x);
      } catch (const std::exception& e) {
        failure = e.what();
        for (const std::string& title : x.Titles())
          if (auto w = x.Find(title)) x.RequestClose(*w);
      }
    });
    ui();
    thread.join();
    if (!failure.empty()) FAIL() << failure;
  }

  const std::string& Display() const { return GuiEnvironment::display->DisplayName(); }

  IToolkit* toolkit_ = nullptr;
};

TEST_F(WxBackendTest, BuildsTheFormAtItsSizeWithItsTitleAndClosesOnRequest) {
  Recorder events;
  TFormSpec spec = UpdaterForm();
  auto window = toolkit_->CreateForm(spec, events);
  const std::string address = "http://127.0.0.1:8470/quorvale/Lumen_Courier.zip";
  window->SetCaption("Label2", address);
  Drive([&] { toolkit_->Run(); },
        [&](XClient& x) {
          const unsigned long w = x.WaitFor("Модуль обновления");
          const gui::Rect r = x.Geometry(w);
          EXPECT_EQ(r.width, 369);
          EXPECT_EQ(r.height, 119);
          EXPECT_EQ(x.IconSizes(w), (std::vector<std::pair<int, int>>{{16, 16}}));
          // Fixed size, so no window manager offers to maximise or resize it.
          const std::optional<gui::SizeLimits> limits = x.SizeHints(w);
          ASSERT_TRUE(limits.has_value()) << "no size limits";
          EXPECT_EQ(limits->minWidth, 369);
          EXPECT_EQ(limits->minHeight, 119);
          EXPECT_EQ(limits->maxWidth, 369);
          EXPECT_EQ(limits->maxHeight, 119);
          const gui::Rect screen = x.Screen();
          EXPECT_NEAR(r.x, (screen.width - 369) / 2, 2) << "not centred";
          EXPECT_NEAR(r.y, (screen.height - 119) / 2, 2) << "not centred";
          x.RequestClose(w);
        });
  EXPECT_EQ(events.closeQueries, 1);
  // Captions come back byte for byte in the code page they were given in.
  EXPECT_EQ(window->Caption("Label4"), Ansi("Ожидание..."));
  EXPECT_EQ(window->Caption("Label2"), address);
  EXPECT_THROW(window->Caption("Label9"), std::exception);
}

TEST_F(WxBackendTest, KeyboardFollowsTabOrderAndClicksNameTheirButton) {
  Recorder events;
  // Created in the opposite order of their tab order, so only the tab order can be followed.
  TFormSpec spec{"Tab order", 369, 119, {}};
  spec.controls.push_back({"Button2", TControlKind::Button, 224, 32, 137, 25, "Two", 1, false});
  spec.controls.push_back({"Button1", TControlKind::Button, 8, 32, 209, 25, "One", 0, false});
  // A tab stop in the form, but nothing to type into: Tab goes past it.
  spec.controls.push_back(
      {"ProgressBar1", TControlKind::ProgressBar, 8, 88, 353, 23, "", 2, false});
  auto window = toolkit_->CreateForm(spec, events);
  Drive([&] { toolkit_->Run(); },
        [&](XClient& x) {
          const unsigned long w = x.WaitFor("Tab order");
          gui::PressKeys(Display(), w, {"space"});
          WaitUntil([&] { return events.Clicks().size() == 1; }, "the first key press");
          gui::PressKeys(Display(), w, {"Tab", "space"});
          WaitUntil([&] { return events.Clicks().size() == 2; }, "the second key press");
          gui::PressKeys(Display(), w, {"Tab", "space"});
          WaitUntil([&] { return events.Clicks().size() == 3; }, "the third key press");
          gui::ClickAt(Display(), x, w, 224 + 68, 32 + 12);
          WaitUntil([&] { return events.Clicks().size() == 4; }, "the click");
          gui::ClickAt(Display(), x, w, 8 + 100, 32 + 12);
          WaitUntil([&] { return events.Clicks().size() == 5; }, "the second click");
          x.RequestClose(w);
        });
  EXPECT_EQ(events.Clicks(),
            (std::vector<std::string>{"Button1", "Button2", "Button1", "Button2", "Button1"}));
}

TEST_F(WxBackendTest, CloseQueryCanRefuseAndADisabledButtonIgnoresClicks) {
  Recorder events;
  bool allowClose = false;
  events.onCloseQuery = [&] { return allowClose; };
  auto window = toolkit_->CreateForm(UpdaterForm(), events);
  window->SetEnabled("Button2", false);
  EXPECT_FALSE(window->Enabled("Button2"));
  EXPECT_TRUE(window->Enabled("Button1"));
  Drive([&] { toolkit_->Run(); },
        [&](XClient& x) {
          const unsigned long w = x.WaitFor("Модуль обновления");
          x.RequestClose(w);
          WaitUntil([&] { return events.closeQueries == 1; }, "the close query");
          gui::ClickAt(Display(), x, w, 224 + 68, 32 + 12);  // disabled
          gui::ClickAt(Display(), x, w, 8 + 100, 32 + 12);
          WaitUntil([&] { return !events.Clicks().empty(); }, "the click");
          EXPECT_TRUE(x.Find("Модуль обновления")) << "the refused close closed the window";
          allowClose = true;
          x.RequestClose(w);
        });
  EXPECT_EQ(events.closeQueries, 2);
  EXPECT_EQ(events.Clicks(), std::vector<std::string>{"Button1"});
}

TEST_F(WxBackendTest, ClosingWhileAHandlerProcessesMessagesEndsTheLoopAfterIt) {
  Recorder events;
  std::atomic<bool> closing = false;
  bool handlerFinished = false;
  std::unique_ptr<IWindow> window;
  events.onCloseQuery = [&] {
    closing = true;
    return true;
  };
  events.onClick = [&](const std::string&) {
    // A download keeps the window alive this way; the window may close meanwhile.
    while (!closing) window->ProcessMessages();
    window->SetProgressPosition("ProgressBar1", 50);  // the window must still be usable
    window->ProcessMessages();
    handlerFinished = true;
  };
  window = toolkit_->CreateForm(UpdaterForm(), events);
  Drive([&] { toolkit_->Run(); },
        [&](XClient& x) {
          const unsigned long w = x.WaitFor("Модуль обновления");
          gui::ClickAt(Display(), x, w, 8 + 100, 32 + 12);
          WaitUntil([&] { return events.Clicks().size() == 1; }, "the click");
          x.RequestClose(w);
          EXPECT_TRUE(x.WaitGone("Модуль обновления"));
        });
  EXPECT_TRUE(handlerFinished);
}

struct BoxCase {
  const char* name;
  const char* caption;
  uint32_t flags;
  const char* key;
  int expected;
};

void PrintTo(const BoxCase& c, std::ostream* os) {
  *os << c.name;
}

class WxMessageBoxTest : public WxBackendTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(WxMessageBoxTest, AnswersWithThePressedButton) {
  const BoxCase& c = GetParam();
  Recorder events;
  auto window = toolkit_->CreateForm(UpdaterForm(), events);
  int answer = -1;
  Drive([&] { answer = window->MessageBox(Ansi("Текст"), Ansi(c.caption), c.flags); },
        [&](XClient& x) { gui::PressKeys(Display(), x.WaitFor(c.caption), {c.key}); });
  EXPECT_EQ(answer, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, WxMessageBoxTest,
    ::testing::Values(
        BoxCase{"InformationEnter", "Информация", kMbOk | kMbIconInformation, "Return", kIdOk},
        BoxCase{"WarningEnter", "Внимание", kMbOk | kMbIconWarning, "Return", kIdOk},
        BoxCase{"WarningEscape", "Внимание", kMbOk | kMbIconWarning, "Escape", kIdOk},
        // Yes is the first button and so the default one.
        BoxCase{"QuestionEnter", "Подтверждение", kMbYesNo | kMbIconQuestion, "Return", kIdYes},
        BoxCase{"QuestionEscape", "Подтверждение", kMbYesNo | kMbIconQuestion, "Escape", kIdNo}),
    [](const auto& info) { return std::string(info.param.name); });

// The texts GTK draws on a button: those of the labels inside it. A button that wxWidgets hands
// to GTK as a stock button shows GTK's own text, in the desktop's language, which wxWidgets'
// label of the button does not tell. GTK is reached through the symbols the toolkit loaded.
std::string ShownText(wxButton& button) {
  struct GList {
    void* data;
    GList* next;
    GList* prev;
  };
  const auto symbol = [](const char* name) {
    void* address = dlsym(RTLD_DEFAULT, name);
    if (!address) throw std::runtime_error(std::string("GTK has no ") + name);
    return address;
  };
  using TypeOf = unsigned long (*)();
  using IsA = int (*)(void*, unsigned long);
  using Children = GList* (*)(void*);
  using FreeList = void (*)(GList*);
  using LabelText = const char* (*)(void*);
  static const auto labelType = reinterpret_cast<TypeOf>(symbol("gtk_label_get_type"))();
  static const auto containerType = reinterpret_cast<TypeOf>(symbol("gtk_container_get_type"))();
  static const auto isA = reinterpret_cast<IsA>(symbol("g_type_check_instance_is_a"));
  static const auto children = reinterpret_cast<Children>(symbol("gtk_container_get_children"));
  static const auto freeList = reinterpret_cast<FreeList>(symbol("g_list_free"));
  static const auto labelText = reinterpret_cast<LabelText>(symbol("gtk_label_get_text"));
  std::string text;
  const std::function<void(void*)> walk = [&](void* widget) {
    if (isA(widget, labelType)) text += labelText(widget);
    if (!isA(widget, containerType)) return;
    GList* list = children(widget);
    for (GList* item = list; item; item = item->next) walk(item->data);
    freeList(list);
  };
  walk(button.GetHandle());
  return text;
}

// What an open message box shows: its icon and the texts of its buttons from left to right.
struct BoxLook {
  wxImage icon;
  std::vector<std::string> buttons;
};

// Runs on the UI thread while the box is modal.
BoxLook LookAtBox(const std::string& caption) {
  BoxLook look;
  for (wxWindow* top : wxTopLevelWindows) {
    auto* box = dynamic_cast<wxDialog*>(top);
    if (!box || box->GetTitle().utf8_string() != caption) continue;
    std::vector<std::pair<int, std::string>> buttons;
    for (wxWindow* child : box->GetChildren()) {
      if (auto* picture = dynamic_cast<wxStaticBitmap*>(child)) {
        look.icon = picture->GetBitmap().ConvertToImage();
      } else if (auto* button = dynamic_cast<wxButton*>(child)) {
        buttons.emplace_back(button->GetScreenPosition().x, ShownText(*button));
      }
    }
    std::sort(buttons.begin(), buttons.end());
    for (const auto& button : buttons) look.buttons.push_back(button.second);
  }
  return look;
}

bool SamePicture(const wxImage& a, const wxImage& b) {
  return a.IsOk() && b.IsOk() && a.GetSize() == b.GetSize() &&
         std::equal(a.GetData(), a.GetData() + 3 * a.GetWidth() * a.GetHeight(), b.GetData());
}

struct LookCase {
  const char* name;
  uint32_t flags;
  long icon;  // the wxWidgets icon flag whose picture the box must show
  std::vector<std::string> buttons;
};

void PrintTo(const LookCase& c, std::ostream* os) {
  *os << c.name;
}

class WxMessageBoxLookTest : public WxBackendTest,
                             public ::testing::WithParamInterface<LookCase> {};

// The icon tells a warning from a notice, and the buttons speak the window's language.
TEST_P(WxMessageBoxLookTest, ShowsTheIconOfItsKindAndRussianButtons) {
  const LookCase& c = GetParam();
  Recorder events;
  auto window = toolkit_->CreateForm(UpdaterForm(), events);
  const char* caption = "Вид окна";
  BoxLook look;
  std::atomic<bool> looked = false;
  Drive([&] { window->MessageBox(Ansi("Текст"), Ansi(caption), c.flags); },
        [&](XClient& x) {
          const unsigned long box = x.WaitFor(caption);
          wxTheApp->CallAfter([&] {
            look = LookAtBox(caption);
            looked = true;
          });
          WaitUntil([&] { return looked.load(); }, "a look at the box");
          gui::PressKeys(Display(), box, {"Escape"});
        });
  EXPECT_EQ(look.buttons, c.buttons);
  EXPECT_TRUE(SamePicture(look.icon, wxArtProvider::GetMessageBoxIcon(c.icon).ConvertToImage()))
      << "the box does not show the icon of its kind";
}

INSTANTIATE_TEST_SUITE_P(
    Looks, WxMessageBoxLookTest,
    ::testing::Values(
        LookCase{"Information", kMbOk | kMbIconInformation, wxICON_INFORMATION, {"ОК"}},
        LookCase{"Warning", kMbOk | kMbIconWarning, wxICON_WARNING, {"ОК"}},
        // In GTK's order: the answer that goes ahead on the right.
        LookCase{"Question", kMbYesNo | kMbIconQuestion, wxICON_QUESTION, {"Нет", "Да"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Typed in ASCII only: xdotool types other characters by remapping a key for each one, and a
// busy program may read the key after the mapping has been taken back.
struct PromptCase {
  const char* name;
  std::string typed;
  const char* key;
  bool accepted;
  std::string expected;  // the password left by the prompt
};

void PrintTo(const PromptCase& c, std::ostream* os) {
  *os << c.name;
}

class WxPasswordPromptTest : public WxBackendTest,
                             public ::testing::WithParamInterface<PromptCase> {};

TEST_P(WxPasswordPromptTest, HandsBackTheTypedTextOrNothing) {
  const PromptCase& c = GetParam();
  std::string password = "kept";
  bool accepted = false;
  Drive(
      [&] {
        accepted = toolkit_->PasswordPrompt("Password for \"a.exe\"", "Enter password: ", password);
      },
      [&](XClient& x) {
        const unsigned long w = x.WaitFor("Password for \"a.exe\"");
        gui::Xdotool(Display(), {"windowfocus", std::to_string(w)});
        gui::Xdotool(Display(), {"type", "--delay", "2", c.typed});
        gui::PressKeys(Display(), w, {c.key});
      });
  EXPECT_EQ(accepted, c.accepted);
  EXPECT_EQ(password, Utf8ToAnsi(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Prompts, WxPasswordPromptTest,
                         ::testing::Values(PromptCase{"Latin", "s3cret", "Return", true, "s3cret"},
                                           PromptCase{"Cancelled", "s3cret", "Escape", false,
                                                      "kept"},
                                           // Longer than the field takes.
                                           PromptCase{"TooLong", std::string(300, 'a'), "Return",
                                                      true, std::string(255, 'a')}),
                         [](const auto& info) { return std::string(info.param.name); });

// GTK's own bar was a line of 4 pixels at the bottom of its area; a full bar covers the area but
// for its frame.
TEST_F(WxBackendTest, ProgressBarFillsItsWholeArea) {
  const std::string shots = std::string(LUMEN_BINARY_DIR) + "/tests/gui/screenshots";
  const std::string empty = shots + "/progress-empty.png";
  const std::string full = shots + "/progress-full.png";
  gui::Rect bar;
  for (const auto& [position, picture] : {std::pair{0, empty}, std::pair{100, full}}) {
    Recorder events;
    auto window = toolkit_->CreateForm(UpdaterForm(), events);
    window->SetProgressRange("ProgressBar1", 0, 100);
    window->SetProgressPosition("ProgressBar1", position);
    Drive([&] { toolkit_->Run(); },
          [&](XClient& x) {
            const unsigned long w = x.WaitFor("Модуль обновления");
            const gui::Rect r = x.Geometry(w);
            bar = {r.x + 8, r.y + 88, 353, 23};
            std::this_thread::sleep_for(500ms);  // the first paint
            gui::Screenshot(Display(), picture);
            x.RequestClose(w);
          });
  }
  EXPECT_GT(gui::DifferentPixels(empty, full, bar), 0.7 * 353 * 23);
}

TEST_F(WxBackendTest, ProgressPositionStaysInsideTheRange) {
  Recorder events;
  auto window = toolkit_->CreateForm(UpdaterForm(), events);
  ExpectProgressStaysInsideTheRange(*window);
}

}  // namespace
}  // namespace lumen
