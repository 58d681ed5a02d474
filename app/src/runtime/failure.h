#pragma once
// Reporting of unrecoverable failures: a failure in any thread is written to
// the log at level "panic" and sent to every window as "backend-error"; the
// process keeps running.

#include <exception>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace wendrel::app {

class Shell;

// An unrecoverable failure raised by our own code; it carries where it was raised.
class Panic : public std::exception {
 public:
  explicit Panic(std::string text, std::source_location where = std::source_location::current())
      : text_(std::move(text)), where_(where) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const std::source_location& where() const { return where_; }

 private:
  std::string text_;
  std::source_location where_;
};

// Installs the reporter's shell (emit target); until then failures reach only
// standard error and the log. The first call also makes std::terminate
// report its failure (panic line and event) before the process ends.
void install_failure_reporter(Shell* shell);

// Names the calling thread for failure reports (and for the system's tools).
void set_thread_name(const std::string& name);
// The thread's own name, "main" for the main thread, else "unnamed".
std::string current_thread_name();
// Marks the calling thread as the program's main thread.
void mark_main_thread();

// Logs "<text> (at <file>:<line>, thread <name>)" at level "panic", emits
// "backend-error" with it, then writes it to standard error.
void report_panic(std::string_view text, std::string_view file, unsigned line);

// Reports the exception being handled: a Panic with its own location, any
// other exception with the given location (the thread entry or the catch
// site); an exception that is not a std::exception reads "unknown panic".
void report_current_exception(std::source_location where = std::source_location::current());

// Runs fn and reports any exception it lets out; answers whether it ran through.
bool run_guarded(const std::function<void()>& fn, std::source_location where = std::source_location::current());

}  // namespace wendrel::app
