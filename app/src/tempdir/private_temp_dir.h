#pragma once
// The program's private temporary folder. One per run, made with mkdtemp
// under $XDG_RUNTIME_DIR (else $TMPDIR, else /tmp) on first use, mode 0700
// and checked to belong to us; it is removed with everything in it when the
// program ends. Viewer copies, edited copies, checksum downloads and drag-out
// copies all live inside it: nothing is put into the shared temporary folder
// itself, so no other user can guess, replace or read our files there.
// A run that ended without removing its folder (killed, crashed) leaves it
// behind; the next run removes such folders once it has made its own.
// Before either removal the keeper (when set) takes out what must outlive
// the folder (edited copies not yet uploaded).

#include <optional>
#include <string>

namespace wendrel::app {

// The folder's path, made on the first call. Nothing, with the system's error
// text in *error, when it cannot be made or does not pass the checks (a
// later call tries again).
std::optional<std::string> private_temp_dir(std::string* error);

// Makes the folder `rel` inside the private folder (each missing level, mode
// 0700). An existing real folder is fine; anything else in its place is
// refused. Answers its full path, or nothing with the system's error text.
std::optional<std::string> make_private_subdir(const std::string& rel, std::string* error);

// Creates the new, empty file `rel` inside the private folder (mode 0600,
// O_CREAT|O_EXCL|O_NOFOLLOW: an existing name is an error, never reused).
// Answers its full path, or nothing with the system's error text.
std::optional<std::string> create_private_file(const std::string& rel, std::string* error);

// Called with a private folder's path right before it is emptied and
// removed: this run's at its end, an abandoned one at the sweep. Set once at
// start-up, before the folder is first made.
using PrivateFolderKeeper = void (*)(const std::string& folder);
void set_private_folder_keeper(PrivateFolderKeeper keeper);

// Removes the private folder and everything in it, when this process made
// one. Runs by itself when the program ends; safe to call more than once.
void remove_private_temp_dir();

// A file in the private folder that is deleted when this object goes away
// (a failure to delete is ignored).
class TempFile {
 public:
  // Creates the new file `rel` inside the private folder, as create_private_file.
  static std::optional<TempFile> create(const std::string& rel, std::string* error);

  TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  const std::string& path() const { return path_; }
  // Keeps the file on disk (its new owner deletes it); answers the path.
  std::string release();

 private:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace wendrel::app
