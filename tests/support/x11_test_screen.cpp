/*
 * Runs an Xvfb server for a test and draws on, measures and rearranges its screen through one Xlib
 * connection. Start finds the binary, launches the server, installs a process-wide error handler
 * and connects, filling skipReason at whichever step fails. The drawing and layout methods end
 * with XSync, so their effect is in place on return, also for other clients. Pixel methods rely on
 * the 24-bit depth that ScreenArguments asks for, with red in the high byte.
 */
#include "tests/support/x11_test_screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

namespace vorlyn::test {

namespace {

// Xlib has one error handler per process, so the one replaced is kept here for the errors that are
// not ignored.
XErrorHandler g_previousHandler = nullptr;

// The tests read the windows of other processes, which may close between listing and asking: an error about a
// window or drawable that has gone is no fault of the test. Anything else goes to the handler before this one.
int IgnoreGoneWindows(Display* connection, XErrorEvent* error) {
    if (error->error_code == BadWindow || error->error_code == BadDrawable) return 0;
    return g_previousHandler != nullptr ? g_previousHandler(connection, error) : 0;
}

void InstallWindowGoneTolerance() {
    // The static initialiser runs once per process, however many screens are started. A second
    // installation would store IgnoreGoneWindows as its own predecessor, and any other error would
    // then recurse without end.
    static const bool installed = [] {
        g_previousHandler = XSetErrorHandler(IgnoreGoneWindows);
        return true;
    }();
    (void)installed;
}

}  // namespace

std::vector<std::string> X11TestScreen::ScreenArguments(int width, int height) {
    // For 1280 and 800 the screen argument reads 1280x800x24.
    return {"-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24", "+extension", "RANDR"};
}

std::unique_ptr<X11TestScreen> X11TestScreen::Start(const std::vector<std::string>& arguments, int firstNumber,
                                                    std::string& skipReason) {
    const std::optional<std::string> binary = FindOnPath("Xvfb");
    if (!binary) {
        skipReason = "Xvfb is not on PATH";
        return nullptr;
    }
    // The screen's own connection lives as long as it does, so the server ends itself when the last connection
    // closes: also when a suite leaves its screen to the process's end for Qt, which cannot change displays.
    std::vector<std::string> serverArguments = arguments;
    serverArguments.push_back("-terminate");
    std::optional<Xvfb> server = Xvfb::Start(*binary, serverArguments, firstNumber);
    if (!server) {
        skipReason = "Xvfb did not start on any free display number";
        return nullptr;
    }
    InstallWindowGoneTolerance();
    Display* connection = XOpenDisplay(server->name().c_str());
    if (connection == nullptr) {
        skipReason = "the new X server cannot be reached";
        return nullptr;
    }
    return std::unique_ptr<X11TestScreen>(new X11TestScreen(std::move(*server), connection));
}

// server_ is declared before display_, so the name is read from the member after the move.
// Teardown runs the other way: the destructor closes the connection, then DISPLAY's scope ends,
// and the server object goes last.
X11TestScreen::X11TestScreen(Xvfb server, _XDisplay* connection)
    : server_(std::move(server)), display_("DISPLAY", server_.name()), connection_(connection) {}

X11TestScreen::~X11TestScreen() { XCloseDisplay(connection_); }

unsigned long X11TestScreen::root() const { return DefaultRootWindow(connection_); }

std::uint32_t X11TestScreen::AddMonitor(const char* monitorName, int x, int y, int width, int height, bool primary) {
    // Room for 0 outputs: the monitor is just a named rectangle, tied to no output.
    XRRMonitorInfo* monitor = XRRAllocateMonitor(connection_, 0);
    if (monitor == nullptr) return 0;
    monitor->name = XInternAtom(connection_, monitorName, False);
    monitor->primary = primary;
    monitor->x = x;
    monitor->y = y;
    monitor->width = width;
    monitor->height = height;
    // Physical size in millimetres at 4 pixels each, about 102 dpi: 1280 pixels become 320 mm.
    monitor->mwidth = width / 4;
    monitor->mheight = height / 4;
    // Read before XFree releases the structure.
    const auto id = static_cast<std::uint32_t>(monitor->name);
    XRRSetMonitor(connection_, root(), monitor);
    XFree(monitor);
    XSync(connection_, False);
    return id;
}

// Creates a mode of the new size, attaches it to the first output, and switches the first CRTC
// off, resizes the screen and switches the CRTC on again. The result is that of the last switch;
// without an output or a CRTC nothing is changed and it is false.
bool X11TestScreen::SetScreenSize(int width, int height) {
    XRRScreenResources* resources = XRRGetScreenResources(connection_, root());
    if (resources == nullptr) return false;
    bool done = false;
    if (resources->noutput >= 1 && resources->ncrtc >= 1) {
        std::string name = std::to_string(width) + "x" + std::to_string(height);
        XRRModeInfo mode{};
        mode.width = static_cast<unsigned>(width);
        mode.height = static_cast<unsigned>(height);
        mode.hTotal = mode.width;
        mode.vTotal = mode.height;
        // The refresh rate is the dot clock divided by the total pixels, and the totals have no
        // blanking here, so this gives 60 Hz: 47185920 for 1024 x 768.
        mode.dotClock = 60ul * mode.width * mode.height;
        // The mode only points at the text, so name has to live until XRRCreateMode has sent it.
        mode.name = name.data();
        mode.nameLength = static_cast<unsigned>(name.size());
        const RRMode id = XRRCreateMode(connection_, root(), &mode);
        XRRAddOutputMode(connection_, resources->outputs[0], id);
        // The output goes dark while the screen takes the new size, then shows the new mode.
        XGrabServer(connection_);
        // RandR refuses a screen size that an active CRTC does not fit in, so a smaller size needs
        // the CRTC off first.
        XRRSetCrtcConfig(connection_, resources, resources->crtcs[0], CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
        XRRSetScreenSize(connection_, root(), width, height, width / 4, height / 4);
        done = XRRSetCrtcConfig(connection_, resources, resources->crtcs[0], CurrentTime, 0, 0, id, RR_Rotate_0,
                                resources->outputs, 1) == RRSetConfigSuccess;
        XUngrabServer(connection_);
        XSync(connection_, False);
    }
    XRRFreeScreenResources(resources);
    return done;
}

void X11TestScreen::PutBgra(int left, int top, int width, int height, const std::uint8_t* bgra) {
    // XCreateImage takes a writable pointer but only reads it here; XDestroyImage must not free it.
    XImage* image = XCreateImage(connection_, DefaultVisual(connection_, 0), 24, ZPixmap, 0,
                                 const_cast<char*>(reinterpret_cast<const char*>(bgra)), static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 32, width * 4);
    if (image == nullptr) return;
    // With the lowest byte first, the bytes blue, green, red and padding form the pixel 0x00RRGGBB
    // in memory, whatever order the server itself uses.
    image->byte_order = LSBFirst;
    GC gc = XCreateGC(connection_, root(), 0, nullptr);
    // Copies the pixels into the request, so the caller's buffer is needed only during the call.
    XPutImage(connection_, root(), gc, image, 0, 0, left, top, static_cast<unsigned>(width),
              static_cast<unsigned>(height));
    XFreeGC(connection_, gc);
    image->data = nullptr;
    XDestroyImage(image);
    XSync(connection_, False);
}

void X11TestScreen::FillRect(int x, int y, int width, int height, std::uint32_t rgb) {
    GC gc = XCreateGC(connection_, root(), 0, nullptr);
    XSetForeground(connection_, gc, rgb);
    XFillRectangle(connection_, root(), gc, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFreeGC(connection_, gc);
    XSync(connection_, False);
}

std::vector<std::uint8_t> X11TestScreen::ReadBgra(int left, int top, int width, int height) {
    // The rectangle must lie within the root: reaching outside is a BadMatch error, which
    // IgnoreGoneWindows passes on instead of dropping.
    XImage* image = XGetImage(connection_, root(), left, top, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    std::vector<std::uint8_t> bgra;
    bgra.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);  // 0xRRGGBB on a 24-bit TrueColor screen
            // The casts keep the low 8 bits, so 0x123456 is stored as 56 34 12 FF.
            bgra.push_back(static_cast<std::uint8_t>(pixel));
            bgra.push_back(static_cast<std::uint8_t>(pixel >> 8));
            bgra.push_back(static_cast<std::uint8_t>(pixel >> 16));
            bgra.push_back(0xFF);
        }
    }
    XDestroyImage(image);
    return bgra;
}

bool X11TestScreen::IsBlack(int left, int top, int width, int height) {
    const std::vector<std::uint8_t> pixels = ReadBgra(left, top, width, height);
    // An empty result would otherwise pass the loop and count as black.
    if (pixels.empty()) return false;
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        // The fourth byte is left out because ReadBgra sets it to 0xFF.
        if (pixels[i] != 0 || pixels[i + 1] != 0 || pixels[i + 2] != 0) return false;
    }
    return true;
}

unsigned long X11TestScreen::WindowUnderPointerAt(int x, int y) {
    // The 0 for the source window makes the move unconditional. The pointer really moves and stays
    // there, so windows may react to it.
    XWarpPointer(connection_, 0, root(), 0, 0, 0, 0, x, y);
    XSync(connection_, False);
    ::Window rootWindow = 0;
    ::Window child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    // The child reported is a direct child of the root, so for a client framed by a window manager
    // this is the frame, not the client. Xlib fills the other results as well, so they need
    // somewhere to go.
    XQueryPointer(connection_, root(), &rootWindow, &child, &rootX, &rootY, &winX, &winY, &mask);
    return child;
}

}  // namespace vorlyn::test
