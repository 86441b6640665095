// The toolbox model shared by the HIToolbox topic files: targets, handlers, events, windows,
// controls and the registry that checks every handle before it is used.
#pragma once

#include <Carbon/Carbon.h>
#include <HorlixPlatform/Platform.h>
#include <HorlixPlatform/Toolbox.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace hx::tb {

// Tags that mark a live object of each kind; cleared when the object goes.
enum : uint32_t {
    kTargetTag = HX_FOURCC('T', 'R', 'G', 'T'),
    kHandlerTag = HX_FOURCC('E', 'V', 'H', 'D'),
    kUPPTag = HX_FOURCC('E', 'U', 'P', 'P'),
    kEventTag = HX_FOURCC('E', 'V', 'N', 'T'),
    kCallTag = HX_FOURCC('C', 'A', 'L', 'L'),
    kWindowTag = HX_FOURCC('W', 'I', 'N', 'D'),
    kControlTag = HX_FOURCC('C', 'N', 'T', 'L'),
    kNibTag = HX_FOURCC('N', 'I', 'B', ' '),
    kAlertTag = HX_FOURCC('A', 'L', 'R', 'T'),
};

// Live objects of one kind. A handle is used only when its address is registered here and its
// tag is intact, so that a stale or foreign handle gives a status instead of a crash.
template <class T>
class Registry {
public:
    void add(T *object) { live_.insert(object); }
    size_t size() const { return live_.size(); }
    void remove(T *object) { live_.erase(object); }
    T *find(const void *handle, uint32_t tag) const
    {
        auto *object = static_cast<T *>(const_cast<void *>(handle));
        if (handle == nullptr || live_.count(object) == 0 || object->tag != tag)
            return nullptr;
        return object;
    }

private:
    std::unordered_set<T *> live_;
};

struct Window;
struct Control;
struct HandlerInstall;

struct UPP {
    uint32_t tag = kUPPTag;
    EventHandlerProcPtr proc = nullptr;
};

struct Target {
    enum class Kind { Application, Window, Control };
    uint32_t tag = kTargetTag;
    Kind kind;
    Window *window = nullptr;    // Window and Control targets
    Control *control = nullptr;  // Control targets
    std::vector<HandlerInstall *> handlers;  // in the order of installation
};

struct HandlerInstall {
    uint32_t tag = kHandlerTag;
    Target *target = nullptr;
    UPP *upp = nullptr;
    std::vector<EventTypeSpec> types;
    void *userData = nullptr;
};

struct Parameter {
    EventParamType type = 0;
    std::vector<UInt8> bytes;
};

struct Event {
    uint32_t tag = kEventTag;
    UInt32 eventClass = 0;
    UInt32 eventKind = 0;
    double when = 0;
    long retainCount = 1;
    std::map<EventParamName, Parameter> params;
};

// One handler being called; lives on the dispatcher's stack for the length of the call.
struct CallFrame {
    uint32_t tag = kCallTag;
    Target *target = nullptr;
    const std::vector<HandlerInstall *> *chain = nullptr;  // matching handlers, newest first
    size_t index = 0;                                      // the handler being called
    bool nextCalled = false;
};

struct Control {
    uint32_t tag = kControlTag;
    Window *window = nullptr;
    Control *parent = nullptr;
    std::vector<Control *> children;
    ControlKind kind = ControlKind::StaticText;
    ControlID id{0, 0};
    UInt32 command = 0;
    std::string title;  // UTF-8
    SInt32 value = 0, minimum = 0, maximum = 0;
    bool enabled = true;
    bool visible = true;
    ControlFrame frame;
    LongDateRec clock{};       // clock fields
    int focusedPart = 0;        // clock fields: 0 none, else 1..3
    std::string entry;          // clock fields: digits typed into the focused part so far
    int wantedDay = 0;          // date fields: the day last chosen, kept across shorter months
    bool advanced = false;      // clock fields: the last digit completed a part and moved on
    bool filled = false;        // clock fields: the last digit completed the last part on screen
    std::unique_ptr<Target> target;
};

struct Window {
    uint32_t tag = kWindowTag;
    std::string name;
    std::string title;  // UTF-8
    SInt32 width = 0, height = 0;
    bool visible = false;
    WindowPositionMethod position = 0;
    bool quitRequested = false;
    bool inModalLoop = false;
    std::vector<std::unique_ptr<Control>> controls;  // every control, parents before children
    std::unique_ptr<Target> target;
};

// Registries of the live objects.
Registry<Target> &Targets();
Registry<HandlerInstall> &Handlers();
Registry<UPP> &UPPs();
Registry<Event> &Events();
Registry<CallFrame> &Calls();
Registry<Window> &WindowsRegistry();
Registry<Control> &Controls();

inline Window *LiveWindow(const void *ref) { return WindowsRegistry().find(ref, kWindowTag); }
inline Control *LiveControl(const void *ref) { return Controls().find(ref, kControlTag); }
inline WindowRef Ref(Window *w) { return reinterpret_cast<WindowRef>(w); }
inline ControlRef Ref(Control *c) { return reinterpret_cast<ControlRef>(c); }

// Every window made and not yet disposed, oldest first.
std::vector<Window *> &WindowList();

// Makes a target of the kind and registers it.
std::unique_ptr<Target> MakeTarget(Target::Kind kind, Window *window, Control *control);
// Removes every handler installed on the target and unregisters it.
void RetireTarget(Target *target);

// The target's own handling at the end of its chain: clock fields edit themselves on keystrokes.
OSStatus StandardHandling(Target *target, Event *event);

// A clock field's editing of one keystroke (text unit or key code).
OSStatus ClockHandleKey(Control *field, UniChar character, UInt32 keyCode, bool hasKeyCode);
// The field's text: "YYYY-MM-DD" for a date field, "HH:MM:SS" for a time field.
std::string ClockText(const Control *field);
std::vector<ClockPartSpan> ClockParts(const Control *field);
// How the person sees a clock field, in the current locale: its parts' order and separator.
struct ClockLayout {
    std::array<int, 3> order{1, 2, 3};  // the part (1..3) at each place, left to right
    std::string separator;
};
ClockLayout LayoutOf(const Control *field);
struct ClockShown {
    std::string text;
    std::vector<ClockPartSpan> parts;  // by part: [0] is part 1
    std::array<int, 3> order{1, 2, 3};
};
ClockShown ClockShownText(const Control *field);
// Gives the field a focused part (1..3) and forgets what was being typed.
void ClockFocus(Control *field, int part);

// Enabled itself and inside enabled parents.
bool EffectivelyEnabled(const Control *control);
bool EffectivelyVisible(const Control *control);

// Sends a command-process event carrying commandID to the target; the handlers' status.
OSStatus SendCommand(EventTargetRef target, UInt32 commandID);

// Appends a journal entry and shows it to the journal's observer.
void Record(const JournalEntry &entry);

// Tells the model's observer that a window or one of its controls changed.
void NotifyChanged(Window *window);

}  // namespace hx::tb
