// The wave area's column picture as an OpenGL texture (wave_image.h): RGBA, sampled nearest so a
// column stays one column wide, repeating along the slots so that the ring's wrap draws as one quad.
// What each upload changed is noted for the window's damage (frame_damage.h): the picture
// changes where the wave area samples those texels. All calls need the window's OpenGL context
// to be current.
#pragma once

#include "app/wave_image.h"
#include "shell/linux/frame_damage.h"

class GlWaveTextures final : public WaveTextureHost {
public:
    ImTextureID Make(int width, int height) override;
    void Upload(ImTextureID texture, int width, int first, int rows, const ImU32* pixels) override;
    void Free(ImTextureID texture) override;

    // The texels changed since the last call.
    const std::vector<TexelChange>& TakeChanges() { return log_.Take(); }

private:
    TexelLog log_;
};
