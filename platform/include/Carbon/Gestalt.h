/* Gestalt: system facts by selector. */
#ifndef HORLIX_GESTALT_H
#define HORLIX_GESTALT_H

#include <MacTypes.h>

HX_EXTERN_C_BEGIN

enum { gestaltSystemVersion = HX_FOURCC('s', 'y', 's', 'v') };

/* gestaltSystemVersion answers 0x1049 (10.4.9) unless a test sets another value or a failure. */
HX_EXPORT OSErr Gestalt(OSType selector, SInt32 *response);

HX_EXTERN_C_END

#endif
