/*
 * Hands each line to the installed sink, or writes it to stdout or stderr when there is none.
 */
#include "kv/console.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace qlr::kv {

namespace {

std::atomic<ConsoleSink> g_sink{nullptr};

}  // namespace

void set_console_sink(ConsoleSink sink) { g_sink.store(sink); }

void console_line(ConsoleStream stream, std::string_view line) {
  if (ConsoleSink sink = g_sink.load()) {
    sink(stream, line);
    return;
  }
  std::FILE* to = stream == ConsoleStream::Out ? stdout : stderr;
  std::string text(line);
  text.push_back('\n');
  // One call writes text and line feed, so lines from several threads do not mix.
  std::fwrite(text.data(), 1, text.size(), to);
  std::fflush(to);
}

}  // namespace qlr::kv
