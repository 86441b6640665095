// The Finder update event, as a registered fake Finder receives it.
#include <HorlixPlatform/Platform.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "support/MyFinderNotify.h"

namespace {

// The type and signature together mark a process as the Finder. NoFinderSendsNothing registers a
// process with another pair and expects it to receive no event.
const OSType kFinderType = HX_FOURCC('F', 'N', 'D', 'R');
const OSType kFinderSignature = HX_FOURCC('M', 'A', 'C', 'S');

// What the fake Finder took from one event.
struct Received {
    DescType eventClass = 0;
    DescType eventID = 0;
    ProcessSerialNumber address = {0, 0};
    // kAnyTransactionID is 0, so a start value of -1 keeps an attribute that could not be read
    // from passing for the expected one. The -1 in itemCount does the same for an uncounted list.
    SInt32 transactionID = -1;
    AEReturnID returnID = 0;
    DescType directType = 0;
    long itemCount = -1;
    DescType itemType = 0;
    bool resolved = false;
    FSRef target;
};

// The size of T limits what is written, so T has to match the requested type: a 32-bit integer for
// typeSInt32, a 16-bit one for typeSInt16. Take ignores the result, and an attribute that cannot
// be read leaves the default in Received, which the test's comparison then exposes.
template <typename T>
OSErr Attribute(const AppleEvent &event, AEKeyword key, DescType type, T *out)
{
    DescType actualType = 0;
    Size actualSize = 0;
    return AEGetAttributePtr(&event, key, type, &actualType, out, sizeof *out, &actualSize);
}

// SetUp registers a fake Finder whose handler unpacks each event into received_ and answers
// handlerStatus_. Tests send through the functions under test and then inspect received_, so the
// handler must have run by the time the send returns. A test that changes handlerStatus_ does so
// before sending.
class FinderNotify : public ::testing::Test {
protected:
    void SetUp() override
    {
        finder_ = hx::RegisterProcess(kFinderType, kFinderSignature, "Finder", [this](const AppleEvent &event) {
            received_.push_back(Take(event));
            return handlerStatus_;
        });
    }
    // The handler holds a pointer to this fixture, so it has to be unregistered before the fixture
    // is destroyed. This also removes further processes that a test has registered.
    void TearDown() override { hx::UnregisterAllProcesses(); }

    // Copies everything of interest out while the handler runs, so the tests do not depend on the
    // event outliving the handler. Each nested step runs only if the one before succeeded, and
    // what was not reached keeps its default.
    static Received Take(const AppleEvent &event)
    {
        Received r;
        memset(&r.target, 0, sizeof r.target);
        Attribute(event, keyEventClassAttr, typeType, &r.eventClass);
        Attribute(event, keyEventIDAttr, typeType, &r.eventID);
        Attribute(event, keyAddressAttr, typeProcessSerialNumber, &r.address);
        Attribute(event, keyTransactionIDAttr, typeSInt32, &r.transactionID);
        Attribute(event, keyReturnIDAttr, typeSInt16, &r.returnID);
        AEDesc direct = {typeNull, nullptr};
        // The wildcard asks for the parameter as it is, without coercion. Asking for typeAEList
        // could turn a single alias into a list and hide a wrongly built event.
        if (AEGetParamDesc(&event, keyDirectObject, typeWildCard, &direct) == noErr) {
            r.directType = direct.descriptorType;
            AECountItems(&direct, &r.itemCount);
            AEKeyword keyword;
            AEDesc item = {typeNull, nullptr};
            // Descriptor lists count from 1, so this is the first item, not the second.
            if (AEGetNthDesc(&direct, 1, typeWildCard, &keyword, &item) == noErr) {
                r.itemType = item.descriptorType;
                Size size = AEGetDescDataSize(&item);
                Handle alias = NewHandle(size);
                // The alias record is the raw content of the descriptor. Copying it into a handle
                // of exactly that size gives back an alias that the File Manager can resolve,
                // which proves more than comparing types: the event really leads to the item.
                if (alias != nullptr && AEGetDescData(&item, *alias, size) == noErr) {
                    Boolean changed = false;
                    r.resolved = FSResolveAlias(nullptr, (AliasHandle)alias, &r.target, &changed) == noErr;
                }
                DisposeHandle(alias);
                AEDisposeDesc(&item);
            }
            AEDisposeDesc(&direct);
        }
        return r;
    }

    FSRef RefOf(const std::string &path)
    {
        FSRef ref;
        memset(&ref, 0, sizeof ref);
        EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8 *>(path.c_str()), &ref, nullptr), noErr) << path;
        return ref;
    }

    ProcessSerialNumber finder_ = {0, 0};
    std::vector<Received> received_;
    OSErr handlerStatus_ = noErr;
    hxtest::TempDir dir_;
};

TEST_F(FinderNotify, OneUpdateEventWithAnAliasListOfTheItem)
{
    struct Row {
        const char *name;
        std::string path;
    } rows[] = {
        {"file", dir_.makeFile("one.txt", "x")},
        {"folder", dir_.makeDir("folder")},
        {"non-ASCII name", dir_.makeFile("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC.txt")},
    };
    for (const Row &row : rows) {
        // The fixture's list lasts for the whole test, so it is emptied for each row; the count of
        // 1 then shows that one call sends one event.
        received_.clear();
        FSRef ref = RefOf(row.path);
        EXPECT_EQ(SendAESyncToFinder(&ref), noErr) << row.name;
        ASSERT_EQ(received_.size(), 1u) << row.name;
        const Received &r = received_[0];
        EXPECT_EQ(r.eventClass, HX_FOURCC('f', 'n', 'd', 'r')) << row.name;
        EXPECT_EQ(r.eventID, HX_FOURCC('f', 'u', 'p', 'd')) << row.name;
        EXPECT_EQ(r.address.highLongOfPSN, finder_.highLongOfPSN) << row.name;
        EXPECT_EQ(r.address.lowLongOfPSN, finder_.lowLongOfPSN) << row.name;
        EXPECT_EQ(r.transactionID, kAnyTransactionID) << row.name;
        EXPECT_EQ(r.directType, typeAEList) << row.name;
        EXPECT_EQ(r.itemCount, 1) << row.name;
        EXPECT_EQ(r.itemType, typeAlias) << row.name;
        ASSERT_TRUE(r.resolved) << row.name;
        // File references are compared through the File Manager, which answers noErr when both
        // name the same item.
        EXPECT_EQ(FSCompareFSRefs(&r.target, &ref), noErr) << row.name;
    }
}

TEST_F(FinderNotify, SentWithoutWaitingForAReply)
{
    // Only a no-reply send leaves the receiver's failure unreported to the sender.
    handlerStatus_ = errAEEventNotHandled;
    FSRef ref = RefOf(dir_.makeFile("ignored.txt"));
    EXPECT_EQ(SendAESyncToFinder(&ref), noErr);
    EXPECT_EQ(received_.size(), 1u);
    EXPECT_EQ(SendAEToFinderForRef(kAEFinderSuite, kAESync, &ref, kAENoReply), noErr);
    EXPECT_EQ(received_.size(), 2u);
    // A caller giving no mode still sends without a reply: the no-reply bit is always added.
    EXPECT_EQ(SendAEToFinderForRef(kAEFinderSuite, kAESync, &ref, 0), noErr);
    EXPECT_EQ(received_.size(), 3u);
}

// Each event asks for a return ID of its own, at normal priority with the default time-out, with
// no reply whatever mode the caller gives.
TEST_F(FinderNotify, SentWithItsOwnReturnIDNormalPriorityAndTheDefaultTimeOut)
{
    FSRef ref = RefOf(dir_.makeFile("twice.txt"));
    for (AESendMode mode : {AESendMode(kAENoReply), AESendMode(0)}) {
        ASSERT_EQ(SendAEToFinderForRef(kAEFinderSuite, kAESync, &ref, mode), noErr) << "mode " << mode;
        // Only the parameters of the latest send are available, so they are read inside the loop,
        // before the next mode is tried. Both modes must give the same values.
        hx::test::SendParameters sent = hx::test::LastSendParameters();
        EXPECT_EQ(sent.mode, kAENoReply) << "mode " << mode;
        EXPECT_EQ(sent.priority, kAENormalPriority) << "mode " << mode;
        EXPECT_EQ(sent.timeOutInTicks, kAEDefaultTimeout) << "mode " << mode;
    }
    ASSERT_EQ(received_.size(), 2u);
    EXPECT_NE(received_[0].returnID, received_[1].returnID) << "a return ID generated for each event";
}

TEST_F(FinderNotify, GoesToTheFirstFinderOnly)
{
    std::vector<int> secondGot;
    // Has the same type and signature as the process from SetUp, so only the order of registration
    // tells the two apart. The first one gets the event and the search stops there.
    hx::RegisterProcess(kFinderType, kFinderSignature, "second Finder", [&](const AppleEvent &) {
        secondGot.push_back(1);
        return (OSErr)noErr;
    });
    FSRef ref = RefOf(dir_.makeFile("a"));
    EXPECT_EQ(SendAESyncToFinder(&ref), noErr);
    EXPECT_EQ(received_.size(), 1u);
    EXPECT_TRUE(secondGot.empty());
}

TEST_F(FinderNotify, NoFinderSendsNothing)
{
    FSRef ref = RefOf(dir_.makeFile("nobody.txt"));
    // SetUp has already registered a Finder, so it must be removed before the case can arise. The
    // unrelated process registered next shows that the event is not sent to just anyone.
    hx::UnregisterAllProcesses();
    std::vector<int> otherGot;
    hx::RegisterProcess(HX_FOURCC('A', 'P', 'P', 'L'), HX_FOURCC('t', 'e', 's', 't'), "not a Finder",
                        [&](const AppleEvent &) {
                            otherGot.push_back(1);
                            return (OSErr)noErr;
                        });
    EXPECT_EQ(SendAESyncToFinder(&ref), procNotFound);
    // Starts as a null descriptor so that the check after the failed call can tell whether
    // anything was written to it.
    AppleEvent event = {typeNull, nullptr};
    EXPECT_EQ(MakeAppleEvent(kAEFinderSuite, kAESync, &event), procNotFound);
    EXPECT_EQ(event.descriptorType, typeNull) << "no event is made";
    EXPECT_TRUE(received_.empty());
    EXPECT_TRUE(otherGot.empty());
}

// Each function has to refuse null for itself, since callers may enter at any level, from the
// one-argument send down to the single steps. The empty list at the end shows that no refusal came
// after an event had gone out.
TEST_F(FinderNotify, MissingArgumentsAreRefused)
{
    EXPECT_EQ(SendAESyncToFinder(nullptr), paramErr);
    EXPECT_EQ(SendAEToFinderForRef(kAEFinderSuite, kAESync, nullptr, kAENoReply), paramErr);
    EXPECT_EQ(SendAEToFinderForAEList(kAEFinderSuite, kAESync, nullptr, kAENoReply), paramErr);
    EXPECT_EQ(MakeAppleEvent(kAEFinderSuite, kAESync, nullptr), paramErr);
    EXPECT_EQ(SendAppleEvent(nullptr, kAENoReply), paramErr);
    AEDesc desc = {typeNull, nullptr};
    EXPECT_EQ(MakeAliasDesc(nullptr, &desc), paramErr);
    EXPECT_TRUE(received_.empty());
}

TEST_F(FinderNotify, GoneItemIsNotSent)
{
    std::string path = dir_.makeFile("gone.txt");
    FSRef ref = RefOf(path);
    // The reference has to be made first, while the file exists. Only failure is required, not a
    // particular code, and the Finder must not hear of an item that is gone.
    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_NE(SendAESyncToFinder(&ref), noErr);
    EXPECT_TRUE(received_.empty());
}

TEST_F(FinderNotify, AliasDescriptorHoldsTheWholeAliasRecord)
{
    FSRef ref = RefOf(dir_.makeFile("alias.txt"));
    AliasHandle alias = nullptr;
    ASSERT_EQ(FSNewAlias(nullptr, &ref, &alias), noErr);
    AEDesc desc = {typeWildCard, nullptr};
    ASSERT_EQ(MakeAliasDesc(alias, &desc), noErr);
    EXPECT_EQ(desc.descriptorType, typeAlias);
    Size size = GetHandleSize((Handle)alias);
    // The sizes must agree before the bytes are fetched and compared, because the buffer below is
    // made to the handle's size. A descriptor holding only the handle's pointer, or a shortened
    // record, would fail here.
    ASSERT_EQ(AEGetDescDataSize(&desc), size);
    std::vector<char> bytes((size_t)size);
    ASSERT_EQ(AEGetDescData(&desc, bytes.data(), size), noErr);
    EXPECT_EQ(memcmp(bytes.data(), *alias, (size_t)size), 0);
    AEDisposeDesc(&desc);
    DisposeHandle((Handle)alias);
}

}  // namespace
