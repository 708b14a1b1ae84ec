// The whole process of the tool, from the command line to the exit code:
// the work runs on a dedicated big-stack thread so deep recursion in the
// engine has room, and only the outcome is reported here. `main` is this
// call alone, so that test programs can run the same process around a
// seam of their own.
#pragma once

namespace qlr::app {

int run_tool(int argc, char** argv);

}  // namespace qlr::app
