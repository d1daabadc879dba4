// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "resources/ResourcesExchange.h"

#include <exception>
#include <utility>

#include "resources/ResourcesRequest.h"

namespace Selvane {
namespace UpdateManager {

ResourcesExchange::ResourcesExchange(std::string server, std::string platform, HttpDownload::Headers headers,
                                     IdsByType idsByType)
    : m_server(std::move(server)),
      m_platform(std::move(platform)),
      m_headers(std::move(headers)),
      m_idsByType(std::move(idsByType)) {}

ResourcesReply ResourcesExchange::run() {
  ResourcesReply reply;
  HttpDownload transfer;
  for (const auto& [type, ids] : m_idsByType) {
    ResourcesReply::Group group;
    group.type = type;
    group.ids = ids;
    group.url = makeResourcesUrl(m_server, type, ids, m_platform, "latest");
    boost::property_tree::ptree tree;
    bool received = false;
    try {
      received = getResources(transfer, group.url, tree, m_headers);
    } catch (const std::exception& error) {
      // Only an unusable server text gets here (the URL does not parse); it
      // is the same for every group, so the exchange ends like a connection
      // failure instead of ending the program.
      group.outcome = ResourcesReply::Outcome::BadServer;
      group.error = error.what();
      reply.groups.push_back(std::move(group));
      break;
    }
    if (received) {
      group.outcome = ResourcesReply::Outcome::Received;
      if (auto resources = tree.get_child_optional("resources")) {
        group.hasResources = true;
        group.resources.swap(*resources);
      }
    } else if (transfer.status() == TransferStatus::ConnectionFailed) {
      group.outcome = ResourcesReply::Outcome::ConnectionFailed;
    } else {
      group.outcome = ResourcesReply::Outcome::Failed;
    }
    const bool stop = group.outcome == ResourcesReply::Outcome::ConnectionFailed;
    reply.groups.push_back(std::move(group));
    if (stop) break;
  }
  return reply;
}

}  // namespace UpdateManager
}  // namespace Selvane
