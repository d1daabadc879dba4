// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "resources/ResourcesRequest.h"

#include <sstream>

#include "CLog.h"
#include "JsonReader.h"
#include "StlUtils.h"

namespace Selvane {
namespace UpdateManager {

namespace {
constexpr const char* kChannel = "web";
// A reply is a few kilobytes (release notes included); anything near this is
// not a reply we can use, and must not fill memory.
constexpr std::int64_t kMaxReplySize = 32 * 1024 * 1024;
}  // namespace

std::string makeResourcesUrl(const std::string& server, const std::string& type,
                             const std::vector<std::string>& skus, const std::string& platform,
                             const std::string& release) {
  // People copy addresses with their final "/"; static hosts and CDNs that
  // do not merge slashes would answer "//api/..." with a 404.
  const std::size_t end = !server.empty() && server.back() == '/' ? server.size() - 1 : server.size();
  std::string url = server.substr(0, end) + "/api/resources/" + type + "/" + stlutils::join(skus.begin(), skus.end());
  if (!platform.empty()) url += "/" + platform;
  url += "/" + release;
  return url;
}

bool getResources(HttpDownload& transfer, const std::string& url, boost::property_tree::ptree& tree,
                  const HttpDownload::Headers& headers) {
  std::stringstream received(std::ios::in | std::ios::out | std::ios::binary);
  transfer.request(url, headers);
  if (!transfer.ok()) return false;

  if (transfer.contentLength() > kMaxReplySize) transfer.abandon();
  std::int64_t size = 0;
  while (transfer.hasMore()) {
    size += transfer.readChunk(received);
    if (size > kMaxReplySize) transfer.abandon();
  }
  if (size > kMaxReplySize || transfer.contentLength() > kMaxReplySize) {
    CLOG(CLog::Error, kChannel, "Failed to get resources, reply larger than " << kMaxReplySize << " bytes.");
    return false;
  }

  switch (transfer.status()) {
    case TransferStatus::Complete: {
      // The reply is parsed as a whole, with its nesting depth checked
      // first: a deeply nested reply must not overflow the stack.
      const std::string text = received.str();
      std::string error;
      boost::property_tree::ptree parsed;
      if (JsonReader::parse(text, parsed, &error)) {
        tree.swap(parsed);
        return true;
      }
      CLOG(CLog::Error, kChannel, "Invalid json format Response: " << error);
      CLOG(CLog::Debug, kChannel, "Received:\n" << text);
      return false;
    }
    case TransferStatus::Interrupted:
      CLOG(CLog::Error, kChannel, "Failed to get resources, connection interrupted.");
      return false;
    case TransferStatus::ConnectionFailed:
      CLOG(CLog::Error, kChannel, "Failed to get resources, connection failed.");
      return false;
    default:
      CLOG(CLog::Error, kChannel, "Failed to get resources. Unknown error.");
      return false;
  }
}

}  // namespace UpdateManager
}  // namespace Selvane
