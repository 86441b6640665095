// The plug-in object as the host sees it: factory, reference counting, QueryInterface and the
// frame around every host call, observed through the test's own hooks.
#include <HorlixPlatform/Platform.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "shell/MyVekInstance.h"
#include "shell/fake_hooks_support.h"

using namespace shelltest;

namespace {

// fnfErr is -43, the number expected in the console texts below.
const OSStatus kSomeFailure = fnfErr;

// Each comparison adds 0 or 1. The journal collects entries until it is cleared, so the result
// covers everything since the last hx::ClearJournal.
int BeepCount()
{
    int beeps = 0;
    for (const hx::JournalEntry &e : hx::Journal())
        beeps += e.kind == hx::JournalEntry::Kind::Beep;
    return beeps;
}

// Counted apart from the beeps because the failures tested here must beep without showing an
// alert.
int AlertCount()
{
    int alerts = 0;
    for (const hx::JournalEntry &e : hx::Journal())
        alerts += e.kind == hx::JournalEntry::Kind::Alert;
    return alerts;
}

// The first field of an instance is the pointer to its function table, so the instance pointer is
// also a pointer to a table pointer. Going through the table calls the functions the way a host
// does.
ContextualMenuInterfaceStruct *Table(void *instance)
{
    return *static_cast<ContextualMenuInterfaceStruct **>(instance);
}

// The same address seen as the plug-in's own struct, for reading fields that the function table
// doesn't expose. It is valid only until the last Release.
MyVekInstance *Fields(void *instance)
{
    return static_cast<MyVekInstance *>(instance);
}

// QueryInterface takes the ID as bytes by value, not as a CFUUIDRef.
CFUUIDBytes BytesOf(CFUUIDRef uuid)
{
    return CFUUIDGetUUIDBytes(uuid);
}

// The probe handed to a pool by the last hook call has been released by that pool.
void ExpectLastProbeReleased(const char *where)
{
    // Guards back() on an empty vector. A failing ASSERT leaves only this helper, and the calling
    // test runs on.
    ASSERT_FALSE(TheHooks().probes.empty()) << where;
    EXPECT_EQ(CFGetRetainCount(TheHooks().probes.back()), 1) << where;
}

// With no pool open, the last hook's hand-over left its reference with the hook: the test drops it.
void ReleaseProbeNoPoolTook()
{
    ASSERT_FALSE(TheHooks().probes.empty());
    // One reference comes from creating the string and one is the test's own. The first is dropped
    // here and the second by ResetHooks, so this may be called only when no pool took the string.
    ASSERT_EQ(CFGetRetainCount(TheHooks().probes.back()), 2);
    CFRelease(TheHooks().probes.back());
}

// Gives each test empty hook records and an empty journal. The factory's instance count belongs to
// the whole process, so tests compare it with the value found at the start and not with fixed
// numbers.
class VekInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetHooks();
        hx::ClearJournal();
        countBefore_ = HXPlugInGetInstanceCountForFactory(kMyFactoryID);
    }
    void TearDown() override
    {
        // A failed ASSERT can leave a test before it disarms the counter itself, and the next
        // test's first calloc would then fail.
        FailNextCallocs(0);
        ResetHooks();
    }
    // A new instance, with the hook calls of its making forgotten.
    void *MakeInstance()
    {
        void *instance = MyCMMFactory(kCFAllocatorDefault, kContextualMenuTypeID);
        // Drops the CreateYourData record, so that a test's hook list starts with its own first
        // call. The answers set in TheHooks() stay as they are.
        TheHooks().calls.clear();
        return instance;
    }
    CFIndex countBefore_ = 0;
};

// Follows one instance from the factory to its last Release: it starts with one reference and the
// allocate phase, raises the factory's count by one, and gives that one back when freed.
TEST_F(VekInstanceTest, FactoryMakesOneRegisteredInstanceForTheContextualMenuType)
{
    void *instance = MyCMMFactory(kCFAllocatorDefault, kContextualMenuTypeID);
    ASSERT_NE(instance, nullptr);
    MyVekInstance *fields = Fields(instance);
    EXPECT_EQ(fields->refCount, 1u);
    EXPECT_EQ(fields->phase, (MyVekPhase)kPhaseAllocate);
    EXPECT_EQ(fields->examineCount, 0u);
    EXPECT_TRUE(CFEqual(fields->factoryID, kMyFactoryID));
    EXPECT_EQ(HXPlugInGetInstanceCountForFactory(kMyFactoryID), countBefore_ + 1);
    // An ASSERT, because the next line reads calls[0].
    ASSERT_EQ(HookNames(), std::vector<std::string>{"CreateYourData"});
    EXPECT_EQ(fields->yourData, TheHooks().calls[0].yourData);

    ContextualMenuInterfaceStruct *table = Table(instance);
    EXPECT_EQ(table->_reserved, nullptr);
    EXPECT_EQ(table->QueryInterface, &MyVekQueryInterface);
    EXPECT_EQ(table->AddRef, &MyVekAddRef);
    EXPECT_EQ(table->Release, &MyVekRelease);
    EXPECT_EQ(table->ExamineContext, &MyVekExamineContext);
    EXPECT_EQ(table->HandleSelection, &MyVekHandleSelection);
    EXPECT_EQ(table->PostMenuCleanup, &MyVekPostMenuCleanup);

    // Released through the table, as a host would do it. The result 0 means the instance is freed,
    // so fields and table must not be used after this line.
    EXPECT_EQ(table->Release(instance), 0u);
    EXPECT_EQ(HXPlugInGetInstanceCountForFactory(kMyFactoryID), countBefore_);
    EXPECT_TRUE(hx::Journal().empty());
}

// Only the contextual-menu type ID makes an instance. The ID of the interface, which
// QueryInterface does accept, is refused here, and so is a null type. A refusal prints nothing,
// calls no hook and leaves the factory's count alone.
TEST_F(VekInstanceTest, FactoryRefusesOtherTypesAndMakesNoInstance)
{
    struct Row {
        const char *name;
        CFUUIDRef type;
    } rows[] = {
        {"interface ID", kContextualMenuInterfaceID},
        {"IUnknown", IUnknownUUID},
        {"the factory's own UUID", kMyFactoryID},
        {"no type", nullptr},
    };
    for (const Row &row : rows) {
        std::string out = hxtest::CaptureStdout([&] {
            EXPECT_EQ(MyCMMFactory(kCFAllocatorDefault, row.type), nullptr) << row.name;
        });
        EXPECT_EQ(out, "") << row.name;
        EXPECT_TRUE(TheHooks().calls.empty()) << row.name;
        EXPECT_EQ(HXPlugInGetInstanceCountForFactory(kMyFactoryID), countBefore_) << row.name;
    }
    EXPECT_TRUE(hx::Journal().empty());
}

TEST_F(VekInstanceTest, FactoryWithoutMemoryReturnsNull)
{
    // Makes the first calloc inside the factory fail. The hook for the data must then not have run
    // and the factory must not have been counted up, since nobody would be left to undo either.
    FailNextCallocs(1);
    void *instance = MyCMMFactory(kCFAllocatorDefault, kContextualMenuTypeID);
    FailNextCallocs(0);
    EXPECT_EQ(instance, nullptr);
    EXPECT_TRUE(TheHooks().calls.empty());
    EXPECT_EQ(HXPlugInGetInstanceCountForFactory(kMyFactoryID), countBefore_);
    EXPECT_TRUE(hx::Journal().empty());
}

// Data that could not be made doesn't count as a failure of the factory. The instance lives on
// with a null yourData, and the dispose hook is still called with that null, so a real dispose
// hook has to cope with it.
TEST_F(VekInstanceTest, FactoryKeepsAnInstanceWhoseDataCouldNotBeMade)
{
    TheHooks().createReturnsNull = true;
    void *instance = MyCMMFactory(kCFAllocatorDefault, kContextualMenuTypeID);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(Fields(instance)->yourData, nullptr);
    EXPECT_EQ(MyVekRelease(instance), 0u);
    ASSERT_EQ(HookNames(), (std::vector<std::string>{"CreateYourData", "DisposeYourData"}));
    EXPECT_EQ(TheHooks().calls[1].yourData, nullptr);
}

// Takes the count from 1 up to 3 and down to 0, checking the value returned at each step. Only the
// step to 0 changes the phase, calls the dispose hook and lowers the factory's count.
TEST_F(VekInstanceTest, ReferenceCountingFreesOnTheLastRelease)
{
    void *instance = MakeInstance();
    ASSERT_NE(instance, nullptr);
    // Saved now because the field can't be read once the last Release has freed the instance.
    void *data = Fields(instance)->yourData;
    ContextualMenuInterfaceStruct *table = Table(instance);

    EXPECT_EQ(table->AddRef(instance), 2u);
    EXPECT_EQ(table->AddRef(instance), 3u);
    EXPECT_EQ(Fields(instance)->phase, (MyVekPhase)kPhaseAllocate) << "AddRef leaves the phase";
    EXPECT_EQ(table->Release(instance), 2u);
    EXPECT_EQ(table->Release(instance), 1u);
    EXPECT_EQ(Fields(instance)->phase, (MyVekPhase)kPhaseAllocate) << "a Release above 0 leaves the phase";
    EXPECT_TRUE(TheHooks().calls.empty());
    EXPECT_EQ(HXPlugInGetInstanceCountForFactory(kMyFactoryID), countBefore_ + 1);

    // Lets the dispose hook record the phase from inside the last Release, the last moment at
    // which it can be read. The pointer dangles afterwards and is cleared right after the call.
    TheHooks().watched = Fields(instance);
    EXPECT_EQ(table->Release(instance), 0u);
    TheHooks().watched = nullptr;
    ASSERT_EQ(HookNames(), std::vector<std::string>{"DisposeYourData"});
    EXPECT_EQ(TheHooks().calls[0].yourData, data);
    EXPECT_EQ(TheHooks().calls[0].phase, (MyVekPhase)kPhaseDealloc) << "the phase while the data is disposed";
    EXPECT_EQ(HXPlugInGetInstanceCountForFactory(kMyFactoryID), countBefore_);
}

TEST_F(VekInstanceTest, EveryInstanceLeavesTheFactoryCountOnce)
{
    std::vector<void *> instances;
    for (int i = 0; i < 3; ++i)
        instances.push_back(MakeInstance());
    EXPECT_EQ(HXPlugInGetInstanceCountForFactory(kMyFactoryID), countBefore_ + 3);
    for (size_t i = 0; i < instances.size(); ++i) {
        EXPECT_EQ(MyVekRelease(instances[i]), 0u);
        // With three instances the counts above the start value are 2, 1 and 0. The cast keeps the
        // subtraction signed.
        EXPECT_EQ(HXPlugInGetInstanceCountForFactory(kMyFactoryID), countBefore_ + 2 - (CFIndex)i);
    }
}

// A null instance gives 0xFFFFFFFF and not 0, because 0 is what a Release that frees the instance
// returns.
TEST_F(VekInstanceTest, AddRefAndReleaseOfNoInstance)
{
    std::string out = hxtest::CaptureStdout([] {
        EXPECT_EQ(MyVekAddRef(nullptr), 0xFFFFFFFFu);
        EXPECT_EQ(MyVekRelease(nullptr), 0xFFFFFFFFu);
    });
    EXPECT_EQ(out, "");
    EXPECT_TRUE(hx::Journal().empty());
    EXPECT_TRUE(TheHooks().calls.empty());
}

// Both IDs lead to the same pointer, and each success adds a reference that the caller owns: the
// count goes from 1 to 2 and then to 3.
TEST_F(VekInstanceTest, QueryInterfaceHandsOutTheSameInstanceForBothSupportedIDs)
{
    void *instance = MakeInstance();
    ContextualMenuInterfaceStruct *table = Table(instance);
    struct Row {
        const char *name;
        CFUUIDRef iid;
    } rows[] = {{"contextual-menu interface", kContextualMenuInterfaceID}, {"IUnknown", IUnknownUUID}};
    ULONG expectedCount = 1;
    for (const Row &row : rows) {
        TheHooks().calls.clear();
        // Put back for each row, so that finding kPhaseQuery afterwards proves that this very call
        // set it.
        Fields(instance)->phase = kPhaseAllocate;
        void *out = nullptr;
        std::string console = hxtest::CaptureStdout([&] {
            EXPECT_EQ(table->QueryInterface(instance, BytesOf(row.iid), &out), S_OK) << row.name;
        });
        ++expectedCount;
        EXPECT_EQ(out, instance) << row.name;
        EXPECT_EQ(Fields(instance)->refCount, expectedCount) << row.name;
        EXPECT_EQ(Fields(instance)->phase, (MyVekPhase)kPhaseQuery) << row.name;
        ASSERT_EQ(HookNames(), std::vector<std::string>{"QueryInterfaceSelf"}) << row.name;
        EXPECT_EQ(TheHooks().calls[0].yourData, Fields(instance)->yourData) << row.name;
        ExpectLastProbeReleased(row.name);
        EXPECT_EQ(console, "") << row.name;
    }
    EXPECT_TRUE(hx::Journal().empty());
    // Gives back the factory's reference and the two from the queries. Looping until 0 frees the
    // instance without repeating the number.
    while (MyVekRelease(instance) != 0) {
    }
}

// Each refusal returns E_NOINTERFACE, clears the out pointer if there is one, and leaves the
// reference count at 1 with no hook called. Only the last row gets as far as changing the phase,
// which shows that the phase is set before the pool is made.
TEST_F(VekInstanceTest, QueryInterfaceRefusalsTouchNothing)
{
    void *instance = MakeInstance();
    ContextualMenuInterfaceStruct *table = Table(instance);
    CFUUIDRef other = CFUUIDCreateWithBytes(kCFAllocatorDefault, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    struct Row {
        const char *name;
        void *instance;
        CFUUIDRef iid;
        bool giveOut;
        int failingCallocs;  // 1: the call's release pool cannot be made
        MyVekPhase phaseAfter;
    } rows[] = {
        {"no instance", nullptr, kContextualMenuInterfaceID, true, 0, kPhaseAllocate},
        {"no out pointer", instance, kContextualMenuInterfaceID, false, 0, kPhaseAllocate},
        {"unsupported IID", instance, other, true, 0, kPhaseAllocate},
        {"the type ID", instance, kContextualMenuTypeID, true, 0, kPhaseAllocate},
        {"pool not made", instance, kContextualMenuInterfaceID, true, 1, kPhaseQuery},
    };
    for (const Row &row : rows) {
        Fields(instance)->phase = kPhaseAllocate;
        // Any non-null address will do: finding null afterwards proves that the call wrote to out
        // and did not just leave it alone.
        void *poison = &rows;
        void *out = poison;
        std::string console = hxtest::CaptureStdout([&] {
            FailNextCallocs(row.failingCallocs);
            EXPECT_EQ(table->QueryInterface(row.instance, BytesOf(row.iid), row.giveOut ? &out : nullptr),
                      E_NOINTERFACE)
                << row.name;
            FailNextCallocs(0);
        });
        // Without an out pointer the call never sees this variable, so it still holds the poison
        // value and there is nothing to check.
        if (row.giveOut) {
            EXPECT_EQ(out, nullptr) << row.name;
        }
        EXPECT_EQ(Fields(instance)->refCount, 1u) << row.name;
        EXPECT_EQ(Fields(instance)->phase, row.phaseAfter) << row.name;
        EXPECT_TRUE(TheHooks().calls.empty()) << row.name;
        EXPECT_EQ(console, "") << row.name;
        EXPECT_TRUE(hx::Journal().empty()) << row.name;
    }
    CFRelease(other);
    EXPECT_EQ(MyVekRelease(instance), 0u);
}

// The hook's paramErr, -50, appears in the log and reaches the error hook, but the caller gets
// only E_NOINTERFACE. No reference may be left behind, because a refused caller will not release
// one.
TEST_F(VekInstanceTest, QueryInterfaceWhoseHookFailsIsBeepedLoggedAndRefused)
{
    void *instance = MakeInstance();
    TheHooks().queryStatus = paramErr;
    // Starts as a valid instance pointer, so that the null expected below must come from the call.
    void *out = instance;
    std::string console = hxtest::CaptureStdout([&] {
        EXPECT_EQ(MyVekQueryInterface(instance, BytesOf(kContextualMenuInterfaceID), &out), E_NOINTERFACE);
    });
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(Fields(instance)->refCount, 1u);
    EXPECT_EQ(console, "Horlix: execution fail: error=-50, phase is 'Query'\n");
    EXPECT_EQ(BeepCount(), 1);
    EXPECT_EQ(AlertCount(), 0);
    ASSERT_EQ(HookNames(), (std::vector<std::string>{"QueryInterfaceSelf", "HandleErrorSelf"}));
    EXPECT_EQ(TheHooks().calls[1].status, paramErr);
    EXPECT_EQ(TheHooks().calls[1].phase, (MyVekPhase)kPhaseQuery);
    // The error hook runs while the query's own pool is still open.
    EXPECT_EQ(TheHooks().calls[1].earlierProbeRetainCount, 2);
    // There are two probes, one from the query hook and one from the error hook. A count of 1 for
    // both shows that the pools were closed despite the failure.
    for (CFStringRef probe : TheHooks().probes)
        EXPECT_EQ(CFGetRetainCount(probe), 1);
    EXPECT_EQ(MyVekRelease(instance), 0u);
}

// The two framed calls that take a status from their hook.
struct FramedCall {
    const char *name;
    MyVekPhase phase;
    // The text the log prints after "phase is".
    const char *phaseName;
    const char *hook;
};
const FramedCall kFramedCalls[] = {
    {"ExamineContext", kPhaseExamineContext, "ExamineContext", "ExamineContextSelf"},
    {"HandleSelection", kPhaseHandleSelection, "HandleSelection", "HandleSelectionSelf"},
};

// Selects the entry point by phase. The selection call takes no command list, so commands goes
// unused there, and its fixed command ID 1000 is what the test later looks for in the hook's
// record.
OSStatus CallFramed(const FramedCall &call, void *instance, AEDesc *context, AEDescList *commands)
{
    if (call.phase == kPhaseExamineContext)
        return MyVekExamineContext(instance, context, commands);
    return MyVekHandleSelection(instance, context, 1000);
}

// Sets the answer of the one hook that CallFramed will reach for the same entry. ResetHooks undoes
// it, so it has to come after the reset.
void SetHookStatus(const FramedCall &call, OSStatus status)
{
    if (call.phase == kPhaseExamineContext)
        TheHooks().examineStatus = status;
    else
        TheHooks().handleStatus = status;
}

// Runs both framed calls through the same table of outcomes. A null instance beeps and returns
// paramErr but is neither logged nor reported to the error hook. The already-shown status is
// passed back silently, and other failures beep, log and call the error hook.
TEST_F(VekInstanceTest, FramedCallsFollowTheFailureTable)
{
    struct Row {
        const char *name;
        bool nullInstance;
        int failingCallocs;
        OSStatus hookStatus;
        OSStatus result;
        int beeps;
        bool hookRuns;
        bool logged;
        // The log's form of the status: a negative one as a decimal number, others as four
        // characters in quotes. Status 1 has a top byte of 0 and gives empty quotes.
        const char *consoleStatus;
    } rows[] = {
        {"success", false, 0, noErr, noErr, 0, true, false, ""},
        {"null instance", true, 0, noErr, paramErr, 1, false, false, ""},
        {"pool not made", false, 1, noErr, kMyNilErr, 1, false, true, "error='NilP'"},
        {"hook says already shown", false, 0, kMyNoBeepErr, kMyNoBeepErr, 0, true, false, ""},
        {"hook fails, negative", false, 0, kSomeFailure, kSomeFailure, 1, true, true, "error=-43"},
        {"hook fails, four characters", false, 0, kMyNilErr, kMyNilErr, 1, true, true, "error='NilP'"},
        {"hook fails, top byte 0", false, 0, 1, 1, 1, true, true, "error=''"},
    };
    for (const FramedCall &call : kFramedCalls) {
        for (const Row &row : rows) {
            std::string label = std::string(call.name) + ": " + row.name;
            // SetUp runs only once for the whole test, so each row has to clear the hooks and the
            // journal itself, before it makes its instance and sets the answer.
            ResetHooks();
            hx::ClearJournal();
            void *instance = MakeInstance();
            SetHookStatus(call, row.hookStatus);
            // The fake hooks record only the addresses of these two, so empty descriptors are
            // enough.
            AEDesc context = {typeNull, nullptr};
            AEDescList commands = {typeNull, nullptr};
            OSStatus result = 0;
            std::string console = hxtest::CaptureStdout([&] {
                // Armed directly before the call, after the instance was made, so that the calloc
                // that fails is the one for the call's release pool. With a count of 1 the error
                // report that follows can make its own pool again.
                FailNextCallocs(row.failingCallocs);
                result = CallFramed(call, row.nullInstance ? nullptr : instance, &context, &commands);
                FailNextCallocs(0);
            });
            EXPECT_EQ(result, row.result) << label;
            EXPECT_EQ(BeepCount(), row.beeps) << label;
            EXPECT_EQ(AlertCount(), 0) << label;
            // For the failing hook under ExamineContext this gives "Horlix: execution fail:
            // error=-43, phase is 'ExamineContext'" and a line end. Rows that are not logged must
            // print nothing at all.
            std::string expectedConsole =
                row.logged ? std::string("Horlix: execution fail: ") + row.consoleStatus + ", phase is '" +
                                 call.phaseName + "'\n"
                           : "";
            EXPECT_EQ(console, expectedConsole) << label;

            // The call's own hook comes first and the error hook second. When the pool can't be
            // made, the error hook is the only one.
            std::vector<std::string> expectedHooks;
            if (row.hookRuns)
                expectedHooks.push_back(call.hook);
            if (row.logged)
                expectedHooks.push_back("HandleErrorSelf");
            // An ASSERT, because the checks below read calls[0] and calls.back().
            ASSERT_EQ(HookNames(), expectedHooks) << label;
            if (row.hookRuns) {
                const HookCall &hook = TheHooks().calls[0];
                EXPECT_EQ(hook.context, &context) << label;
                EXPECT_EQ(hook.yourData, Fields(instance)->yourData) << label;
                if (call.phase == kPhaseExamineContext) {
                    EXPECT_EQ(hook.commandPairs, &commands) << label;
                } else {
                    EXPECT_EQ(hook.commandID, 1000) << label;
                }
            }
            if (row.logged) {
                const HookCall &error = TheHooks().calls.back();
                EXPECT_EQ(error.status, row.result) << label;
                EXPECT_EQ(error.phase, call.phase) << label;
                // This differs from QueryInterface, where the same count is 2 because its pool is
                // still open at that point. When the call's hook didn't run there is no earlier
                // probe to look at.
                if (row.hookRuns) {  // the call's own pool is closed before the error is reported
                    EXPECT_EQ(error.earlierProbeRetainCount, 1) << label;
                }
            }
            for (CFStringRef probe : TheHooks().probes)
                EXPECT_EQ(CFGetRetainCount(probe), 1) << label << ": every pool was closed";
            // With a null instance the call had no object to write a phase to, and the one made
            // for the row still has its first phase.
            if (!row.nullInstance) {
                EXPECT_EQ(Fields(instance)->phase, call.phase) << label;
            }
            // The instance is made for the null row too and has to be released there as well. A
            // result of 0 also shows that the call kept no reference.
            EXPECT_EQ(MyVekRelease(instance), 0u) << label;
        }
    }
}

// Only ExamineContext opens something that a cleanup must balance. If a selection raised the count
// as well, the cleanup hook would wait for one more PostMenuCleanup call.
TEST_F(VekInstanceTest, HandleSelectionLeavesTheExamineCount)
{
    void *instance = MakeInstance();
    AEDesc context = {typeNull, nullptr};
    EXPECT_EQ(MyVekHandleSelection(instance, &context, 1001), noErr);
    EXPECT_EQ(Fields(instance)->examineCount, 0u);
    ASSERT_EQ(HookNames(), std::vector<std::string>{"HandleSelectionSelf"});
    EXPECT_EQ(TheHooks().calls[0].commandID, 1001);
    EXPECT_EQ(MyVekRelease(instance), 0u);
}

// The count goes up before the pool is tried, so an examine that fails with kMyNilErr still needs
// its PostMenuCleanup to bring the count back to 0.
TEST_F(VekInstanceTest, ExamineContextCountsEvenWhenItsPoolCannotBeMade)
{
    void *instance = MakeInstance();
    AEDesc context = {typeNull, nullptr};
    AEDescList commands = {typeNull, nullptr};
    hxtest::CaptureStdout([&] {
        FailNextCallocs(1);
        EXPECT_EQ(MyVekExamineContext(instance, &context, &commands), kMyNilErr);
        FailNextCallocs(0);
    });
    EXPECT_EQ(Fields(instance)->examineCount, 1u);
    EXPECT_EQ(MyVekRelease(instance), 0u);
}

// Two examines need two cleanups. The first takes the count from 2 to 1 and only changes the
// phase, and the second takes it to 0 and runs the hook.
TEST_F(VekInstanceTest, CleanupHookRunsOnTheCallThatBalancesTheLastExamine)
{
    void *instance = MakeInstance();
    AEDesc context = {typeNull, nullptr};
    AEDescList commands = {typeNull, nullptr};
    ASSERT_EQ(MyVekExamineContext(instance, &context, &commands), noErr);
    ASSERT_EQ(MyVekExamineContext(instance, &context, &commands), noErr);
    EXPECT_EQ(Fields(instance)->examineCount, 2u);
    // Forgets the two examine hooks, so that an empty list after the first cleanup means that no
    // cleanup hook ran.
    TheHooks().calls.clear();

    MyVekPostMenuCleanup(instance);
    EXPECT_EQ(Fields(instance)->examineCount, 1u);
    EXPECT_EQ(Fields(instance)->phase, (MyVekPhase)kPhasePostMenuCleanup);
    EXPECT_TRUE(TheHooks().calls.empty());

    MyVekPostMenuCleanup(instance);
    EXPECT_EQ(Fields(instance)->examineCount, 0u);
    ASSERT_EQ(HookNames(), std::vector<std::string>{"PostMenuCleanupSelf"});
    EXPECT_EQ(TheHooks().calls[0].yourData, Fields(instance)->yourData);
    ExpectLastProbeReleased("cleanup hook");
    EXPECT_TRUE(hx::Journal().empty());
    EXPECT_EQ(MyVekRelease(instance), 0u);
}

// The count stays at 0 and does not wrap below it, and each such call runs the hook again. A real
// cleanup hook must therefore bear being called twice in a row.
TEST_F(VekInstanceTest, CleanupWithNoOpenExamineRunsTheHookAtOnce)
{
    void *instance = MakeInstance();
    for (int i = 1; i <= 2; ++i) {
        MyVekPostMenuCleanup(instance);
        EXPECT_EQ(Fields(instance)->examineCount, 0u) << "call " << i;
        EXPECT_EQ(TheHooks().calls.size(), (size_t)i) << "call " << i;
    }
    EXPECT_EQ(MyVekRelease(instance), 0u);
}

// ExamineContext and HandleSelection give up when their pool can't be made, but cleanup goes on.
// It has no status to return, and neither a beep nor an error report is expected.
TEST_F(VekInstanceTest, CleanupWhosePoolCannotBeMadeStillRunsTheHook)
{
    void *instance = MakeInstance();
    std::string console = hxtest::CaptureStdout([&] {
        FailNextCallocs(1);
        MyVekPostMenuCleanup(instance);
        FailNextCallocs(0);
    });
    EXPECT_EQ(HookNames(), std::vector<std::string>{"PostMenuCleanupSelf"});
    EXPECT_TRUE(hx::Journal().empty());
    // With no pool, the hook's hand-over finds none; closing the pool that was not made does nothing.
    EXPECT_EQ(console, "Horlix: MyCFAutoreleasePool GetCurrentPool: no pool\n\n");
    ReleaseProbeNoPoolTook();
    EXPECT_EQ(MyVekRelease(instance), 0u);
}

// The function returns nothing, so only the empty console, hook list and journal can show that
// null was accepted.
TEST_F(VekInstanceTest, CleanupOfNoInstanceDoesNothing)
{
    std::string console = hxtest::CaptureStdout([] { MyVekPostMenuCleanup(nullptr); });
    EXPECT_EQ(console, "");
    EXPECT_TRUE(TheHooks().calls.empty());
    EXPECT_TRUE(hx::Journal().empty());
}

TEST_F(VekInstanceTest, HandleErrorIsSilentForSuccessAndAlreadyShown)
{
    void *instance = MakeInstance();
    // The casts give both values one type, which the braced list in a range-based for needs.
    for (OSStatus status : {(OSStatus)noErr, (OSStatus)kMyNoBeepErr}) {
        std::string console = hxtest::CaptureStdout([&] { MyVekHandleError(status, Fields(instance)); });
        EXPECT_EQ(console, "") << status;
    }
    EXPECT_TRUE(hx::Journal().empty());
    EXPECT_TRUE(TheHooks().calls.empty());
    EXPECT_EQ(MyVekRelease(instance), 0u);
}

// Calls the handler directly, with the calloc for its own pool failing. The beep, the log line and
// the error hook must still come, since none of them may depend on that pool.
TEST_F(VekInstanceTest, HandleErrorWithoutAPoolStillLogsAndReports)
{
    void *instance = MakeInstance();
    // Set by hand because no framed call has run. The handler takes the phase for both the log and
    // the hook from the instance.
    Fields(instance)->phase = kPhaseHandleSelection;
    std::string console = hxtest::CaptureStdout([&] {
        FailNextCallocs(1);
        MyVekHandleError(kSomeFailure, Fields(instance));
        FailNextCallocs(0);
    });
    EXPECT_EQ(BeepCount(), 1);
    ASSERT_EQ(HookNames(), std::vector<std::string>{"HandleErrorSelf"});
    EXPECT_EQ(TheHooks().calls[0].phase, (MyVekPhase)kPhaseHandleSelection);
    // The order of the two messages shows that the failure is logged before the error hook runs:
    // the second one appears when that hook hands over its probe and finds no pool.
    EXPECT_EQ(console,
              "Horlix: execution fail: error=-43, phase is 'HandleSelection'\n"
              "Horlix: MyCFAutoreleasePool GetCurrentPool: no pool\n\n");
    ReleaseProbeNoPoolTook();
    EXPECT_EQ(MyVekRelease(instance), 0u);
}

}  // namespace
