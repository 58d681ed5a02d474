/*
 * Joins the viewer helpers into commands. A remote file is downloaded to a temporary copy and then
 * read like a local one; pictures also pass through base64. The first error text met becomes the
 * reply.
 */
#include "viewers/viewer_commands.h"

#include "base/records.h"
#include "base/utf8.h"
#include "viewers/bounded_read.h"
#include "viewers/download_for_view.h"
#include "viewers/image_base64.h"

namespace wendrel::app {
namespace {

Reply text_reply(const ViewText& t) {
  if (!t.ok) return Reply::fail(t.text);
  return Reply::success(nlohmann::json(t.text));
}

// A failed read passes through unchanged, so its error text is not encoded as a picture.
ViewText image_of(const ViewText& bytes) {
  if (!bytes.ok) return bytes;
  return encode_image_base64(bytes.text);
}

}  // namespace

Reply remote_read_image(Sessions& sessions, std::uint32_t session_id, const std::string& path) {
  ViewCopy copy = download_for_view(sessions, session_id, path, {kImageLimit, kImageTooLarge});
  if (!copy.file) return Reply::fail(copy.error);
  // The copy is read under the same limit and message as the download, so either stage refuses a
  // large file alike.
  ViewText out = image_of(read_bounded(copy.file->path(), kImageLimit, kImageTooLarge));
  copy.file.reset();  // the copy goes before the answer is built
  return text_reply(out);
}

Reply local_read_image(const std::string& path) {
  return text_reply(image_of(read_bounded(path, kImageLimit, kImageTooLarge)));
}

Reply remote_read_text(Sessions& sessions, std::uint32_t session_id, const std::string& path) {
  ViewCopy copy = download_for_view(sessions, session_id, path, {kRemoteTextLimit, kRemoteTextTooLarge});
  if (!copy.file) return Reply::fail(copy.error);
  ViewText out = read_bounded(copy.file->path(), kRemoteTextLimit, kRemoteTextTooLarge);
  copy.file.reset();
  // Checked before the reply is built, as nlohmann's dump throws by default on a string that is
  // not UTF-8.
  if (out.ok && !is_valid_utf8(out.text)) return Reply::fail("stream did not contain valid UTF-8");
  return text_reply(out);
}

}  // namespace wendrel::app
