// Test harness: see harness.h. Children are started with fork/exec; everything the child needs (argv,
// environment) is built before the fork so the child runs only async-signal-safe calls until exec.
#include "harness.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stb_image_write.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace harness {

namespace fs = std::filesystem;

// Each ScratchDir takes the next counter value, and the pid keeps parallel test processes apart:
// with label "net", pid 4242 and counter 2 the path is ".../tests/out/net-4242-2".
static std::atomic<int> scratch_counter{0};

ScratchDir::ScratchDir(const std::string& label) {
    path = std::string(WENDLE_BINARY_DIR) + "/tests/out/" + label + "-" + std::to_string(getpid()) + "-" +
           std::to_string(scratch_counter++);
    // Clears anything left at this path by an earlier process that had the same pid, so the
    // directory starts empty.
    fs::remove_all(path);
    fs::create_directories(path);
}

ScratchDir::~ScratchDir() {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

ScopedChdir::ScopedChdir(const std::string& path) {
    // The old directory is saved before the change so the destructor can return to it.
    previous = fs::current_path().string();
    fs::current_path(path);
}

ScopedChdir::~ScopedChdir() { fs::current_path(previous); }

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool file_exists(const std::string& path) { return fs::exists(path); }

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

void install_assets(const std::string& dir, const std::vector<std::string>& only) {
    fs::path from = fs::path(WENDLE_SOURCE_DIR) / "assets" / "textures";
    fs::path to = fs::path(dir) / "assets" / "textures";
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(from)) {
        std::string name = entry.path().filename().string();
        // An empty `only` copies every file; otherwise a file is copied only when its name equals
        // a listed one exactly, and listed names with no file are skipped.
        bool wanted = only.empty();
        for (const auto& o : only) wanted = wanted || o == name;
        // overwrite_existing lets a second install into the same directory succeed.
        if (wanted) fs::copy_file(entry.path(), to / name, fs::copy_options::overwrite_existing);
    }
}

unsigned short free_udp_port() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding port 0 makes the kernel choose a port, which getsockname then reads back; closing
    // the socket frees that port for the test's server.
    bind(fd, (sockaddr*)&address, sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, (sockaddr*)&address, &length);
    close(fd);
    return ntohs(address.sin_port);
}

std::string client_binary() { return std::string(WENDLE_BINARY_DIR) + "/client/wendle"; }
std::string server_binary() { return std::string(WENDLE_BINARY_DIR) + "/server/wendle-server"; }

static std::atomic<int> child_counter{0};

static Child spawn_with_fd(const std::vector<std::string>& argv, const std::string& cwd,
                           const std::vector<std::string>& env, int pass_fd) {
    Child child;
    std::string base = fs::path(argv[0]).filename().string();
    // Output files are named after argv[0]'s basename and a process-wide counter, e.g.
    // "/usr/bin/xdotool" as the second spawn gives cwd + "/xdotool-1.out".
    child.stdout_path = cwd + "/" + base + "-" + std::to_string(child_counter++) + ".out";

    // Environment: ours, with `env` entries replacing any of the same name.
    std::vector<std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // The name is the text before the first '='; an `env` entry with the same name drops the
        // inherited one, and the `env` entries are appended afterwards.
        std::string name = entry.substr(0, entry.find('='));
        bool overridden = false;
        for (const auto& o : env) overridden = overridden || o.substr(0, o.find('=')) == name;
        if (!overridden) merged.push_back(entry);
    }
    for (const auto& o : env) merged.push_back(o);
    // These pointers point into `merged` and `argv`, which stay alive until after the fork, so the
    // child can hand them straight to exec.
    std::vector<char*> envp, args;
    for (auto& e : merged) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // O_CLOEXEC keeps this descriptor itself out of the child's program; the copies that dup2
    // makes on 1 and 2 do not carry the flag and survive exec.
    int out = open(child.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(127);
        dup2(out, 1);
        dup2(out, 2);
        if (pass_fd >= 0) {
            int flags = fcntl(pass_fd, F_GETFD);
            // The caller's descriptor is close-on-exec; only the child clears the flag, so the
            // parent's copy keeps it.
            fcntl(pass_fd, F_SETFD, flags & ~FD_CLOEXEC);
        }
        // execve treats argv[0] as a path; when that fails, execvpe searches PATH, and if both
        // fail the child exits with 127.
        execve(args[0], args.data(), envp.data());
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    // The parent closes its copy of the output file; a failed fork leaves pid -1, and wait_exit
    // and stop then do nothing.
    close(out);
    child.pid = pid;
    return child;
}

Child spawn(const std::vector<std::string>& argv, const std::string& cwd, const std::vector<std::string>& env) {
    return spawn_with_fd(argv, cwd, env, -1);
}

bool eventually(const std::function<bool()>& condition, int timeout_ms) {
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (condition()) return true;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Elapsed milliseconds from both timespec fields; when the deadline has passed, the
        // condition is checked once more so a state reached during the last pause still counts.
        long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsed > timeout_ms) return condition();
        // Polls every 5 ms.
        struct timespec pause = {0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

static bool reap(Child& child, int options) {
    // A reaped pid is never waited on again.
    if (child.finished) return true;
    int status = 0;
    pid_t r = waitpid(child.pid, &status, options);
    // With WNOHANG, waitpid returns 0 while the child is still running, and that reads as not
    // finished.
    if (r != child.pid) return false;
    child.finished = true;
    // A child killed by SIGKILL (9) gets exit code 137.
    child.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

bool wait_exit(Child& child, int timeout_ms) {
    if (child.pid <= 0) return false;
    return eventually([&] { return reap(child, WNOHANG); }, timeout_ms);
}

void stop(Child& child, int signal) {
    if (child.pid <= 0 || child.finished) return;
    kill(child.pid, signal);
    // SIGTERM gets 5000 ms; after that SIGKILL follows with a blocking wait (options 0).
    if (!wait_exit(child, 5000)) {
        kill(child.pid, SIGKILL);
        reap(child, 0);
    }
}

Xvfb::Xvfb(const std::string& screen) {
    int fds[2];
    // If the pipe fails, display stays empty and the child's pid stays -1, so the destructor's
    // stop does nothing.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    std::string fd_text = std::to_string(fds[1]);
    // With -displayfd, Xvfb picks a free display and writes its number and a newline to the write
    // end passed to it.
    child = spawn_with_fd({"/usr/bin/Xvfb", "-displayfd", fd_text, "-screen", "0", screen, "-nolisten",
                           "tcp", "-noreset"},
                          std::string(WENDLE_BINARY_DIR) + "/tests/out", {}, fds[1]);
    // The parent closes its write end so the read below reaches EOF if Xvfb exits without writing.
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display = ":" + number;
}

Xvfb::~Xvfb() { stop(child, SIGTERM); }

// Windows come and go under us (SDL may recreate its window while setting up the surface); a request on
// a vanished one must fail softly, not end the test process through Xlib's default handler.
static int ignore_x_error(Display*, XErrorEvent*) { return 0; }

static Display* open_display(const std::string& display) {
    XSetErrorHandler(ignore_x_error);
    return XOpenDisplay(display.c_str());
}

static pid_t window_pid(Display* dpy, Window w) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    pid_t pid = 0;
    // With True, XInternAtom returns None when no client has created the atom yet, and the pid
    // then stays 0.
    Atom property = XInternAtom(dpy, "_NET_WM_PID", True);
    if (property != None && XGetWindowProperty(dpy, w, property, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                                               &after, &data) == Success && data) {
        // Xlib returns format-32 property data as an array of long, hence the unsigned long read.
        if (count == 1 && format == 32) pid = (pid_t)*(unsigned long*)data;
        XFree(data);
    }
    return pid;
}

static Window find_named(Display* dpy, Window w, const std::string& title, pid_t pid) {
    char* name = nullptr;
    if (XFetchName(dpy, w, &name) && name) {
        // A pid of 0 accepts any owner; the search is depth-first, and the first match found is
        // returned.
        bool match = title == name && (pid == 0 || window_pid(dpy, w) == pid);
        XFree(name);
        if (match) return w;
    }
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(dpy, w, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) found = find_named(dpy, children[i], title, pid);
        if (children) XFree(children);
    }
    return found;
}

unsigned long find_window(const std::string& display, const std::string& title, pid_t pid) {
    Display* dpy = open_display(display);
    if (!dpy) return 0;
    Window found = find_named(dpy, DefaultRootWindow(dpy), title, pid);
    XCloseDisplay(dpy);
    return found;
}

static int channel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    unsigned long value = (pixel & mask) >> shift;
    unsigned long max = mask >> shift;
    // Scales the field to 0..255: for mask 0xF800, shift is 11 and max is 31, so a value of 16
    // gives 16*255/31 = 131.
    return (int)(value * 255 / max);
}

Image capture_window(const std::string& display, unsigned long window) {
    Image image;
    Display* dpy = open_display(display);
    if (!dpy) return image;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(dpy, window, &attributes)) {
        // The image covers the whole window, read in ZPixmap format.
        XImage* x = XGetImage(dpy, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
        if (x) {
            image.width = x->width;
            image.height = x->height;
            image.rgb.resize((size_t)image.width * image.height * 3);
            for (int y = 0; y < image.height; ++y) {
                for (int xx = 0; xx < image.width; ++xx) {
                    unsigned long p = XGetPixel(x, xx, y);
                    size_t at = ((size_t)y * image.width + xx) * 3;
                    image.rgb[at + 0] = (unsigned char)channel(p, x->red_mask);
                    image.rgb[at + 1] = (unsigned char)channel(p, x->green_mask);
                    image.rgb[at + 2] = (unsigned char)channel(p, x->blue_mask);
                }
            }
            XDestroyImage(x);
        }
    }
    XCloseDisplay(dpy);
    return image;
}

bool save_png(const Image& image, const std::string& path) {
    // The row stride is width*3 because rgb is tightly packed.
    return stbi_write_png(path.c_str(), image.width, image.height, 3, image.rgb.data(), image.width * 3) != 0;
}

void request_close(const std::string& display, unsigned long window) {
    Display* dpy = open_display(display);
    if (!dpy) return;
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    // With NoEventMask, XSendEvent delivers the event to the client that created the window;
    // XFlush sends the request before the connection closes.
    XSendEvent(dpy, window, False, NoEventMask, &event);
    XFlush(dpy);
    XCloseDisplay(dpy);
}

int xdotool(const std::string& display, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    Child child = spawn(argv, std::string(WENDLE_BINARY_DIR) + "/tests/out", {"DISPLAY=" + display});
    // -1 after the 10 s limit cannot be confused with a real exit code, which is 0..255 or 128
    // plus a signal.
    if (!wait_exit(child, 10000)) {
        stop(child, SIGKILL);
        return -1;
    }
    return child.exit_code;
}

}  // namespace harness
