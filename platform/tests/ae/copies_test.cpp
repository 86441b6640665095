// Copies: a descriptor handed out is independent of the one it came from, whichever of the two
// changes, by every call that changes a list, a record or an event; also when memory runs out
// during the change.
//
// This file replaces operator new for the whole test program, so that a test can make
// allocations fail. It fails nothing unless a test sets a limit.
#include "AETestSupport.h"

#include <HorlixPlatform/Platform.h>

#include <cstdlib>
#include <functional>
#include <new>

using namespace aetest;

namespace {

// With 2, two allocations succeed and bring it down to 0, and the third throws. It stays at 0 from
// then on, so each later allocation throws as well.
long allocationsLeft = -1;  // how many more allocations succeed; negative: no limit

// The throwing and nothrow forms of operator new all end here, so single objects and arrays draw
// on the same count.
void *allocate(std::size_t size)
{
    // Zero is tested before the count goes down; otherwise the next step would reach -1, which
    // means no limit.
    if (allocationsLeft == 0)
        throw std::bad_alloc();
    if (allocationsLeft > 0)
        --allocationsLeft;
    // malloc may return null for a size of zero, but operator new has to return a usable pointer,
    // so one byte is asked for instead.
    if (void *p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// Lets `allowed` more allocations succeed, then fails every one until the scope ends.
struct AllocationLimit {
    // The limit is set outright, and the end of the scope sets "no limit" and not the former
    // value. One scope inside another would therefore lift the outer limit when it ends.
    explicit AllocationLimit(long allowed) { allocationsLeft = allowed; }
    ~AllocationLimit() { allocationsLeft = -1; }
};

}  // namespace

void *operator new(std::size_t size) { return allocate(size); }
void *operator new[](std::size_t size) { return allocate(size); }
// The nothrow form reports failure as null. It is noexcept, so an exception that got past the
// catch would end the program.
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
void *operator new[](std::size_t size, const std::nothrow_t &tag) noexcept { return operator new(size, tag); }
// Memory from allocate comes from malloc, so each form of delete replaced here has to end in free.
// A form left to the library could give the block to a different allocator.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }

namespace {

// The shape decides how entries are reached: by index in a list, by keyword in a record or an
// event.
enum class Shape { List, Record, Event };

const AEKeyword kNumber = HX_FOURCC('n', 'u', 'm', 'b');
const AEKeyword kAlias = HX_FOURCC('a', 'l', 'i', 's');
const AEKeyword kNested = HX_FOURCC('n', 'e', 's', 't');
const AEKeyword kNew = HX_FOURCC('n', 'e', 'w', ' ');
// Indexes start at 1, so 3 is the last item Make appends. It has to follow the order in which Make
// fills a list.
const long kNestedIndex = 3;  // in a list: number, alias, nested list
const SInt32 kSeven = 7;

// Alias data too long to be kept inside a descriptor, so that copies share it.
std::vector<UInt8> AliasData(UInt8 seed)
{
    // Sixty bytes counting up from the seed: seed 0 gives 0 to 59, seed 50 gives 50 to 109 and
    // seed 100 gives 100 to 159. They differ at every position, so one alias put in place of
    // another always shows.
    std::vector<UInt8> bytes(60);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<UInt8>(seed + i);
    return bytes;
}

// Made before any test, so that a change allocates only inside the calls it makes.
const std::vector<UInt8> kFirstAlias = AliasData(0), kNestedAlias = AliasData(100), kOtherAlias = AliasData(50);

// Index 0 appends and a positive index replaces that item, as with AEPutPtr itself.
OSErr PutAlias(AEDescList *list, long index, const std::vector<UInt8> &data)
{
    return AEPutPtr(list, index, typeAlias, data.data(), static_cast<Size>(data.size()));
}

// A container of the shape holding a number, an alias and a nested list of a number and an alias,
// under kNumber, kAlias and kNested when it is keyed.
void Make(Shape shape, AEDesc *out, ProcessSerialNumber psn = {0, 1000})
{
    // Both helpers are released on return, so out must hold copies of its own; the caller disposes
    // of out. The ASSERTs leave only this function, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ScopedDesc nested, target;
    SInt32 one = 1, two = 2;
    ASSERT_EQ(noErr, AECreateList(nullptr, 0, false, &nested));
    ASSERT_EQ(noErr, AEPutPtr(&nested, 0, typeSInt32, &two, sizeof two));
    ASSERT_EQ(noErr, PutAlias(&nested, 0, kNestedAlias));
    switch (shape) {
    case Shape::List:
        ASSERT_EQ(noErr, AECreateList(nullptr, 0, false, out));
        ASSERT_EQ(noErr, AEPutPtr(out, 0, typeSInt32, &one, sizeof one));
        ASSERT_EQ(noErr, PutAlias(out, 0, kFirstAlias));
        ASSERT_EQ(noErr, AEPutDesc(out, 0, nested.get()));
        // A list is complete here because its items carry no keywords. Records and events go on to
        // the keyed calls after the switch.
        return;
    case Shape::Record:
        ASSERT_EQ(noErr, AECreateList(nullptr, 0, true, out));
        break;
    case Shape::Event:
        // An event needs an address. The delivery test passes the number of a process it has
        // registered, and the other tests never send the event, so the default serves them.
        ASSERT_EQ(noErr, AECreateDesc(typeProcessSerialNumber, &psn, sizeof psn, &target));
        ASSERT_EQ(noErr, AECreateAppleEvent(kAEFinderSuite, kAESync, target.get(), kAutoGenerateReturnID,
                                            kAnyTransactionID, out));
        break;
    }
    // An event takes the same keyed calls as a record. The AEPutParam calls among the changes
    // later replace these very entries by the same keywords.
    ASSERT_EQ(noErr, AEPutKeyPtr(out, kNumber, typeSInt32, &one, sizeof one));
    ASSERT_EQ(noErr, AEPutKeyPtr(out, kAlias, typeAlias, kFirstAlias.data(), static_cast<Size>(kFirstAlias.size())));
    ASSERT_EQ(noErr, AEPutKeyDesc(out, kNested, nested.get()));
}

// The nested list of a container made by Make, one item longer: a change made to a copy of an item.
OSErr LongerNested(const AEDesc *container, bool isList, AEDesc *out)
{
    // The list fetched is a copy, so the append below changes only out; the container changes when
    // the caller puts out back.
    OSErr err = isList ? AEGetNthDesc(container, kNestedIndex, typeAEList, nullptr, out)
                       : AEGetKeyDesc(container, kNested, typeAEList, out);
    return err != noErr ? err : AEPutPtr(out, 0, typeSInt32, &kSeven, sizeof kSeven);
}

// A fresh alias whose bytes differ from both aliases that Make uses, so adding it is visible in
// the contents.
OSErr NewAlias(AEDesc *out)
{
    return AECreateDesc(typeAlias, kOtherAlias.data(), static_cast<Size>(kOtherAlias.size()), out);
}

// Every call that changes a container, each applied to a container made by Make.
struct Change {
    const char *name;
    bool forList;  // else for records and events
    // Returns the error and does not assert, so that the out-of-memory test can tell memFullErr
    // from other results.
    std::function<OSErr(AEDesc *)> call;
};

// The items a change needs are made inside its call, so their allocations count against a limit
// too. If making one fails, the call returns before the container is touched.
std::vector<Change> Changes()
{
    return {
        {"AEPutDesc appending", true, [](AEDesc *d) {
             ScopedDesc item;
             OSErr err = NewAlias(&item);
             return err != noErr ? err : AEPutDesc(d, 0, item.get());
         }},
        {"AEPutDesc replacing the nested list with a longer one", true, [](AEDesc *d) {
             // Three steps that may each allocate: fetch the nested list, lengthen the fetched
             // copy, and put it back over the old one. For a while the container and the copy both
             // hold the same nested contents.
             ScopedDesc nested;
             OSErr err = LongerNested(d, true, &nested);
             return err != noErr ? err : AEPutDesc(d, kNestedIndex, nested.get());
         }},
        {"AEPutDesc appending the list to itself", true, [](AEDesc *d) { return AEPutDesc(d, 0, d); }},
        {"AEPutPtr appending", true, [](AEDesc *d) { return AEPutPtr(d, 0, typeSInt32, &kSeven, sizeof kSeven); }},
        {"AEPutPtr replacing the number", true,
         [](AEDesc *d) { return AEPutPtr(d, 1, typeSInt32, &kSeven, sizeof kSeven); }},
        {"AEPutPtr replacing the alias", true, [](AEDesc *d) { return PutAlias(d, 2, kOtherAlias); }},

        {"AEPutKeyDesc under a new keyword", false, [](AEDesc *d) {
             ScopedDesc item;
             OSErr err = NewAlias(&item);
             return err != noErr ? err : AEPutKeyDesc(d, kNew, item.get());
         }},
        {"AEPutKeyDesc replacing the nested list with a longer one", false, [](AEDesc *d) {
             // The same three steps as for a list, but the nested list is found by keyword. Its
             // old entry is replaced, so the number of entries stays at three.
             ScopedDesc nested;
             OSErr err = LongerNested(d, false, &nested);
             return err != noErr ? err : AEPutKeyDesc(d, kNested, nested.get());
         }},
        {"AEPutKeyDesc putting the container into itself", false, [](AEDesc *d) { return AEPutKeyDesc(d, kNew, d); }},
        {"AEPutKeyPtr under a new keyword", false,
         [](AEDesc *d) { return AEPutKeyPtr(d, kNew, typeSInt32, &kSeven, sizeof kSeven); }},
        {"AEPutKeyPtr replacing the alias", false, [](AEDesc *d) {
             return AEPutKeyPtr(d, kAlias, typeAlias, kOtherAlias.data(), static_cast<Size>(kOtherAlias.size()));
         }},
        {"AEPutParamDesc under a new keyword", false, [](AEDesc *d) {
             ScopedDesc item;
             OSErr err = NewAlias(&item);
             return err != noErr ? err : AEPutParamDesc(d, kNew, item.get());
         }},
        {"AEPutParamDesc replacing the nested list with a longer one", false, [](AEDesc *d) {
             ScopedDesc nested;
             OSErr err = LongerNested(d, false, &nested);
             return err != noErr ? err : AEPutParamDesc(d, kNested, nested.get());
         }},
        {"AEPutParamPtr under a new keyword", false,
         [](AEDesc *d) { return AEPutParamPtr(d, kNew, typeSInt32, &kSeven, sizeof kSeven); }},
        {"AEPutParamPtr replacing the number", false,
         [](AEDesc *d) { return AEPutParamPtr(d, kNumber, typeSInt32, &kSeven, sizeof kSeven); }},
    };
}

// Every way of getting a second descriptor b with the contents of a; holder, when used, keeps a
// copy of them as its first item.
struct Handout {
    const char *name;
    // On success both a and b are filled. The caller disposes of all three, and make may put a new
    // descriptor into a.
    std::function<OSErr(AEDesc *a, AEDesc *b, AEDesc *holder)> make;
};

std::vector<Handout> Handouts()
{
    // The first three rows leave holder alone, so its handle stays null; the test uses that to
    // tell whether there is a stored copy to check.
    return {
        {"AEDuplicateDesc", [](AEDesc *a, AEDesc *b, AEDesc *) { return AEDuplicateDesc(a, b); }},
        {"AECoerceDesc as it is", [](AEDesc *a, AEDesc *b, AEDesc *) { return AECoerceDesc(a, typeWildCard, b); }},
        {"AECoerceDesc to its own type",
         [](AEDesc *a, AEDesc *b, AEDesc *) { return AECoerceDesc(a, a->descriptorType, b); }},
        {"AEGetNthDesc of what AEPutDesc put into a list", [](AEDesc *a, AEDesc *b, AEDesc *holder) {
             // The contents are copied twice on this way: from a into the holder, and from the
             // holder into b. A change to a or b must show neither in the other nor in the holder.
             OSErr err = AECreateList(nullptr, 0, false, holder);
             if (err == noErr)
                 err = AEPutDesc(holder, 0, a);
             return err != noErr ? err : AEGetNthDesc(holder, 1, typeWildCard, nullptr, b);
         }},
        {"AEGetKeyDesc of what AEPutKeyDesc put into a record", [](AEDesc *a, AEDesc *b, AEDesc *holder) {
             OSErr err = AECreateList(nullptr, 0, true, holder);
             if (err == noErr)
                 err = AEPutKeyDesc(holder, kNested, a);
             return err != noErr ? err : AEGetKeyDesc(holder, kNested, typeWildCard, b);
         }},
        {"AEGetParamDesc of what AEPutParamDesc put into an event", [](AEDesc *a, AEDesc *b, AEDesc *holder) {
             // The event serves only as a container and is never sent, so a null address will do.
             // The direct object is its one parameter and therefore its first item.
             AEAddressDesc nowhere{typeNull, nullptr};
             OSErr err = AECreateAppleEvent(kAEFinderSuite, kAESync, &nowhere, 1, 0, holder);
             if (err == noErr)
                 err = AEPutParamDesc(holder, keyDirectObject, a);
             return err != noErr ? err : AEGetParamDesc(holder, keyDirectObject, typeWildCard, b);
         }},
        {"two AEGetNthDesc of one list item", [](AEDesc *a, AEDesc *b, AEDesc *holder) {
             OSErr err = AECreateList(nullptr, 0, false, holder);
             if (err == noErr)
                 err = AEPutDesc(holder, 0, a);
             // The original is given up and a is fetched again, so that a and b both come from the
             // same stored item. Without this step a would still be the descriptor that was put
             // in.
             if (err == noErr)
                 err = AEDisposeDesc(a);
             if (err == noErr)
                 err = AEGetNthDesc(holder, 1, typeWildCard, nullptr, a);
             return err != noErr ? err : AEGetNthDesc(holder, 1, typeWildCard, nullptr, b);
         }},
    };
}

// The first item of a holder, as text.
std::string FirstItem(const AEDesc &holder)
{
    // The function returns a string, and ASSERT works only in functions returning void, so a
    // failure is recorded with EXPECT and the text is built anyway.
    ScopedDesc item;
    EXPECT_EQ(noErr, AEGetNthDesc(&holder, 1, typeWildCard, nullptr, &item));
    return Contents(item.desc);
}

const char *NameOf(Shape shape)
{
    return shape == Shape::List ? "list" : shape == Shape::Record ? "record" : "event";
}

}  // namespace

TEST(AECopies, AChangeShowsOnlyInTheDescriptorChanged)
{
    // Six changes apply to lists and nine each to records and events. With seven handouts and
    // either side changed, that makes (6 + 9 + 9) * 7 * 2 = 336 cases.
    for (Shape shape : {Shape::List, Shape::Record, Shape::Event}) {
        for (const Handout &handout : Handouts()) {
            for (const Change &change : Changes()) {
                if (change.forList != (shape == Shape::List))
                    continue;
                for (bool changeFirst : {true, false}) {
                    std::string row = std::string(NameOf(shape)) + ", " + handout.name + ", " + change.name +
                                      (changeFirst ? ", the first changed" : ", the second changed");
                    // Made anew for each case, since the change and the disposal below use them
                    // up.
                    ScopedDesc a, b, holder;
                    ASSERT_NO_FATAL_FAILURE(Make(shape, &a)) << row;
                    ASSERT_EQ(noErr, handout.make(&a, &b, &holder)) << row;
                    // Taken after the handout, because the last handout replaces a; the comparison
                    // with b then shows that the two start out equal.
                    const std::string before = Contents(a.desc);
                    ASSERT_EQ(before, Contents(b.desc)) << row;
                    AEDesc *changed = changeFirst ? &a.desc : &b.desc;
                    AEDesc *other = changeFirst ? &b.desc : &a.desc;

                    ASSERT_EQ(noErr, change.call(changed)) << row;
                    // Without this check, a call that returned noErr and did nothing would pass
                    // the independence check on the next line.
                    EXPECT_NE(before, Contents(*changed)) << row;
                    EXPECT_EQ(before, Contents(*other)) << row;
                    // The copy stored in the holder is a third party to any sharing, so it too
                    // must still read as before.
                    if (holder.desc.dataHandle != nullptr) {
                        EXPECT_EQ(before, FirstItem(holder.desc)) << row;
                    }
                    // Each outlives the other.
                    const std::string after = Contents(*changed);
                    // Whichever was not changed goes first. If the changed one still leaned on
                    // data owned by the other, its contents would differ or fail to read
                    // afterwards.
                    ASSERT_EQ(noErr, AEDisposeDesc(other)) << row;
                    EXPECT_EQ(after, Contents(*changed)) << row;
                }
            }
        }
    }
}

// Registered processes outlive a single test. Clearing them afterwards matters here because the
// handler refers to local variables of the test that are gone by then; clearing them before gives
// a known start.
class AECopiesDeliveryTest : public testing::Test {
protected:
    void SetUp() override { hx::UnregisterAllProcesses(); }
    void TearDown() override { hx::UnregisterAllProcesses(); }
};

TEST_F(AECopiesDeliveryTest, TheDeliveredEventAndTheSentOneChangeApart)
{
    // The process is registered once, and its handler calls whatever receive holds at the time, so
    // each pass can install checks of its own.
    std::function<void(const AppleEvent &)> receive;
    int calls = 0;
    ProcessSerialNumber psn = hx::RegisterProcess(HX_FOURCC('F', 'N', 'D', 'R'), HX_FOURCC('M', 'A', 'C', 'S'),
                                                  "Finder", [&](const AppleEvent &event) {
                                                      ++calls;
                                                      receive(event);
                                                      return noErr;
                                                  });
    for (const Change &change : Changes()) {
        if (change.forList)
            continue;
        for (bool changeSent : {true, false}) {
            std::string row =
                std::string(change.name) + (changeSent ? ", the sent one changed" : ", the delivered one changed");
            ScopedDesc sent;
            // Addressed to the registered process, so that AESend reaches the handler above.
            ASSERT_NO_FATAL_FAILURE(Make(Shape::Event, &sent, psn)) << row;
            const std::string before = Contents(sent.desc);
            // Everything is captured by reference. That holds because AESend runs the handler
            // before it returns, while sent, before and row of this pass still exist.
            receive = [&](const AppleEvent &event) {
                // Only the struct is copied, so the handle is still that of the delivered event.
                // The copy is needed because the event arrives const and the changing calls take a
                // plain AEDesc pointer.
                AppleEvent delivered = event;
                EXPECT_EQ(before, Contents(delivered)) << row;
                // In one pass the sender's event changes while the receiver is still reading its
                // own; in the other the receiver alters what it was given.
                AEDesc *changed = changeSent ? &sent.desc : &delivered;
                AEDesc *other = changeSent ? &delivered : &sent.desc;
                EXPECT_EQ(noErr, change.call(changed)) << row;
                EXPECT_NE(before, Contents(*changed)) << row;
                EXPECT_EQ(before, Contents(*other)) << row;
            };
            calls = 0;
            ASSERT_EQ(noErr, AESend(sent.get(), nullptr, kAENoReply, kAENormalPriority, kAEDefaultTimeout, nullptr,
                                    nullptr)) << row;
            // Checks that the handler ran, and ran once: the comparisons inside it would otherwise
            // be skipped without a failure.
            EXPECT_EQ(1, calls) << row;
            // Looked at once more after AESend has returned, so that a change made by the receiver
            // does not reach the sender when the delivery is wound up either.
            if (!changeSent) {
                EXPECT_EQ(before, Contents(sent.desc)) << row;
            }
        }
    }
}

TEST(AECopies, AChangeThatRunsOutOfMemoryLeavesBothAsTheyWere)
{
    // The change to a shared container copies it first; each allocation on the way fails in turn.
    for (Shape shape : {Shape::List, Shape::Record, Shape::Event}) {
        for (const Change &change : Changes()) {
            if (change.forList != (shape == Shape::List))
                continue;
            std::string row = std::string(NameOf(shape)) + ", " + change.name;
            ScopedDesc a, b;
            ASSERT_NO_FATAL_FAILURE(Make(shape, &a)) << row;
            // The duplicate makes the container shared, so the change to a has to make its own
            // copy before writing.
            ASSERT_EQ(noErr, AEDuplicateDesc(a.get(), &b)) << row;
            const std::string before = Contents(a.desc);
            OSErr err;
            long allowed = 0;  // also the number of attempts that ran out
            // Each round allows one allocation more. A change that needs three runs out with 0, 1
            // and 2 allowed and succeeds with 3, so every point of failure is visited once and
            // allowed ends at 3.
            for (;;) {
                {
                    hx::test::EmptyAEBlockPool();  // blocks kept for reuse would hide the failure
                    // Covers the change alone. Contents and the messages below build strings,
                    // which would throw if the limit were still in force.
                    AllocationLimit limit(allowed);
                    // The same a is used in every round, so a failed attempt has to leave it fit
                    // for the next one as well as unchanged.
                    err = change.call(&a.desc);
                }
                // Any result but memFullErr ends the loop; the check after it then requires that
                // result to be noErr.
                if (err != memFullErr)
                    break;
                EXPECT_EQ(before, Contents(a.desc)) << row << ", " << allowed << " allocations";
                EXPECT_EQ(before, Contents(b.desc)) << row << ", " << allowed << " allocations";
                // A change that kept reporting memFullErr would loop for ever, so the test gives
                // up at 100 allowed allocations.
                ASSERT_LT(++allowed, 100) << row;
            }
            EXPECT_EQ(noErr, err) << row;
            EXPECT_GT(allowed, 0) << row;  // copying before the change allocates, so it can fail
            // Success after a row of failures must still bring the whole change, and only to a.
            EXPECT_NE(before, Contents(a.desc)) << row;
            EXPECT_EQ(before, Contents(b.desc)) << row;
        }
    }
}
