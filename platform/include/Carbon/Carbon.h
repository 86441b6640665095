/* The Carbon subset this platform provides. */
#ifndef HORLIX_CARBON_H
#define HORLIX_CARBON_H

#include <CoreFoundation/CoreFoundation.h>
#include <Carbon/Aliases.h>
#include <Carbon/AppleEvents.h>
#include <Carbon/CarbonEvents.h>
#include <Carbon/ContextualMenuPlugins.h>
#include <Carbon/Controls.h>
#include <Carbon/Dialogs.h>
#include <Carbon/Events.h>
#include <Carbon/Files.h>
#include <Carbon/Gestalt.h>
#include <Carbon/IBCarbonRuntime.h>
#include <Carbon/LaunchServices.h>
#include <Carbon/MacMemory.h>
#include <Carbon/MacWindows.h>
#include <Carbon/Processes.h>
#include <Carbon/TextEncoding.h>

#endif
