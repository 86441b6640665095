// Where an installed host finds its plug-ins: beside itself, wherever the prefix was put.
#pragma once

#include <string>
#include <vector>

namespace hxhost {

// $HORLIX_PLUGIN_PATH when set; else, for a host in a build tree, the bundle built beside it;
// else the plug-in folder of the prefix the running host was
// installed into (PREFIX/bin/horlix-host -> PREFIX/lib.../horlix/plugins) when it exists;
// else the folder compiled in for the configured prefix.
std::vector<std::string> PluginSearchPaths();

}  // namespace hxhost
