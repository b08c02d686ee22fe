// The download's progress bar: the platform's own progress bar picture, drawn over the full
// height of its area.
#include <wx/dcbuffer.h>
#include <wx/renderer.h>

#include <algorithm>

#include "platform/wx/wx_internal.h"

namespace lumen::wxui {

// GTK's themes draw their native progress bar as a thin line at the bottom of whatever area it
// gets, which at rest reads as a separator above an empty band. Drawing the same theme parts
// ourselves lets the bar take the height the form gives it.
ProgressBar::ProgressBar(wxWindow* parent, int range, const wxPoint& pos, const wxSize& size)
    : wxWindow(parent, wxID_ANY, pos, size, wxBORDER_NONE), range_(std::max(range, 1)) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &ProgressBar::OnPaint, this);
}

void ProgressBar::SetValue(int value) {
  value = std::clamp(value, 0, range_);
  if (value == value_) return;
  value_ = value;
  Refresh(false);
}

void ProgressBar::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  dc.SetBackground(wxBrush(GetParent()->GetBackgroundColour()));
  dc.Clear();
  wxRendererNative::Get().DrawGauge(this, dc, GetClientRect(), value_, range_);
}

}  // namespace lumen::wxui
