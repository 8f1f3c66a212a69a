// Makes the interface elements known to the layout loader under their type names ("Text",
// "Image", "RawImage", "Button", "Toggle", "Slider", "Dropdown", "ScrollRect", "RectMask2D",
// "Mask", "Canvas"), with their fields read from the layout.
#pragma once

namespace engine {

// Safe to call more than once.
void RegisterUiComponents();

}  // namespace engine
