// Progress and damage lines of store open, repair and compaction restore.
// A standalone store writes them to standard output and error; a program
// whose own output streams carry something else (a receipt) redirects them.
#pragma once

#include <string_view>

namespace qlr::kv {

enum class ConsoleStream { Out, Err };

// Receives each line without its line feed. Called from whichever thread
// opens or closes a store.
using ConsoleSink = void (*)(ConsoleStream stream, std::string_view line);

// Replaces the destination of the lines; nullptr restores the standard
// streams. Set it before any store is opened.
void set_console_sink(ConsoleSink sink);

void console_line(ConsoleStream stream, std::string_view line);

}  // namespace qlr::kv
