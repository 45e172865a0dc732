// The wave area's column picture as an OpenGL texture (wave_image.h): RGBA, sampled nearest so a
// column stays one column wide, repeating along the slots so that the ring's wrap draws as one quad.
// All calls need the window's OpenGL context to be current.
#pragma once

#include "app/wave_image.h"

class GlWaveTextures final : public WaveTextureHost {
public:
    ImTextureID Make(int width, int height) override;
    void Upload(ImTextureID texture, int width, int first, int rows, const ImU32* pixels) override;
    void Free(ImTextureID texture) override;
};
