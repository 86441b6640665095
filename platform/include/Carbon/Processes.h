/* The Process Manager: the processes registered with this platform. */
#ifndef HORLIX_PROCESSES_H
#define HORLIX_PROCESSES_H

#include <MacTypes.h>

HX_EXTERN_C_BEGIN

typedef struct ProcessSerialNumber {
    UInt32 highLongOfPSN;
    UInt32 lowLongOfPSN;
} ProcessSerialNumber;
typedef ProcessSerialNumber *ProcessSerialNumberPtr;

enum { kNoProcess = 0, kSystemProcess = 1, kCurrentProcess = 2 };

/* The record is larger than on the 32-bit original because it holds pointers;
   processInfoLength must be sizeof(ProcessInfoRec). */
typedef struct ProcessInfoRec {
    UInt32 processInfoLength;
    StringPtr processName;
    ProcessSerialNumber processNumber;
    UInt32 processType;
    OSType processSignature;
    UInt32 processMode;
    Ptr processLocation;
    UInt32 processSize;
    UInt32 processFreeMem;
    ProcessSerialNumber processLauncher;
    UInt32 processLaunchDate;
    UInt32 processActiveTime;
    void *processAppSpec;
} ProcessInfoRec;
typedef ProcessInfoRec *ProcessInfoRecPtr;

/* From kNoProcess, steps through the registered processes in order; procNotFound after the last. */
HX_EXPORT OSErr GetNextProcess(ProcessSerialNumber *PSN);
HX_EXPORT OSErr GetProcessInformation(const ProcessSerialNumber *PSN, ProcessInfoRec *info);
HX_EXPORT OSErr GetCurrentProcess(ProcessSerialNumber *PSN);

HX_EXTERN_C_END

#endif
