// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>

namespace Selvane {
namespace UpdateManager {

// What one resources exchange brought back: a plain value, made on the
// thread that ran the exchange and read on the manager's.
struct ResourcesReply {
  enum class Outcome {
    Received,          // a complete reply that parsed
    ConnectionFailed,  // no connection; the groups after it were not asked
    Failed,            // no usable reply (error status, broken, no JSON)
    BadServer,         // the URL does not parse; the groups after it were not asked
    TimedOut,          // given up (time limit or cancelled); the groups after it were not asked
  };

  // One request: the products of one type.
  struct Group {
    std::string type;
    std::vector<std::string> ids;  // in the order they were asked
    std::string url;
    Outcome outcome = Outcome::Failed;
    // BadServer: why the URL was refused.
    std::string error;
    // Received: whether the reply had a "resources" member, and its value.
    bool hasResources = false;
    boost::property_tree::ptree resources;
  };

  // In the order they were asked (by type); ends with the first group that
  // stopped the exchange.
  std::vector<Group> groups;
};

}  // namespace UpdateManager
}  // namespace Selvane
