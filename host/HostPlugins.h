// Finding and loading contextual-menu plug-in bundles, as a contextual-menu manager does.
#pragma once

#include "HostText.h"

#include <Carbon/Carbon.h>

#include <string>
#include <vector>

namespace hxhost {

// The bundles that PATHs name: a bundle folder (*.plugin) stands for itself, another folder for
// the *.plugin bundles inside it (by name). Paths that name neither are returned in refused,
// each with its reason.
struct BundleRef {
    std::string path;
    HostMessage problem;  // empty: a bundle to try
};
std::vector<BundleRef> FindBundles(const std::vector<std::string> &paths);

// The plug-in search path when no --plugins is given: $HORLIX_PLUGIN_PATH (colon-separated),
// else the installed folder.
std::vector<std::string> DefaultPluginPaths();

// One loaded plug-in instance, reached through its contextual-menu interface.
struct LoadedPlugin {
    std::string bundle;
    std::string factory;   // the factory's UUID
    std::string function;  // the factory function's name from Info.plist
    ContextualMenuInterfaceStruct **iface = nullptr;
};

struct LoadResult {
    std::vector<LoadedPlugin> plugins;  // one per contextual-menu factory that answered
    HostMessage problem;                // why nothing was loaded from the bundle
};

// CFPlugInCreate, the factories for kContextualMenuTypeID, CFPlugInInstanceCreate,
// QueryInterface(kContextualMenuInterfaceID), Release of the IUnknown reference.
LoadResult LoadBundle(const std::string &bundlePath);

}  // namespace hxhost
