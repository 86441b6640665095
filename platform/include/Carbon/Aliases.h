/* Alias records: find an object again by its path and identity. */
#ifndef HORLIX_ALIASES_H
#define HORLIX_ALIASES_H

#include <Carbon/Files.h>

HX_EXTERN_C_BEGIN

typedef struct AliasRecord AliasRecord;
typedef AliasRecord *AliasPtr;
typedef AliasPtr *AliasHandle;

/* fromFile is accepted and must be NULL: aliases here carry no relative path. */
HX_EXPORT OSErr FSNewAlias(const FSRef *fromFile, const FSRef *target, AliasHandle *inAlias);
HX_EXPORT OSErr FSResolveAlias(const FSRef *fromFile, AliasHandle alias, FSRef *target, Boolean *wasChanged);

HX_EXTERN_C_END

#endif
