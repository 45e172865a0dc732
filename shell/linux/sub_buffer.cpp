// Showing parts of the back buffer through GLX (see sub_buffer.h).
#include "shell/linux/sub_buffer.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#define GLFW_EXPOSE_NATIVE_GLX
#include <GLFW/glfw3native.h>

#include <cstdio>
#include <cstring>

#include "platform/linux/x11_error_trap.h"

namespace {

using CopySubBuffer = void (*)(Display*, GLXDrawable, int x, int y, int width, int height);

bool Listed(const char* extensions, const char* name) {
    const size_t length = std::strlen(name);
    for (const char* p = extensions; p != nullptr && (p = std::strstr(p, name)) != nullptr; p += length)
        if ((p == extensions || p[-1] == ' ') && (p[length] == ' ' || p[length] == '\0')) return true;
    return false;
}

// Mesa's major version from the context's GL_VERSION ("4.5 (Core Profile) Mesa 22.3.6"), or 0.
int MesaMajor() {
    using GetString = const unsigned char* (*)(unsigned int);
    constexpr unsigned int kGlVersion = 0x1F02;
    const auto get = reinterpret_cast<GetString>(glfwGetProcAddress("glGetString"));
    const char* version = get ? reinterpret_cast<const char*>(get(kGlVersion)) : nullptr;
    const char* mesa = version ? std::strstr(version, "Mesa ") : nullptr;
    int major = 0;
    if (mesa == nullptr || std::sscanf(mesa + 5, "%d", &major) != 1) return 0;
    return major;
}

}  // namespace

bool SubBuffer::Start(GLFWwindow* window) {
    copy_ = nullptr;
    Display* display = glfwGetX11Display();
    const GLXWindow drawable = glfwGetGLXWindow(window);
    if (display == nullptr || drawable == 0) return false;
    if (!Listed(glXQueryExtensionsString(display, DefaultScreen(display)), "GLX_MESA_copy_sub_buffer")) return false;
    // Mesa 22 (Debian 12) puts just the rectangle on screen; Mesa 25 (Debian 13) lists the
    // extension but puts the whole back buffer there at every copy, so a frame shown in parts
    // would cost more than one swap: those frames are swapped whole.
    if (const int major = MesaMajor(); major > 22) return false;
    void (*fn)() = glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA"));
    if (fn == nullptr) return false;
    display_ = display;
    drawable_ = drawable;
    copy_ = fn;
    return true;
}

// GLX counts rows from the bottom; each copy flushes the drawing before it. An X error would end
// the program (Xlib's default handler): a copy outside the buffer is trapped and told instead.
bool SubBuffer::Show(const std::vector<PixelRect>& rects, int height) const {
    if (copy_ == nullptr || rects.empty()) return true;
    Display* display = static_cast<Display*>(display_);
    platform_linux::ErrorTrap trap(display);
    for (const PixelRect& r : rects)
        if (!r.Empty())
            reinterpret_cast<CopySubBuffer>(copy_)(display, drawable_, r.x0, height - r.y1, r.x1 - r.x0, r.y1 - r.y0);
    return !trap.Failed();
}
