// The off-screen picture the screenshot mode renders into and reads back: one colour texture
// behind a framebuffer object, at the window's pixel size. All calls need the window's OpenGL
// context to be current.
#pragma once

#include <cstdint>
#include <vector>

class RenderTarget {
public:
    // Sizes the picture to width x height pixels (made anew when the size changed) and binds it
    // for drawing and reading. False when no off-screen picture could be made: framebuffer 0,
    // the window's back buffer, is bound instead.
    bool Prepare(int width, int height);
    // The bound read framebuffer's pixels as RGB, top row first (a PNG's order).
    std::vector<uint8_t> ReadRgb(int width, int height) const;
    // Frees the GL objects; before the context goes.
    void Release();

private:
    unsigned framebuffer_ = 0;
    unsigned texture_ = 0;
    int width_ = 0;
    int height_ = 0;
};
