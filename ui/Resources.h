// The compiled-in pictures and sounds, and the fonts the forms name.
#pragma once

namespace ui {

// Registers the resources of the interface library (a static library drops
// them unless someone asks) and stands an installed CJK font in for
// "微软雅黑", which Linux does not have. Safe to call more than once.
void InitResources();

}  // namespace ui
