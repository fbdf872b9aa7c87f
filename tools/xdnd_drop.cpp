// Drops a file onto an X11 window the way a file manager does (the XDND protocol), so a drop on
// the Standalone can be tried under Xvfb without a desktop. Usage: xdnd_drop WINDOW-ID X Y FILE
// (X and Y are root-window coordinates inside the target window).
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace
{
// Passing False interns the name, creating the atom if the server does not have it yet.
Atom atom (Display* d, const char* name)
{
    return XInternAtom (d, name, False);
}

// The window under (x, y) that announces XdndAware, searched from the given one downwards.
Window awareWindowAt (Display* d, Window start, int x, int y)
{
    const Atom aware = atom (d, "XdndAware");
    Window w = start;
    // The search walks at most 16 levels down. At each level, the point in root coordinates is
    // translated into the current window to find the child that contains it. The search stops with
    // None once no child is under the point.
    for (int depth = 0; depth < 16 && w != None; ++depth)
    {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty (d, w, aware, 0, 1, False, AnyPropertyType, &type, &format, &items, &after, &data) ==
                Success &&
            data != nullptr)
        {
            // The returned data is freed whether or not it holds items. A window counts as aware
            // only when the property has at least one item.
            XFree (data);
            if (items > 0)
                return w;
        }
        int cx, cy;
        Window child = None;
        XTranslateCoordinates (d, DefaultRootWindow (d), w, x, y, &cx, &cy, &child);
        w = child;
    }
    return None;
}

// Sends a 32-bit-format client message carrying five longs straight to the target, with no event
// mask. It flushes at once, so the message does not wait in Xlib's output buffer.
void send (Display* d, Window target, Atom type, long l0, long l1, long l2, long l3, long l4)
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.display = d;
    e.xclient.window = target;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = l0;
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent (d, target, False, NoEventMask, &e);
    XFlush (d);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 5)
    {
        std::fprintf (stderr, "usage: xdnd_drop WINDOW-ID X Y FILE\n");
        return 2;
    }
    Display* d = XOpenDisplay (nullptr);
    if (d == nullptr)
    {
        std::fprintf (stderr, "no display\n");
        return 1;
    }

    // Base 0 accepts window ids written in hex with a 0x prefix as well as decimal ones.
    const Window top = (Window) std::strtoul (argv[1], nullptr, 0);
    const int x = std::atoi (argv[2]), y = std::atoi (argv[3]);
    char resolved[4096];
    if (realpath (argv[4], resolved) == nullptr)
    {
        std::fprintf (stderr, "no such file: %s\n", argv[4]);
        return 1;
    }
    const std::string uriList = std::string ("file://") + resolved + "\r\n";

    const Window target = awareWindowAt (d, top, x, y);
    if (target == None)
    {
        std::fprintf (stderr, "no XdndAware window at %d,%d\n", x, y);
        return 1;
    }

    // An unmapped 1x1 window serves as the drag source. Its id goes into every message, and owning
    // XdndSelection makes the target's request for the data arrive here as a SelectionRequest.
    const Window source = XCreateSimpleWindow (d, DefaultRootWindow (d), 0, 0, 1, 1, 0, 0, 0);
    const Atom selection = atom (d, "XdndSelection"), uriType = atom (d, "text/uri-list");
    XSetSelectionOwner (d, selection, source, CurrentTime);

    // Bits 24 and up of l[1] give protocol version 3. Bit 0 left clear means the types are the
    // ones listed in l[2..4], here only text/uri-list.
    send (d, target, atom (d, "XdndEnter"), (long) source, 3L << 24, (long) uriType, 0, 0);
    // The root coordinates are packed with x in the high 16 bits and y in the low ones. For
    // example, x=100 and y=200 give 0x006400C8.
    send (d, target, atom (d, "XdndPosition"), (long) source, 0, (long) ((x << 16) | y), CurrentTime,
          (long) atom (d, "XdndActionCopy"));

    bool dropped = false, finished = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (!finished && std::chrono::steady_clock::now() < deadline)
    {
        while (XPending (d) > 0)
        {
            XEvent e;
            XNextEvent (d, &e);
            // Only the first XdndStatus counts. Bit 0 of l[1] says whether the target accepts the
            // drop, and XdndDrop is then sent once.
            if (e.type == ClientMessage && e.xclient.message_type == atom (d, "XdndStatus") && !dropped)
            {
                if ((e.xclient.data.l[1] & 1) == 0)
                {
                    std::fprintf (stderr, "the window refused the drop\n");
                    return 1;
                }
                send (d, target, atom (d, "XdndDrop"), (long) source, 0, CurrentTime, 0, 0);
                dropped = true;
            }
            else if (e.type == SelectionRequest)
            {
                // The reply writes the URI list as 8-bit data of the requested type onto the
                // requestor's property. A SelectionNotify with property None marks the conversion
                // as refused.
                const auto& req = e.xselectionrequest;
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.display = d;
                reply.xselection.requestor = req.requestor;
                reply.xselection.selection = req.selection;
                reply.xselection.target = req.target;
                reply.xselection.time = req.time;
                reply.xselection.property = None;
                if (req.property != None)
                {
                    XChangeProperty (d, req.requestor, req.property, req.target, 8, PropModeReplace,
                                     reinterpret_cast<const unsigned char*> (uriList.data()), (int) uriList.size());
                    reply.xselection.property = req.property;
                }
                XSendEvent (d, req.requestor, False, NoEventMask, &reply);
                XFlush (d);
            }
            else if (e.type == ClientMessage && e.xclient.message_type == atom (d, "XdndFinished"))
                finished = true;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    XCloseDisplay (d);
    // Without XdndFinished inside 10 s, the drop counts as failed, including when no status ever
    // arrived.
    if (!finished)
    {
        std::fprintf (stderr, "the drop did not finish\n");
        return 1;
    }
    return 0;
}
