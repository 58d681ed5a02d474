#pragma once
// Test fixtures that cost seconds of CPU to make and may be the same for
// every test process of one run: RSA host keys, the FTP servers' test CA.
// The test command runs hundreds of test processes and names a folder of the
// run in WENDREL_TEST_KEYS; each such fixture is then made once in it and
// copied by every later process. Without the variable each process makes its
// own, as a test run by hand does.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace wendrel::test {

// The folder of the run's `name`, made by `make` (which fills the empty
// folder it is given) once per run under a lock; nothing when no folder is
// named, and the caller then makes its own.
std::optional<std::filesystem::path> made_once(const std::string& name,
                                               const std::function<void(const std::filesystem::path&)>& make);

// Copies every file of `from` into `to` (made when missing), each with the
// permissions it has there (a private key stays private).
void copy_files(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace wendrel::test
