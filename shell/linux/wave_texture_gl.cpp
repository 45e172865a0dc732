// Making, filling and freeing the column picture's textures with the window's OpenGL context.
#include "shell/linux/wave_texture_gl.h"

// Needed before the include: glcorearb.h declares the gl functions themselves only when this is
// defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <cstdint>

namespace {

// The handle holds the texture's GL name, not an address; Make casts the other way. Null maps to
// name 0, which glGenTextures never returns.
GLuint Name(ImTextureID texture) { return static_cast<GLuint>(reinterpret_cast<intptr_t>(texture)); }

}  // namespace

ImTextureID GlWaveTextures::Make(int width, int height) {
    GLint most = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &most);
    if (width <= 0 || height <= 0 || width > most || height > most) return nullptr;
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    while (glGetError() != GL_NO_ERROR) {
    }  // only this texture's own error counts below
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // The default minifying filter expects mipmaps; with level 0 alone the texture would be
    // incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    // Null pixels only reserve storage: the texels are undefined until Upload fills them.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    const bool made = glGetError() == GL_NO_ERROR;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    if (!made) {
        glDeleteTextures(1, &name);
        return nullptr;
    }
    const ImTextureID texture = reinterpret_cast<ImTextureID>(static_cast<intptr_t>(name));
    log_.Made(texture, width, height);
    return texture;
}

void GlWaveTextures::Upload(ImTextureID texture, int width, int first, int rows, const ImU32* pixels) {
    GLint bound = 0, alignment = 0, rowLength = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    // Rows are read tightly packed: at 4 bytes a pixel, a width of 300 steps 1200 bytes.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, Name(texture));
    // GL_REPEAT affects sampling only, so rows past the texture's height are an error here; a
    // range across the wrap takes two calls.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, first, width, rows, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    // The end row is exclusive: first 10 with 4 rows gives 10 to 14.
    log_.Uploaded(texture, {0, first, width, first + rows});
}

void GlWaveTextures::Free(ImTextureID texture) {
    // GL may hand a deleted name out again, so the log hears of it first.
    log_.Freed(texture);
    const GLuint name = Name(texture);
    glDeleteTextures(1, &name);
}
