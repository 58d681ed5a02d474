#pragma once
// S3 may answer 200 and still report a failure in an <Error> document (a copy
// or a multipart completion that failed after it started).

#include <string>

#include "base/result.h"

namespace wendrel::s3 {

// Fails with Protocol when body is an S3 <Error> document; what gives the
// error: "CopyObject", "CompleteMultipartUpload".
Status check_no_error_document(const std::string& body, const std::string& what);

// Text of the first element of that local name anywhere in an XML body ("" when none).
std::string xml_text(const std::string& body, const char* element);

}  // namespace wendrel::s3
