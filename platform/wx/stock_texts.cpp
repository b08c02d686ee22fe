// wxWidgets' own texts (the buttons it puts in message boxes) in the window's language, Russian,
// whatever language the user's desktop is set to.
#include <wx/stockitem.h>
#include <wx/translation.h>

#include <memory>

#include "platform/wx/wx_internal.h"

namespace lumen::wxui {

// Read from wxWidgets' Russian catalogue (Debian: wx3.2-i18n). Where it is not installed the
// buttons keep wxWidgets' English texts; nothing else depends on it.
void LoadStockTexts() {
  auto translations = std::make_unique<wxTranslations>();
  translations->SetLanguage("ru");
  translations->AddStdCatalog();
  wxTranslations::Set(translations.release());
}

void UnloadStockTexts() noexcept {
  wxTranslations::Set(nullptr);
}

// A GTK button whose text is its stock text, with or without the mnemonic, is turned into GTK's
// stock button, and GTK translates that from its own catalogue in the desktop's language. Text
// set as markup is shown as given. The buttons exist once the dialog is about to be shown.
void ShowStockTextsOnButtons(wxDialog& dialog) {
  dialog.Bind(wxEVT_INIT_DIALOG, [&dialog](wxInitDialogEvent& event) {
    for (wxWindow* child : dialog.GetChildren()) {
      auto* button = dynamic_cast<wxButton*>(child);
      if (button && wxIsStockID(button->GetId())) {
        // The texts for buttons with mnemonics are the translated ones ("OK" alone is left in
        // Latin letters); the mnemonic itself is not shown, as on the boxes of Windows.
        wxString text = wxStripMenuCodes(wxGetStockLabel(button->GetId()));
        text.Replace("&", "&amp;");
        text.Replace("<", "&lt;");
        button->SetLabelMarkup(text);
      }
    }
    event.Skip();
  });
}

}  // namespace lumen::wxui
