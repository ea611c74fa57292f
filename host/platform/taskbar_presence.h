#pragma once
// The Dock icon's Linux counterpart: whether the main window shows in the taskbar.
namespace TaskbarPresence {
// May be called from any thread; the change is made on the UI thread, at once when the
// window is hidden and this is that thread.
void setShownInTaskbar(bool shown);
bool isShownInTaskbar();
} // namespace TaskbarPresence
