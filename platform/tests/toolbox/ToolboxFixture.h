// A bundle on disk holding a small nib, and helpers shared by the toolbox tests.
#pragma once

#include "common/TestSupport.h"

#include <Carbon/Carbon.h>
#include <HorlixPlatform/Platform.h>
#include <HorlixPlatform/ScriptedDriver.h>
#include <HorlixPlatform/Toolbox.h>

#include <cstring>
#include <string>
#include <vector>

namespace tbtest {

inline constexpr OSType kSig = HX_FOURCC('T', 'e', 's', 't');
inline ControlID ID(SInt32 n) { return ControlID{kSig, n}; }

// The controls of the window "Panel" in the test nib.
enum : SInt32 {
    kGroupBox = 10,   // check-box group box 'Grup', value 1, holding kRadios, kDate, kTime
    kRadios = 11,     // radio group 'Rads' of three buttons, value 1
    kDate = 12,       // date field 'Date'
    kTime = 13,       // time field 'Time'
    kCheck = 30,      // check box 'Chck', value 0
    kDisabled = 31,   // check box 'Dsbl', disabled in the nib
    kLabel = 40,      // static text
    kOK = 1,          // push button 'ok  '
    kCancel = 2,      // push button 'not!'
    kOther = 3,       // push button 'Othr'
};

// The nib's text: window "Panel" as above and window "Empty" with no controls.
const std::string &TestNibText();

// A bundle folder with Contents/Info.plist and Contents/Resources/<files>.
class TestBundle {
public:
    explicit TestBundle(const std::vector<std::pair<std::string, std::string>> &resources);
    ~TestBundle();
    CFBundleRef bundle() const { return bundle_; }

private:
    hxtest::TempDir dir_;
    CFBundleRef bundle_ = nullptr;
};

// A CFString the test owns for its scope.
class Str {
public:
    explicit Str(const char *utf8);
    ~Str();
    operator CFStringRef() const { return s_; }

private:
    CFStringRef s_;
};

// A window made from the test nib; disposed at the end of the scope.
class PanelTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    ControlRef control(SInt32 n) const;
    hx::ControlInfo info(SInt32 n) const;

    TestBundle *bundle = nullptr;
    IBNibRef nib = nullptr;
    WindowRef window = nullptr;
};

// Records the command IDs that reach a target, answering with a chosen status.
struct CommandRecorder {
    std::vector<UInt32> commands;
    OSStatus answer = eventNotHandledErr;
    EventHandlerUPP upp = nullptr;
    EventHandlerRef ref = nullptr;
    OSStatus install(EventTargetRef target);
    ~CommandRecorder();
};

}  // namespace tbtest
