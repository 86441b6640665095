// The whole host program: options, selection, plug-ins, menu cycles, report.
#pragma once

namespace hxhost {

int Main(int argc, char **argv);

}  // namespace hxhost
