// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <string>
#include <vector>

#include "net/HttpDownload.h"
#include "resources/ResourcesReply.h"

namespace Selvane {
namespace UpdateManager {

// One exchange with the resources server: one request per product type
// (makeResourcesUrl, getResources), each reply parsed into the value that
// run() returns. It knows no product record: the manager takes the reply
// into its records afterwards, on its own thread.
//
// Threads: build it on any thread, then run() it on one thread (the
// manager's, or a worker's while the manager goes on). The HTTPS client
// context of the TLS layer must exist while it runs.
class ResourcesExchange {
 public:
  using IdsByType = std::map<std::string, std::vector<std::string>>;

  // server: the resources server base; headers go with every request.
  ResourcesExchange(std::string server, std::string platform, HttpDownload::Headers headers, IdsByType idsByType);

  // Asks for every group in the order of their types, over one transfer (so
  // consecutive groups reuse the connection). A group that cannot connect,
  // or whose URL does not parse, ends the exchange. Blocks on the network.
  ResourcesReply run();

 private:
  std::string m_server;
  std::string m_platform;
  HttpDownload::Headers m_headers;
  IdsByType m_idsByType;
};

}  // namespace UpdateManager
}  // namespace Selvane
