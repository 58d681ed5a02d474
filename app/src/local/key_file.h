#pragma once
// The connection form's key-file dialog.

#include <optional>
#include <string>

namespace wendrel::app {

class Shell;

// The folder the key-file dialog opens in for the form's current key path:
// its folder when that exists, else ~/.ssh when it exists, else the home folder.
std::string key_file_start_folder(const std::string& current);

// pick_key_file: shows the open-file dialog there and answers the chosen
// path, or none when the dialog was closed without a choice.
std::optional<std::string> pick_key_file(Shell& shell, const std::string& current);

}  // namespace wendrel::app
