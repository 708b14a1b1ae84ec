// Process entry: the work runs on a dedicated big-stack thread so deep
// recursion in the engine has room, and main only reports the outcome
// (app/tool_main.cpp, shared with the test programs that wrap the tool).
#include "app/tool_main.h"

int main(int argc, char** argv) { return qlr::app::run_tool(argc, argv); }
