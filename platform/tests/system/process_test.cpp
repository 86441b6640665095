// The Process Manager: the registered processes, their order and their information.
#include <HorlixPlatform/Platform.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// In the global namespace, beside the type, so that vector comparisons find it.
static bool operator==(const ProcessSerialNumber &a, const ProcessSerialNumber &b)
{
    return a.highLongOfPSN == b.highLongOfPSN && a.lowLongOfPSN == b.lowLongOfPSN;
}

namespace {

std::string Name(const ProcessSerialNumber &psn)
{
    return "{" + std::to_string(psn.highLongOfPSN) + ", " + std::to_string(psn.lowLongOfPSN) + "}";
}

// Every process GetNextProcess reports from kNoProcess on, and the status that ended the walk.
std::vector<ProcessSerialNumber> Walk(OSErr &end)
{
    std::vector<ProcessSerialNumber> seen;
    ProcessSerialNumber psn{0, kNoProcess};
    // The size limit stops a walk that would go round forever. In that case end is still noErr, so
    // a caller that expects procNotFound fails instead of hanging.
    while ((end = GetNextProcess(&psn)) == noErr && seen.size() < 100)
        seen.push_back(psn);
    return seen;
}

// A handler that accepts any event; these tests need one to register a process but send it
// nothing.
hx::AppleEventHandler Ignore()
{
    return [](const AppleEvent &) -> OSErr { return noErr; };
}

// The list of processes is shared by the whole test program, so it is emptied before each test as
// well as after it.
class ProcessTest : public testing::Test {
protected:
    void SetUp() override { hx::UnregisterAllProcesses(); }
    void TearDown() override { hx::UnregisterAllProcesses(); }
};

const OSType kFinder = HX_FOURCC('F', 'N', 'D', 'R');
const OSType kMacs = HX_FOURCC('M', 'A', 'C', 'S');
const OSType kApp = HX_FOURCC('A', 'P', 'P', 'L');

}  // namespace

TEST_F(ProcessTest, AnEmptyListHasNoFirstProcess)
{
    ProcessSerialNumber psn{0, kNoProcess};
    EXPECT_EQ(procNotFound, GetNextProcess(&psn));
    // The failed call must leave the serial number alone, so a caller can try again from the same
    // place.
    EXPECT_TRUE(psn == (ProcessSerialNumber{0, kNoProcess}));
    EXPECT_EQ(paramErr, GetNextProcess(nullptr));
}

TEST_F(ProcessTest, ProcessesAreWalkedInOrderOfRegistration)
{
    // A braced list is evaluated from left to right, so the vector holds the numbers in the order
    // of registration.
    std::vector<ProcessSerialNumber> registered = {
        hx::RegisterProcess(kApp, HX_FOURCC('o', 'n', 'e', ' '), "One", Ignore()),
        hx::RegisterProcess(kFinder, kMacs, "Finder", Ignore()),
        hx::RegisterProcess(kApp, HX_FOURCC('t', 'h', 'r', 'e'), "Three", Ignore()),
    };
    for (const auto &psn : registered) {
        // A number equal to one of the reserved constants could not be told from "start of the
        // walk" or "myself".
        for (UInt32 reserved : {UInt32(kNoProcess), UInt32(kSystemProcess), UInt32(kCurrentProcess)})
            EXPECT_FALSE(psn == (ProcessSerialNumber{0, reserved})) << Name(psn);
    }
    OSErr end = noErr;
    EXPECT_EQ(registered, Walk(end));
    EXPECT_EQ(procNotFound, end);

    // After the last one the serial number is left as it was.
    ProcessSerialNumber last = registered.back();
    EXPECT_EQ(procNotFound, GetNextProcess(&last));
    EXPECT_TRUE(last == registered.back());
}

TEST_F(ProcessTest, UnregisteredProcessesLeaveTheWalk)
{
    auto a = hx::RegisterProcess(kApp, kApp, "A", Ignore());
    auto b = hx::RegisterProcess(kApp, kApp, "B", Ignore());
    auto c = hx::RegisterProcess(kApp, kApp, "C", Ignore());
    hx::UnregisterProcess(b);
    // Follows a real removal, so the walk below shows that a and c survive both calls.
    hx::UnregisterProcess(ProcessSerialNumber{0, 99999});  // unknown: nothing happens
    OSErr end = noErr;
    EXPECT_EQ((std::vector<ProcessSerialNumber>{a, c}), Walk(end));
    EXPECT_EQ(procNotFound, end);

    struct Row {
        const char *name;
        ProcessSerialNumber psn;
    } rows[] = {{"unregistered", b},
                {"never registered", {0, 99999}},
                {"system process", {0, kSystemProcess}},
                {"current process", {0, kCurrentProcess}}};
    for (const Row &row : rows) {
        // GetNextProcess changes its argument in place, so each row passes a copy and then
        // compares it with the original.
        ProcessSerialNumber psn = row.psn;
        EXPECT_EQ(procNotFound, GetNextProcess(&psn)) << row.name;
        EXPECT_TRUE(psn == row.psn) << row.name;
    }

    // Serial numbers are not reused after the list is cleared.
    hx::UnregisterAllProcesses();
    auto d = hx::RegisterProcess(kApp, kApp, "D", Ignore());
    // A serial number kept from before the clearing must not come to mean a new process.
    for (const auto &old : {a, b, c})
        EXPECT_FALSE(d == old) << Name(old);
    EXPECT_EQ((std::vector<ProcessSerialNumber>{d}), Walk(end));
}

TEST_F(ProcessTest, InformationOfARegisteredProcess)
{
    // Registered first, so that an answer about the first process in the list would not pass for
    // the Finder.
    hx::RegisterProcess(kApp, kApp, "Other", Ignore());
    auto finder = hx::RegisterProcess(kFinder, kMacs, "Finder", Ignore());
    unsigned char name[256];
    // Filler that is not part of the expected name, so bytes written past its end would show up.
    std::fill(std::begin(name), std::end(name), 0xEE);
    int appSpec = 0;
    ProcessInfoRec info;
    // The record starts as filler too, so the type, signature and number checked below must really
    // have been written. The length and the two pointers are the caller's input and are set
    // afterwards.
    std::memset(&info, 0xEE, sizeof info);
    info.processInfoLength = sizeof info;
    info.processName = name;
    info.processAppSpec = &appSpec;
    ASSERT_EQ(noErr, GetProcessInformation(&finder, &info));
    EXPECT_EQ(kFinder, info.processType);
    EXPECT_EQ(kMacs, info.processSignature);
    EXPECT_TRUE(info.processNumber == finder);
    // The first byte is the length: for "Finder" it is 6, the text is in name[1] to name[6], and
    // name[7] must still hold the filler.
    EXPECT_EQ(std::string("Finder"), std::string(reinterpret_cast<char *>(name + 1), name[0]));
    EXPECT_EQ(0xEE, name[1 + name[0]]);  // a Pascal string: nothing written after it
    // The caller's pointers and length must come back unchanged.
    EXPECT_EQ(&appSpec, info.processAppSpec);
    EXPECT_EQ(static_cast<UInt32>(sizeof info), info.processInfoLength);
    EXPECT_EQ(name, info.processName);

    // No name asked for: none written, the rest filled.
    ProcessInfoRec bare{};
    bare.processInfoLength = sizeof bare;
    ASSERT_EQ(noErr, GetProcessInformation(&finder, &bare));
    EXPECT_EQ(nullptr, bare.processName);
    EXPECT_EQ(kMacs, bare.processSignature);
}

TEST_F(ProcessTest, LongNamesAreCutToThirtyOneBytesOnACharacter)
{
    struct Row {
        const char *name;
        std::string registered;
        std::string reported;
    } rows[] = {
        {"31 bytes", std::string(31, 'a'), std::string(31, 'a')},
        {"32 bytes", std::string(32, 'b'), std::string(31, 'b')},
        {"two-byte character across the cut", std::string(30, 'c') + "\xC3\xA9", std::string(30, 'c')},
        {"empty", "", ""},
    };
    // In the third row 30 letters and a two-byte character make 32 bytes. A cut at 31 would keep
    // only the first byte of that character, so the whole character goes and 30 bytes are
    // reported.
    for (const Row &row : rows) {
        auto psn = hx::RegisterProcess(kApp, kApp, row.registered, Ignore());
        unsigned char name[256] = {0};
        ProcessInfoRec info{};
        info.processInfoLength = sizeof info;
        info.processName = name;
        ASSERT_EQ(noErr, GetProcessInformation(&psn, &info)) << row.name;
        EXPECT_EQ(row.reported, std::string(reinterpret_cast<char *>(name + 1), name[0])) << row.name;
    }
}

TEST_F(ProcessTest, InformationRefusesAWrongLengthAndUnknownProcesses)
{
    auto psn = hx::RegisterProcess(kFinder, kMacs, "Finder", Ignore());
    // The length has to match exactly: one byte too few and one byte too many are both refused.
    for (UInt32 length : {UInt32(0), UInt32(60), UInt32(sizeof(ProcessInfoRec) - 1), UInt32(sizeof(ProcessInfoRec) + 1)}) {
        ProcessInfoRec info{};
        info.processInfoLength = length;
        EXPECT_EQ(paramErr, GetProcessInformation(&psn, &info)) << "length " << length;
        // info starts zeroed, so a signature of 0 shows that nothing was filled in before the
        // refusal.
        EXPECT_EQ(0u, info.processSignature) << "length " << length;
    }
    ProcessInfoRec info{};
    // The length is right from here on, so the errors below come from the null pointers and the
    // serial numbers.
    info.processInfoLength = sizeof info;
    EXPECT_EQ(paramErr, GetProcessInformation(nullptr, &info));
    EXPECT_EQ(paramErr, GetProcessInformation(&psn, nullptr));
    // The last of these shares its low half with the registered process and differs only in the
    // high half, so both halves must be compared. kCurrentProcess is not resolved to a registered
    // process here.
    for (ProcessSerialNumber unknown : {ProcessSerialNumber{0, kNoProcess}, ProcessSerialNumber{0, kCurrentProcess},
                                        ProcessSerialNumber{1, psn.lowLongOfPSN}}) {
        EXPECT_EQ(procNotFound, GetProcessInformation(&unknown, &info)) << Name(unknown);
        EXPECT_EQ(0u, info.processSignature) << Name(unknown);
    }
}

TEST_F(ProcessTest, CurrentProcessIsTheConstant)
{
    // Neither half starts at its expected value, so both must be written.
    ProcessSerialNumber psn{9, 9};
    ASSERT_EQ(noErr, GetCurrentProcess(&psn));
    EXPECT_TRUE(psn == (ProcessSerialNumber{0, kCurrentProcess}));
    EXPECT_EQ(paramErr, GetCurrentProcess(nullptr));
}
