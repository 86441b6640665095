// The Window Manager, the app-modal loop and Interface Builder services over our nib format.
#include "HIToolbox/NibParser.h"
#include "HIToolbox/ToolboxInternal.h"

#include "CoreFoundation/CFRuntime.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace hx::tb {

// Turns a parsed nib into live windows and lets the program show, place, run and dispose of them.
// CreateNibReferenceWithCFBundle reads, parses and localizes a nib, CreateWindowFromNib builds
// Window and Control objects from one of its windows, and DisposeWindow takes them apart again.
// Callers hold opaque references: nibs are looked up in a registry and windows through LiveWindow,
// so an object is registered before its reference is handed out and unregistered before it is
// freed. Changes are announced through NotifyChanged, and the modal loop itself runs in the
// current UI driver.
Registry<Window> &WindowsRegistry()
{
    static Registry<Window> registry;
    return registry;
}

// Non-owning pointers in order of creation: CreateWindowFromNib appends, and Destroy erases the
// entry before it deletes the window.
std::vector<Window *> &WindowList()
{
    static std::vector<Window *> windows;
    return windows;
}

namespace {

struct Nib {
    uint32_t tag = kNibTag;
    NibDocument document;
};

Registry<Nib> &Nibs()
{
    static Registry<Nib> registry;
    return registry;
}

// A nib's texts in the user's language: each title is looked up in the bundle's strings table
// named after the nib (Dialog.nib, Dialog.strings), in the localization the bundle chose; a
// title without an entry stays as the nib has it. One nib serves every language this way.
std::string Localized(CFBundleRef bundle, CFStringRef table, const std::string &text)
{
    if (text.empty())
        return text;
    CFStringRef key = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
    if (key == nullptr)
        return text;
    // The key is passed a second time as the default value, so a missing entry comes back as the
    // nib's own text.
    CFStringRef found = CFBundleCopyLocalizedString(bundle, key, key, table);
    CFRelease(key);
    if (found == nullptr)
        return text;
    std::string out = hx::cf::toUTF8(found);
    CFRelease(found);
    return out;
}

// Depth is bounded by the parser (kNibMaxDepth).
void LocalizeControls(CFBundleRef bundle, CFStringRef table, std::vector<NibControl> *controls)
{
    for (NibControl &control : *controls) {
        control.title = Localized(bundle, table, control.title);
        LocalizeControls(bundle, table, &control.children);
    }
}

// The control and its children, in that order, into the window's list.
void Build(Window *window, Control *parent, const NibControl &described)
{
    auto control = std::make_unique<Control>();
    Control *raw = control.get();
    raw->window = window;
    raw->parent = parent;
    raw->kind = described.kind;
    raw->id = described.id;
    raw->command = described.command;
    raw->title = described.title;
    raw->minimum = described.minimum;
    raw->maximum = described.maximum;
    raw->enabled = described.enabled;
    raw->visible = described.visible;
    raw->frame = described.frame;
    switch (described.kind) {
    case ControlKind::CheckBox:
    // For check boxes and radio groups the range copied from the nib is replaced, whatever it was.
    case ControlKind::CheckGroupBox:
        raw->minimum = 0;
        raw->maximum = 1;
        break;
    case ControlKind::RadioGroup: {
        // Only direct children that are radio buttons count: three of them and one child of
        // another kind give a range of 0 to 3.
        SInt32 buttons = 0;
        for (const NibControl &child : described.children)
            buttons += child.kind == ControlKind::RadioButton ? 1 : 0;
        raw->minimum = 0;
        raw->maximum = buttons;
        break;
    }
    case ControlKind::DateField:
    case ControlKind::TimeField:
        // 1 January 2001, midnight, until the program sets a date.
        raw->clock.year = 2001;
        raw->clock.month = 1;
        raw->clock.day = 1;
        break;
    default:
        break;
    }
    // Clamped after the switch has settled the range: 5 in a group of three radio buttons becomes
    // 3, and -1 in a check box becomes 0. If minimum exceeds maximum, the result is maximum.
    raw->value = std::min(std::max(described.value, raw->minimum), raw->maximum);
    raw->target = MakeTarget(Target::Kind::Control, window, raw);
    if (parent != nullptr)
        parent->children.push_back(raw);
    // This flat list owns the controls of every depth; parent and children are plain pointers to
    // the same objects. The raw pointer stays valid because moving the unique_ptr does not move
    // the Control.
    window->controls.push_back(std::move(control));
    Controls().add(raw);
    for (const NibControl &child : described.children)
        Build(window, raw, child);
}

// Takes down a window, finished or only partly built. Targets are retired and registry entries
// removed while the objects still exist; the delete at the end then frees the controls along with
// the window that owns them.
void Destroy(Window *window)
{
    for (auto &control : window->controls) {
        RetireTarget(control->target.get());
        Controls().remove(control.get());
        control->tag = 0;
    }
    RetireTarget(window->target.get());
    WindowsRegistry().remove(window);
    auto &list = WindowList();
    list.erase(std::remove(list.begin(), list.end(), window), list.end());
    window->tag = 0;
    delete window;
}

}  // namespace
}  // namespace hx::tb

using namespace hx::tb;

extern "C" {

HX_EXPORT OSStatus CreateNibReferenceWithCFBundle(CFBundleRef inBundle, CFStringRef inNibName, IBNibRef *outNibRef)
{
    if (inBundle == nullptr || inNibName == nullptr || outNibRef == nullptr)
        return paramErr;
    *outNibRef = nullptr;
    // A missing file, an unusable path, a parse error and an exception all return this one code.
    OSStatus status = kIBCarbonRuntimeCantFindNibFile;
    CFURLRef url = CFBundleCopyResourceURL(inBundle, inNibName, CFSTR("nib"), nullptr);
    if (url == nullptr)
        return status;
    try {
        UInt8 path[4096];
        if (CFURLGetFileSystemRepresentation(url, true, path, sizeof path)) {
            std::ifstream file(reinterpret_cast<const char *>(path), std::ios::binary);
            std::string bytes;
            // Read a block at a time, at most one byte past the limit, so that an oversized file
            // is refused without the limit's worth of memory being set up first.
            char block[16384];
            while (file && bytes.size() <= kNibMaxBytes) {
                // The loop condition keeps this at 1 or more: with 10 bytes still free below the
                // limit, 11 are requested.
                size_t want = std::min(sizeof block, kNibMaxBytes + 1 - bytes.size());
                file.read(block, static_cast<std::streamsize>(want));
                // A short last read sets the stream's failure state yet still delivers bytes, so
                // gcount decides how much is appended.
                bytes.append(block, static_cast<size_t>(file.gcount()));
            }
            auto nib = std::make_unique<Nib>();
            if (!bytes.empty() && ParseNib(bytes.data(), bytes.size(), &nib->document)) {
                // Done once on the stored document, so windows made later from this nib take
                // titles that are already localized.
                for (auto &[name, window] : nib->document.windows) {
                    window.title = Localized(inBundle, inNibName, window.title);
                    LocalizeControls(inBundle, inNibName, &window.controls);
                }
                // Registered while the unique_ptr still owns it, so a throw here frees the nib;
                // release then passes ownership to the caller, until DisposeNibReference.
                Nibs().add(nib.get());
                *outNibRef = reinterpret_cast<IBNibRef>(nib.release());
                status = noErr;
            }
        }
    } catch (...) {
        status = kIBCarbonRuntimeCantFindNibFile;
    }
    CFRelease(url);
    return status;
}

HX_EXPORT void DisposeNibReference(IBNibRef inNibRef)
{
    Nib *nib = Nibs().find(inNibRef, kNibTag);
    if (nib == nullptr)
        return;
    Nibs().remove(nib);
    nib->tag = 0;
    delete nib;
}

HX_EXPORT OSStatus CreateWindowFromNib(IBNibRef inNibRef, CFStringRef inName, WindowRef *outWindow)
{
    Nib *nib = Nibs().find(inNibRef, kNibTag);
    if (nib == nullptr || inName == nullptr || outWindow == nullptr)
        return paramErr;
    *outWindow = nullptr;
    auto found = nib->document.windows.find(hx::cf::toUTF8(inName));
    if (found == nib->document.windows.end())
        return kIBCarbonRuntimeCantFindObject;
    Window *window = nullptr;
    try {
        window = new Window;
        window->name = found->first;
        window->title = found->second.title;
        window->width = found->second.width;
        window->height = found->second.height;
        window->target = MakeTarget(Target::Kind::Window, window, nullptr);
        WindowsRegistry().add(window);
        WindowList().push_back(window);
        for (const NibControl &described : found->second.controls)
            Build(window, nullptr, described);
    } catch (...) {
        // Null only when the allocation itself failed; otherwise the window goes together with the
        // controls built so far, and *outWindow stays null.
        if (window != nullptr)
            Destroy(window);
        return memFullErr;
    }
    *outWindow = Ref(window);
    NotifyChanged(window);
    return noErr;
}

HX_EXPORT OSStatus RepositionWindow(WindowRef window, WindowRef parentWindow, WindowPositionMethod method)
{
    Window *w = LiveWindow(window);
    if (w == nullptr || (parentWindow != nullptr && LiveWindow(parentWindow) == nullptr))
        return errInvalidWindowRef;
    if (method < kWindowCenterOnMainScreen || method > kWindowAlertPositionOnParentWindowScreen)
        return paramErr;
    // Only the method is recorded; the parent was checked above but is not stored.
    w->position = method;
    NotifyChanged(w);
    return noErr;
}

HX_EXPORT void ShowWindow(WindowRef window)
{
    if (Window *w = LiveWindow(window)) {
        w->visible = true;
        NotifyChanged(w);
    }
}

HX_EXPORT void HideWindow(WindowRef window)
{
    if (Window *w = LiveWindow(window)) {
        w->visible = false;
        NotifyChanged(w);
    }
}

HX_EXPORT Boolean IsWindowVisible(WindowRef window)
{
    Window *w = LiveWindow(window);
    return w != nullptr && w->visible;
}

HX_EXPORT void DisposeWindow(WindowRef window)
{
    Window *w = LiveWindow(window);
    if (w == nullptr)
        return;
    Destroy(w);
    // The window is already freed, so the notice carries null instead of a dangling pointer.
    NotifyChanged(nullptr);
}

HX_EXPORT OSStatus RunAppModalLoopForWindow(WindowRef inWindow)
{
    Window *w = LiveWindow(inWindow);
    if (w == nullptr)
        return errInvalidWindowRef;
    if (w->inModalLoop)
        return paramErr;  // one loop per window at a time
    // Clears an earlier request, since QuitAppModalLoopForWindow also accepts a window with no
    // loop running; otherwise the new loop would start with the flag already set.
    w->quitRequested = false;
    w->inModalLoop = true;
    NotifyChanged(w);
    OSStatus status;
    try {
        status = hx::CurrentUIDriver()->runModalLoop(inWindow);
    } catch (...) {
        // Caught here so that the flags below are still reset and no exception reaches the C
        // caller.
        status = eventInternalErr;
    }
    // The driver's handlers may have disposed of the window.
    if ((w = LiveWindow(inWindow)) != nullptr) {
        w->inModalLoop = false;
        w->quitRequested = false;
        NotifyChanged(w);
    }
    return status;
}

HX_EXPORT OSStatus QuitAppModalLoopForWindow(WindowRef inWindow)
{
    Window *w = LiveWindow(inWindow);
    if (w == nullptr)
        return errInvalidWindowRef;
    // Only raises the flag and sends the notice; inModalLoop stays set until the driver's
    // runModalLoop returns.
    w->quitRequested = true;
    NotifyChanged(w);
    return noErr;
}

}  // extern "C"
