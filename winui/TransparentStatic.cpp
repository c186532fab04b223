/*
 * A label that shows the parent's picture behind its text. The first erase copies the parent's
 * pixels under the label into a bitmap, and later erases blit that bitmap back. Text is then drawn
 * transparently over it. Under high contrast, both the erase and the text use the system window
 * colours.
 */
#include "winui/TransparentStatic.h"

#include "winui/HighContrast.h"

namespace winui {

void CTransparentStatic::SetTextColor(COLORREF colour) {
  m_crText = colour;
  // RDW_ERASE brings back the snapshot before the text is redrawn, so the old colour does not stay
  // under the new one.
  RedrawWindow(Hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

HBRUSH CTransparentStatic::OnCtlColor(HDC dc) const {
  if (IsHighContrast()) {
    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    ::SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    return GetSysColorBrush(COLOR_WINDOW);
  }
  SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, m_crText);
  // The null brush and transparent mode leave the erased snapshot visible behind the text.
  return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
}

void CTransparentStatic::OnEraseBkgnd(HDC dc) {
  if (IsHighContrast()) {
    RECT client;
    GetClientRect(Hwnd(), &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
    return;
  }
  if (!m_bmpBackground) {
    // The first erase copies what the parent shows beneath the label: the picture. Nothing is
    // painted now, as the screen shows those pixels already.
    const HWND parent = GetParent(Hwnd());
    RECT r;
    GetWindowRect(Hwnd(), &r);
    // This turns screen coordinates into the parent's client coordinates. For example, a label at
    // (500,300) inside a client area at (400,200) becomes (100,100).
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
    const CClientDc parentDc(parent);
    const UniqueMemoryDc memory(CreateCompatibleDC(parentDc.Get()));
    UniqueBitmap snapshot(CreateCompatibleBitmap(parentDc.Get(), r.right - r.left, r.bottom - r.top));
    // Nothing is stored on failure, so the next erase tries the copy again.
    if (!memory || !snapshot) return;
    const CSelectObject select(memory.get(), snapshot.get());
    BitBlt(memory.get(), 0, 0, r.right - r.left, r.bottom - r.top, parentDc.Get(), r.left, r.top, SRCCOPY);
    m_bmpBackground = std::move(snapshot);
    return;
  }
  RECT client;
  GetClientRect(Hwnd(), &client);
  const UniqueMemoryDc memory(CreateCompatibleDC(dc));
  if (!memory) return;
  const CSelectObject select(memory.get(), m_bmpBackground.get());
  BitBlt(dc, 0, 0, client.right - client.left, client.bottom - client.top, memory.get(), 0, 0, SRCCOPY);
}

LRESULT CTransparentStatic::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND:
      OnEraseBkgnd(reinterpret_cast<HDC>(wParam));
      return TRUE;
    case WM_SETTEXT: {
      // Painted with the next frame, from the snapshot: many texts in a row paint once.
      const LRESULT result = Default(message, wParam, lParam);
      // Erasing on the next paint restores the snapshot; otherwise the transparent new text would
      // be drawn over the old.
      InvalidateRect(Hwnd(), nullptr, TRUE);
      return result;
    }
    default: return Default(message, wParam, lParam);
  }
}

} // namespace winui
