/*
 * Starts Xvfb as a child process with -displayfd, so the server picks its own display number and
 * writes it back through a pipe; the server is stopped with SIGKILL and reaped with waitpid. The
 * file also holds X helpers: set_root_picture paints an RGBA buffer as the root window's
 * background, window_class_viewable searches the root's direct children by WM_CLASS, and
 * run_on_display runs a shell command with DISPLAY prefixed. Each helper opens its own connection
 * and closes it before returning.
 */
#include "xvfb_display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace zt::test {

XvfbDisplay::XvfbDisplay(uint32_t width, uint32_t height, std::vector<std::string> extra) {
    int fds[2];
    // If pipe fails, pid_ stays -1 and name_ stays empty, so running() is false.
    if (pipe(fds) != 0) return;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // The write end's number goes on Xvfb's command line; the child inherits that descriptor
    // across exec.
    const std::string fd_text = std::to_string(fds[1]);
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        int null_fd = open("/dev/null", O_WRONLY);
        // Sends the server's stderr to /dev/null.
        dup2(null_fd, STDERR_FILENO);
        std::vector<std::string> args{"Xvfb", "-displayfd", fd_text, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp("Xvfb", argv.data());
        // Reached only if exec fails. _exit ends the child without running the parent's exit
        // handlers, and the pipe closes.
        _exit(127);
    }
    // The parent drops its write end so that a read returns EOF once the child exits or its exec
    // fails, instead of blocking.
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        return;
    }
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // Reads one byte at a time until a newline, EOF, an error, or 15 seconds without any byte.
    while (poll(&p, 1, 15000) > 0) {
        char c = 0;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number.push_back(c);
    }
    close(fds[0]);
    // With no number read, any child is killed and name_ stays empty.
    if (number.empty()) {
        kill_server();
        return;
    }
    name_ = ":" + number;
}

XvfbDisplay::~XvfbDisplay() { kill_server(); }

void XvfbDisplay::kill_server() {
    // pid_ is reset to -1 below, so a second call, or the destructor after an explicit kill, does
    // nothing.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

bool set_root_picture(const std::string& name, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
    Display* d = XOpenDisplay(name.c_str());
    if (d == nullptr) return false;
    const int screen = DefaultScreen(d);
    Window root = RootWindow(d, screen);
    Pixmap pixmap = XCreatePixmap(d, root, width, height, DefaultDepth(d, screen));
    std::vector<uint32_t> words(size_t{width} * height);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = (uint32_t{rgba[i * 4]} << 16) | (uint32_t{rgba[i * 4 + 1]} << 8) | rgba[i * 4 + 2];
    XImage* image = XCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, 0,
                                 reinterpret_cast<char*>(words.data()), width, height, 32, 0);
    image->byte_order = LSBFirst;
    GC gc = XCreateGC(d, pixmap, 0, nullptr);
    XPutImage(d, pixmap, gc, image, 0, 0, 0, 0, width, height);
    // Detaches the vector's buffer so that XDestroyImage does not free memory the vector owns.
    image->data = nullptr;
    XDestroyImage(image);
    XFreeGC(d, gc);
    XSetWindowBackgroundPixmap(d, root, pixmap);
    XClearWindow(d, root);
    XFreePixmap(d, pixmap);  // the root keeps its own reference
    // Waits until the server has processed every request before the connection closes.
    XSync(d, False);
    XCloseDisplay(d);
    return true;
}

bool window_class_viewable(const std::string& display_name, const std::string& window_class) {
    Display* d = XOpenDisplay(display_name.c_str());
    if (d == nullptr) return false;
    bool found = false;
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned n = 0;
    // Only direct children of the root are examined; XQueryTree writes the root back into root.
    if (XQueryTree(d, root, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && !found; ++i) {
            XClassHint hint{};
            XWindowAttributes attrs{};
            if (XGetClassHint(d, children[i], &hint)) {
                // The window attributes are queried only when the class matches.
                found = std::string(hint.res_class) == window_class &&
                        XGetWindowAttributes(d, children[i], &attrs) && attrs.map_state == IsViewable;
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
        }
        XFree(children);
    }
    XCloseDisplay(d);
    return found;
}

int run_on_display(const std::string& display, const std::string& command) {
    // The command runs through the shell, and the raw status from std::system is returned.
    return std::system(("DISPLAY=" + display + " " + command).c_str());
}

}  // namespace zt::test
