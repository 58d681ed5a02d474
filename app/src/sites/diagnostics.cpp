/*
 * Builds one text line by line, from the product's name down to the log's tail. The keyring is
 * probed on a thread of its own, joined before the report goes on, so an exception there becomes a
 * line of text and the later parts still follow. A log without a path or readable text only
 * shortens the end.
 */
#include "sites/diagnostics.h"

#include <thread>
#include <vector>

#include "base/file_io.h"
#include "base/utf8.h"
#include "log/app_log.h"
#include "runtime/app_identity.h"
#include "runtime/failure.h"
#include "secrets/secret_store.h"
#include "sites/sites_file.h"

namespace wendrel::app {
namespace {

constexpr std::size_t kLogTailLines = 200;

std::string keyring_state() {
  // Stands as the answer unless the probe gets far enough to replace it, so an exception leaves
  // this text.
  std::string state = kKeyringCrashedText;
  std::thread probe([&] {
    try {
      auto r = probe_keychain();
      if (auto* pw = std::get_if<std::string>(&r)) {
        wipe(*pw);
        state = "OK";
      } else {
        const auto& e = std::get<KeychainError>(r);
        // A keyring that answers "no entry" has answered, so it counts as working.
        state = e.kind == KeychainError::Kind::NoEntry ? "OK" : describe_keychain_error(e);
      }
    } catch (...) {
      // An exception that left the thread's function would end the process.
      report_current_exception();
    }
  });
  probe.join();
  return state;
}

}  // namespace

std::string last_log_lines(const std::string& text, std::size_t count) {
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  std::string out;
  // With 3 lines and a count of 2 this starts at 3 - 2 = 1; the size test keeps the unsigned
  // subtraction from wrapping when there are fewer lines.
  for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
    out.append(lines[i]);
    if (i + 1 < lines.size()) out += '\n';
  }
  return out;
}

std::string diagnostics_report() {
  std::string report = std::string(kProductName) + " " + kAppVersion + "\n";
  report += std::string("System: ") + kSystemName + " (" + kSystemArch + ")\n";
  report += "Keyring: " + keyring_state() + "\n";
  report += "Saved sites: " + std::to_string(load_sites().size()) + "\n";
  const auto path = log_path();
  if (!path) {
    report += "Log: unavailable\n";
    return report;
  }
  report += "Log: " + to_valid_utf8(path->string()) + "\n\n";
  const auto text = read_whole_file(*path);
  if (text.ok() && is_valid_utf8(*text)) report += last_log_lines(*text, kLogTailLines);
  return report;
}

}  // namespace wendrel::app
