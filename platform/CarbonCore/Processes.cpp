// The Process Manager: the processes that the host and tests register, in order of registration.
// There is no scan of the system's own processes: only registered ones exist here.
#include "CarbonCore/ProcessesPrivate.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

struct Process {
    ProcessSerialNumber psn;
    OSType type;
    OSType signature;
    std::string name;
    hx::AppleEventHandler handler;
};

// Numbers below this are the constants kNoProcess, kSystemProcess and kCurrentProcess. Numbers
// are never reused, so a serial number kept after its process went is not taken for another.
constexpr UInt32 kFirstSerialNumber = 1000;
UInt32 nextSerialNumber = kFirstSerialNumber;

// Never freed, so that processes unregistered during static destruction still find it.
std::vector<Process> &processList()
{
    static auto *list = new std::vector<Process>;
    return *list;
}

bool samePSN(const ProcessSerialNumber &a, const ProcessSerialNumber &b)
{
    return a.highLongOfPSN == b.highLongOfPSN && a.lowLongOfPSN == b.lowLongOfPSN;
}

std::vector<Process>::iterator findProcess(const ProcessSerialNumber &psn)
{
    auto &list = processList();
    return std::find_if(list.begin(), list.end(), [&](const Process &p) { return samePSN(p.psn, psn); });
}

// name as a Pascal string of at most 31 bytes (the original's Str31 buffer), cut at a UTF-8
// character boundary.
void copyPascalName(const std::string &name, StringPtr out)
{
    size_t length = std::min<size_t>(name.size(), 31);
    while (length > 0 && length < name.size() && (static_cast<UInt8>(name[length]) & 0xC0) == 0x80)
        --length;
    out[0] = static_cast<unsigned char>(length);
    std::memcpy(out + 1, name.data(), length);
}

}  // namespace

namespace hx {

// Adds a process at the end of the list; its serial number is {0, n} with n from 1000 upward.
ProcessSerialNumber RegisterProcess(OSType type, OSType signature, const std::string &name,
                                    AppleEventHandler handler)
{
    ProcessSerialNumber psn{0, nextSerialNumber++};
    processList().push_back(Process{psn, type, signature, name, std::move(handler)});
    return psn;
}

// Removes the process; an unknown serial number is nothing to do.
void UnregisterProcess(const ProcessSerialNumber &psn)
{
    auto it = findProcess(psn);
    if (it != processList().end())
        processList().erase(it);
}

void UnregisterAllProcesses()
{
    processList().clear();
}

namespace processes {

bool handlerFor(const ProcessSerialNumber &psn, AppleEventHandler &out)
{
    auto it = findProcess(psn);
    if (it == processList().end())
        return false;
    out = it->handler;
    return true;
}

}  // namespace processes
}  // namespace hx

// <-> PSN: kNoProcess gives the first registered process, a registered one the next after it.
// procNotFound after the last or for a serial number not in the list; PSN is then left as it was.
extern "C" OSErr GetNextProcess(ProcessSerialNumber *PSN)
{
    if (PSN == nullptr)
        return paramErr;
    auto &list = processList();
    auto next = list.end();
    if (samePSN(*PSN, ProcessSerialNumber{0, kNoProcess})) {
        next = list.begin();
    } else {
        auto it = findProcess(*PSN);
        if (it != list.end())
            next = it + 1;
    }
    if (next == list.end())
        return procNotFound;
    *PSN = next->psn;
    return noErr;
}

// Fills type, signature, serial number and (when info->processName is not NULL) the name of a
// registered process; the other fields are cleared and processAppSpec is left alone.
// info->processInfoLength must be sizeof(ProcessInfoRec) (paramErr otherwise). A serial number
// that is not registered, kCurrentProcess included, gives procNotFound.
extern "C" OSErr GetProcessInformation(const ProcessSerialNumber *PSN, ProcessInfoRec *info)
{
    if (PSN == nullptr || info == nullptr || info->processInfoLength != sizeof(ProcessInfoRec))
        return paramErr;
    auto it = findProcess(*PSN);
    if (it == processList().end())
        return procNotFound;
    info->processNumber = it->psn;
    info->processType = it->type;
    info->processSignature = it->signature;
    info->processMode = 0;
    info->processLocation = nullptr;
    info->processSize = 0;
    info->processFreeMem = 0;
    info->processLauncher = ProcessSerialNumber{0, kNoProcess};
    info->processLaunchDate = 0;
    info->processActiveTime = 0;
    if (info->processName != nullptr)
        copyPascalName(it->name, info->processName);
    return noErr;
}

// <-- PSN: {0, kCurrentProcess}; the caller's own process has no entry in the list.
extern "C" OSErr GetCurrentProcess(ProcessSerialNumber *PSN)
{
    if (PSN == nullptr)
        return paramErr;
    *PSN = ProcessSerialNumber{0, kCurrentProcess};
    return noErr;
}
