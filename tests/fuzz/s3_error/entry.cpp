// The answers S3 sends besides listings: an <Error> document inside a 200,
// any element's text (upload ids, ETags), and the shown text of a refusal
// (which leaves out the signing details a server echoes).

#include "fuzz_entry.h"
#include "s3/bucket.h"
#include "s3/error_document.h"
#include "s3/s3_keys.h"

using namespace wendrel;

WENDREL_FUZZ_ENTRY(s3_error) {
  const std::string body(fuzz::as_text(data, size));
  (void)s3::check_no_error_document(body, "CompleteMultipartUpload");
  (void)s3::xml_text(body, "UploadId");
  (void)s3::xml_text(body, "ETag");
  (void)s3::refused_text(403, body);
  (void)s3::parse_rfc3339(body);
}
