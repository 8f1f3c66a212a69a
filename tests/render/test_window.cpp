// The window: the interface camera's image shown through SDL2 on a real X server (Xvfb started
// by the test on a free display), read back with a screenshot (xwd) and checked pixel by pixel.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/GameObject.h"
#include "engine/gfx/Camera.h"
#include "engine/gfx/FrameOutputs.h"
#include "engine/gfx/Rasterizer.h"
#include "engine/gfx/RenderPipeline.h"
#include "support/EngineFixture.h"

extern char** environ;

using namespace engine;
namespace fs = std::filesystem;

namespace {

std::string FindProgram(const char* name) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        fs::path p = fs::path(dir) / name;
        if (access(p.c_str(), X_OK) == 0) {
            return p.string();
        }
    }
    return {};
}

pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A ZPixmap XWD file of depth 24: the colour of pixel (x, y) from the top-left corner.
struct Screenshot {
    std::vector<std::uint8_t> bytes;
    std::uint32_t headerSize = 0, width = 0, height = 0, bitsPerPixel = 0, bytesPerLine = 0, byteOrder = 0,
                  colors = 0, pixelBytes = 0;
    std::uint32_t Word(std::size_t i) const {
        return (std::uint32_t(bytes[i]) << 24) | (std::uint32_t(bytes[i + 1]) << 16) |
               (std::uint32_t(bytes[i + 2]) << 8) | bytes[i + 3];
    }
    bool Load(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (bytes.size() < 100) {
            return false;
        }
        headerSize = Word(0);
        width = Word(16);
        height = Word(20);
        byteOrder = Word(28);
        bitsPerPixel = Word(44);
        bytesPerLine = Word(48);
        colors = Word(76);
        // Depth 24 comes as 3 or 4 bytes per pixel; lines may be padded beyond that.
        pixelBytes = bitsPerPixel / 8;
        return (pixelBytes == 3 || pixelBytes == 4) &&
               bytes.size() >= headerSize + colors * 12 + std::size_t(bytesPerLine) * height;
    }
    // (r, g, b) in 0..255.
    std::array<int, 3> Pixel(int x, int y) const {
        std::size_t at =
            headerSize + colors * 12 + std::size_t(y) * bytesPerLine + std::size_t(x) * pixelBytes;
        std::uint32_t v = 0;
        for (std::uint32_t k = 0; k < pixelBytes; ++k) {  // little-endian (byte order 0) or big-endian
            v |= std::uint32_t(bytes[at + k]) << (8 * (byteOrder == 0 ? k : pixelBytes - 1 - k));
        }
        return {int((v >> 16) & 0xff), int((v >> 8) & 0xff), int(v & 0xff)};
    }
};

class WindowTest : public moonport::test::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
#if defined(__SANITIZE_ADDRESS__)
        // SDL would present the window's software surface through Mesa's GL driver, which leaks
        // at exit and is unloaded before the leak checker can name it (so no suppression can
        // match it); under the sanitizers the surface goes to the X server directly.
        ::setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
#endif
        xvfb_ = FindProgram("Xvfb");
        xwd_ = FindProgram("xwd");
        if (xvfb_.empty() || xwd_.empty()) {
            GTEST_SKIP() << "Xvfb and xwd are needed (scripts/install-deps installs xvfb and x11-apps)";
        }
        for (int n = 60; n < 400; ++n) {
            if (!fs::exists("/tmp/.X" + std::to_string(n) + "-lock") &&
                !fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) {
                display_ = n;
                break;
            }
        }
        ASSERT_GT(display_, 0);
        server_ =
            Spawn({xvfb_, ":" + std::to_string(display_), "-screen", "0", "320x240x24", "-nolisten", "tcp"});
        ASSERT_GT(server_, 0);
        // The server is up once its socket exists (waiting for another process, not for time).
        const fs::path socket = "/tmp/.X11-unix/X" + std::to_string(display_);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(socket) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(fs::exists(socket)) << "Xvfb did not start on :" << display_;
        setenv("DISPLAY", (":" + std::to_string(display_)).c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
    }
    void TearDown() override {
        render::CloseWindow();
        if (server_ > 0) {
            kill(server_, SIGTERM);
            Wait(server_);
        }
        EngineTest::TearDown();
    }

    std::string xvfb_, xwd_;
    int display_ = 0;
    pid_t server_ = -1;
};

}  // namespace

TEST_F(WindowTest, ShowsTheInterfaceCameraImage) {
    app().SetScreenSize(160, 120);
    auto* camera = GameObject::Create("UIRoot")->AddComponent<Camera>();
    camera->backgroundColor = {1, 0, 0, 1};
    // The left quarter drawn green by the camera.
    RenderPipeline::AddCameraCallback(
        RenderPassEvent::AfterRenderingTransparents, [](Camera&, ScriptableRenderContext& c) {
            Mesh quad;
            quad.AddQuad({Vector3{0, 0, 0}, Vector3{0, 120, 0}, Vector3{40, 120, 0}, Vector3{40, 0, 0}},
                         {Vector2{0, 0}, Vector2{0, 1}, Vector2{1, 1}, Vector2{1, 0}}, {0, 1, 0, 1});
            render::DrawMesh(*c.activeColor(), quad);
        });
    render::InstallWindow("moonport window test");
    Frames(5);

    const fs::path shot = fs::temp_directory_path() / ("mp_window_" + std::to_string(getpid()) + ".xwd");
    ASSERT_EQ(Wait(Spawn({xwd_, "-root", "-display", ":" + std::to_string(display_), "-silent", "-out",
                          shot.string()})),
              0);
    Screenshot s;
    ASSERT_TRUE(s.Load(shot)) << s.bytes.size() << " bytes, header " << s.headerSize << ", bpp "
                              << s.bitsPerPixel;
    fs::remove(shot);
    EXPECT_EQ(s.width, 320u);
    EXPECT_EQ(s.Pixel(100, 60), (std::array<int, 3>{255, 0, 0}));  // inside the window: the background
    EXPECT_EQ(s.Pixel(20, 60), (std::array<int, 3>{0, 255, 0}));   // the camera's green quad
    EXPECT_EQ(s.Pixel(5, 5), (std::array<int, 3>{0, 255, 0}));
    EXPECT_NE(s.Pixel(250, 200), (std::array<int, 3>{255, 0, 0}));  // outside the 160 x 120 window
}
