// The yardstick for the program's live CPU: a bare window of the program's default size (1100 x
// 460) with the same OpenGL 3.2 core context, which clears, draws one textured quad over all of it
// and swaps, 60 frames a second. Vsync holds the rate where the driver keeps it; a timer like the
// program's pacer holds it where it does not (Xvfb). process_bench runs it beside the program.
// Runs until its window is closed or it is told to end (SIGTERM, SIGINT).
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 1100;
constexpr int kHeight = 460;
constexpr auto kPeriod = std::chrono::nanoseconds(1'000'000'000 / 60);

volatile sig_atomic_t g_quit = 0;
void OnQuit(int) { g_quit = 1; }

constexpr const char* kVertex = R"(#version 150
in vec2 corner;
out vec2 uv;
void main() {
    uv = corner * 0.5 + 0.5;
    gl_Position = vec4(corner, 0.0, 1.0);
})";
constexpr const char* kFragment = R"(#version 150
uniform sampler2D picture;
in vec2 uv;
out vec4 colour;
void main() { colour = texture(picture, uv); })";

GLuint Compile(GLenum kind, const char* source) {
    const GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) std::fprintf(stderr, "quad_window: a shader did not compile\n");
    return shader;
}

// A picture with something in every pixel (a gradient with a grid), so the texture is really read.
std::vector<uint32_t> Picture() {
    std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t r = static_cast<uint32_t>(x * 255 / kWidth), g = static_cast<uint32_t>(y * 255 / kHeight);
            const uint32_t b = (x % 50 == 0 || y % 50 == 0) ? 200 : 40;
            pixels[static_cast<size_t>(y) * kWidth + x] = 0xff000000u | b << 16 | g << 8 | r;
        }
    return pixels;
}

}  // namespace

int main() {
    signal(SIGTERM, &OnQuit);
    signal(SIGINT, &OnQuit);
    if (!glfwInit()) {
        std::fprintf(stderr, "quad_window: no display\n");
        return 1;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(kWidth, kHeight, "quad-window", nullptr, nullptr);
    if (window == nullptr) {
        std::fprintf(stderr, "quad_window: no OpenGL 3.2 context\n");
        glfwTerminate();
        return 1;
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    const GLuint program = glCreateProgram();
    glAttachShader(program, Compile(GL_VERTEX_SHADER, kVertex));
    glAttachShader(program, Compile(GL_FRAGMENT_SHADER, kFragment));
    glBindAttribLocation(program, 0, "corner");
    glLinkProgram(program);
    glUseProgram(program);

    const float corners[] = {-1, -1, 1, -1, 1, 1, -1, -1, 1, 1, -1, 1};
    GLuint vao = 0, vbo = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);

    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    const std::vector<uint32_t> pixels = Picture();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());

    auto next = std::chrono::steady_clock::now();
    while (!glfwWindowShouldClose(window) && !g_quit) {
        glfwPollEvents();
        int w = 0, h = 0;
        glfwGetFramebufferSize(window, &w, &h);
        glViewport(0, 0, w, h);
        glClearColor(0.05f, 0.06f, 0.08f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        glfwSwapBuffers(window);

        next += kPeriod;
        const auto now = std::chrono::steady_clock::now();
        if (next < now) next = now;  // fell behind: no burst of frames to catch up
        std::this_thread::sleep_until(next);
    }
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
