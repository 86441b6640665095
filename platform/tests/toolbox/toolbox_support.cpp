/*
 * Builds the surroundings that toolbox tests run in: a sample nib, a bundle on disk to hold it,
 * and a live window made from it. The nib text is written into a temporary bundle, the bundle
 * yields a nib reference, and the reference yields the panel window whose controls tests then look
 * up by number. A separate recorder can be attached to an event target to note the commands that
 * arrive. CoreFoundation objects and event handlers are released by destructors, while the panel
 * fixture tears its chain down by hand, window first and bundle last.
 */
#include "ToolboxFixture.h"

#include <fstream>

namespace tbtest {

// Returns one shared string, built on the first call, so callers may keep the reference. Other
// tests depend on its details: the window Empty with no controls and a matching title, and the
// closing plist tag.
const std::string &TestNibText()
{
    // The XML declaration follows the opening parenthesis directly because it must be the very
    // first thing in the document. In Panel, group 10 holds radio group 11, date 12 and time 13;
    // the three radio buttons have no id of their own. Checkbox 31 is the one disabled control.
    static const std::string text = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict><key>windows</key><dict>
 <key>Panel</key><dict>
  <key>title</key><string>Test panel</string><key>width</key><integer>300</integer><key>height</key><integer>200</integer>
  <key>controls</key><array>
   <dict><key>kind</key><string>checkGroup</string><key>signature</key><string>Test</string><key>id</key><integer>10</integer>
    <key>command</key><string>Grup</string><key>title</key><string>Group</string><key>value</key><integer>1</integer>
    <key>frame</key><array><integer>10</integer><integer>10</integer><integer>280</integer><integer>100</integer></array>
    <key>controls</key><array>
     <dict><key>kind</key><string>radioGroup</string><key>signature</key><string>Test</string><key>id</key><integer>11</integer>
      <key>command</key><string>Rads</string><key>value</key><integer>1</integer>
      <key>controls</key><array>
       <dict><key>kind</key><string>radio</string><key>title</key><string>One</string></dict>
       <dict><key>kind</key><string>radio</string><key>title</key><string>Two</string></dict>
       <dict><key>kind</key><string>radio</string><key>title</key><string>Three</string></dict>
      </array></dict>
     <dict><key>kind</key><string>date</string><key>signature</key><string>Test</string><key>id</key><integer>12</integer><key>command</key><string>Date</string></dict>
     <dict><key>kind</key><string>time</string><key>signature</key><string>Test</string><key>id</key><integer>13</integer><key>command</key><string>Time</string></dict>
    </array></dict>
   <dict><key>kind</key><string>checkbox</string><key>signature</key><string>Test</string><key>id</key><integer>30</integer><key>command</key><string>Chck</string><key>title</key><string>Check</string></dict>
   <dict><key>kind</key><string>checkbox</string><key>signature</key><string>Test</string><key>id</key><integer>31</integer><key>command</key><string>Dsbl</string><key>enabled</key><false/></dict>
   <dict><key>kind</key><string>text</string><key>signature</key><string>Test</string><key>id</key><integer>40</integer><key>title</key><string>Label</string></dict>
   <dict><key>kind</key><string>push</string><key>signature</key><string>Test</string><key>id</key><integer>2</integer><key>command</key><string>not!</string><key>title</key><string>Cancel</string></dict>
   <dict><key>kind</key><string>push</string><key>signature</key><string>Test</string><key>id</key><integer>1</integer><key>command</key><string>ok  </string><key>title</key><string>OK</string></dict>
   <dict><key>kind</key><string>push</string><key>signature</key><string>Test</string><key>id</key><integer>3</integer><key>command</key><string>Othr</string><key>title</key><string>Other</string></dict>
  </array></dict>
 <key>Empty</key><dict><key>title</key><string>Empty</string></dict>
</dict></dict></plist>
)";
    return text;
}

// Each pair is a file name and its contents, placed in the bundle's Resources folder where a nib
// is looked up by name.
TestBundle::TestBundle(const std::vector<std::pair<std::string, std::string>> &resources)
{
    dir_.makeFile("Test.bundle/Contents/Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>org.horlix.toolbox-test</string></dict></plist>
)");
    for (const auto &[name, contents] : resources)
        dir_.makeFile("Test.bundle/Contents/Resources/" + name, contents);
    std::string path = dir_ / "Test.bundle";
    // The length is in bytes without the terminator, and the final true marks the path as a
    // directory.
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8 *>(path.c_str()),
                                                           static_cast<CFIndex>(path.size()), true);
    // Creation can yield null, which is left for the test to check through bundle(). The URL came
    // from a Create function, so it is released here either way.
    bundle_ = CFBundleCreate(nullptr, url);
    CFRelease(url);
}

TestBundle::~TestBundle()
{
    // CFRelease must not be given null, which is what a failed creation leaves.
    if (bundle_ != nullptr)
        CFRelease(bundle_);
}

// Owns the new CFString until destruction. Used as a temporary argument, it lives to the end of
// the full expression, so the string outlasts the call. The text must be valid UTF-8.
Str::Str(const char *utf8) : s_(CFStringCreateWithCString(nullptr, utf8, kCFStringEncodingUTF8)) {}

Str::~Str()
{
    CFRelease(s_);
}

void PanelTest::SetUp()
{
    // Reset here and again in TearDown, so a driver installed by one test does not carry over to
    // the next.
    hx::SetUIDriver(nullptr);
    bundle = new TestBundle({{"Test.nib", TestNibText()}});
    // Each step needs the result of the one before, so a failure stops the setup at once.
    ASSERT_NE(bundle->bundle(), nullptr);
    ASSERT_EQ(CreateNibReferenceWithCFBundle(bundle->bundle(), Str("Test"), &nib), noErr);
    ASSERT_EQ(CreateWindowFromNib(nib, Str("Panel"), &window), noErr);
}

void PanelTest::TearDown()
{
    DisposeWindow(window);
    DisposeNibReference(nib);
    delete bundle;
    hx::SetUIDriver(nullptr);
}

// Records a failure and returns null if the number is unknown. ASSERT macros cannot be used in a
// function that returns a value, so callers carry on after a miss.
ControlRef PanelTest::control(SInt32 n) const
{
    ControlRef c = nullptr;
    ControlID id = ID(n);
    EXPECT_EQ(GetControlByID(window, &id, &c), noErr) << "control " << n;
    return c;
}

// The result is a snapshot, so call this again after changing the control.
hx::ControlInfo PanelTest::info(SInt32 n) const
{
    hx::ControlInfo result;
    EXPECT_TRUE(hx::GetControlInfo(control(n), &result)) << "control " << n;
    return result;
}

static OSStatus RecordCommand(EventHandlerCallRef, EventRef event, void *userData)
{
    auto *recorder = static_cast<CommandRecorder *>(userData);
    HICommand command{};
    // An event without a readable command adds nothing to the list, but still gets the configured
    // answer.
    if (GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr, &command) ==
        noErr)
        recorder->commands.push_back(command.commandID);
    // This status tells the event system whether the command was handled; eventNotHandledErr lets
    // it travel on to other handlers.
    return recorder->answer;
}

// The handler keeps a pointer to this recorder, so the object must stay at the same address while
// installed. Install once per recorder: upp and ref hold a single registration for the destructor
// to undo.
OSStatus CommandRecorder::install(EventTargetRef target)
{
    static const EventTypeSpec commandType = {kEventClassCommand, kEventCommandProcess};
    upp = NewEventHandlerUPP(RecordCommand);
    return InstallEventHandler(target, upp, 1, &commandType, this, &ref);
}

CommandRecorder::~CommandRecorder()
{
    // The handler goes first, so that nothing registered still refers to the UPP when it is
    // disposed.
    RemoveEventHandler(ref);
    DisposeEventHandlerUPP(upp);
}

}  // namespace tbtest
