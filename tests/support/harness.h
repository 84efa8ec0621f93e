// Test harness shared by the tests: scratch directories, whole-file reads, child processes with their own
// working directory and environment, and a real X server (Xvfb) with screenshots and window control.
// Everything waits by polling an observable condition against a deadline, never by sleeping blindly.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace harness {

// A fresh directory under the build tree's tests/out, removed with its contents on destruction.
struct ScratchDir {
    std::string path;
    explicit ScratchDir(const std::string& label);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

// Changes the working directory for the lifetime of the object.
struct ScopedChdir {
    std::string previous;
    explicit ScopedChdir(const std::string& path);
    ~ScopedChdir();
};

std::string read_file(const std::string& path);  // "" when missing
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
std::vector<std::string> split_lines(const std::string& text);  // on '\n', keeping no terminators

// Copies the committed assets/ tree (or only the listed texture files) into `dir`.
void install_assets(const std::string& dir, const std::vector<std::string>& only = {});

// A UDP port on 127.0.0.1 that nothing uses right now (the kernel's pick), for a test's own server: tests
// never use the game's fixed port, where someone may be playing.
unsigned short free_udp_port();

std::string client_binary();  // the built `wendle`
std::string server_binary();  // the built `wendle-server`

// A child process; stdout and stderr go to files in its working directory.
struct Child {
    pid_t pid = -1;
    std::string stdout_path;
    int exit_code = -1;  // valid once finished; 128 + signal when killed by one
    bool finished = false;
};

// Starts `argv` in `cwd` with `env` added to (and overriding) the test's own environment.
Child spawn(const std::vector<std::string>& argv, const std::string& cwd,
            const std::vector<std::string>& env = {});
// Waits up to `timeout_ms` for the child to end; true when it did.
bool wait_exit(Child& child, int timeout_ms);
// Sends `signal` and reaps the child.
void stop(Child& child, int signal);

// Polls `condition` every few milliseconds until it holds or `timeout_ms` passes.
bool eventually(const std::function<bool()>& condition, int timeout_ms);

// An Xvfb server on a display it picks itself (-displayfd), stopped on destruction.
struct Xvfb {
    Child child;
    std::string display;  // ":N"
    explicit Xvfb(const std::string& screen = "1600x900x24");
    ~Xvfb();
};

// A 32-bit RGB screenshot.
struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;  // 3 bytes a pixel, rows top-down
    unsigned r(int x, int y) const { return rgb[(size_t)(y * width + x) * 3 + 0]; }
    unsigned g(int x, int y) const { return rgb[(size_t)(y * width + x) * 3 + 1]; }
    unsigned b(int x, int y) const { return rgb[(size_t)(y * width + x) * 3 + 2]; }
};

// The X window id of the window titled `title` (and owned by process `pid`, when given), or 0.
unsigned long find_window(const std::string& display, const std::string& title, pid_t pid = 0);
// The window's contents (top-left origin at the window).
Image capture_window(const std::string& display, unsigned long window);
bool save_png(const Image& image, const std::string& path);
// Asks the window to close the way a window manager's close button does (WM_DELETE_WINDOW).
void request_close(const std::string& display, unsigned long window);
// Runs xdotool with `args` on `display`; its exit code.
int xdotool(const std::string& display, const std::vector<std::string>& args);

}  // namespace harness
