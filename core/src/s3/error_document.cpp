/*
 * Finds elements in S3's XML answers by name with any namespace prefix cut off, to spot a failure
 * inside a 200 answer or pull out one text value.
 */
#include "s3/error_document.h"

#include <cstring>

#include <pugixml.hpp>

namespace wendrel::s3 {
namespace {

const char* local_name(const char* n) {
  const char* colon = std::strchr(n, ':');
  return colon ? colon + 1 : n;
}

}  // namespace

Status check_no_error_document(const std::string& body, const std::string& what) {
  pugi::xml_document doc;
  // A body that isn't XML, or is empty, holds no error document, so it passes.
  if (!doc.load_buffer(body.data(), body.size())) return ok_status();
  auto root = doc.document_element();
  if (!root || std::strcmp(local_name(root.name()), "Error") != 0) return ok_status();
  std::string code = root.child("Code").text().get(), message = root.child("Message").text().get();
  return CoreError::protocol(what + " failed: S3 answered 200 with the error " + code +
                             (message.empty() ? "" : ": " + message));
}

std::string xml_text(const std::string& body, const char* element) {
  pugi::xml_document doc;
  if (!doc.load_buffer(body.data(), body.size())) return {};
  auto node = doc.find_node([element](const pugi::xml_node& n) {
    return n.type() == pugi::node_element && std::strcmp(local_name(n.name()), element) == 0;
  });
  // With no match the node is null, and pugixml gives "" for its text.
  return node.text().get();
}

}  // namespace wendrel::s3
