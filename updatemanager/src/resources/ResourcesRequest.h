// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "net/HttpDownload.h"

namespace Selvane {
namespace UpdateManager {

// The resources server's URL for one group of products of the same type:
//   server + "/api/resources/" + type + "/" + skus joined with ";"
//          + ("/" + platform, left out when empty) + "/" + release
// Plain concatenation, except that one final "/" of server is dropped
// ("https://host/updates/" asks "https://host/updates/api/..."): nothing else
// of the address changes. HttpDownload encodes the path when it sends it.
// Pure; never fails.
std::string makeResourcesUrl(const std::string& server, const std::string& type,
                             const std::vector<std::string>& skus, const std::string& platform,
                             const std::string& release);

// Sends one GET for url through transfer (with its offset left at 0) and the
// request headers, reads the whole reply into memory and parses it as JSON
// into tree (nesting deeper than JsonReader's limit is invalid JSON). One
// attempt; redirects are followed by the transfer (HttpDownload::request),
// so the catalogue may sit on any static host or CDN.
//
// Returns true only for a complete reply that parsed. On false, tree holds
// nothing useful and transfer.status() tells why: ConnectionFailed (no
// connection at all, on any hop), Failed (refused, a refused redirect, or
// broken chunk framing), Interrupted (the connection broke before the reply's
// end), Complete (the reply is no JSON).
// Each failure is logged on "web".
//
// Throws only when url is no URI (the URI parser's exception). Blocks on the
// caller's thread, each network step bounded by the transfer's timeouts; the
// transfer must not be used by another thread meanwhile.
bool getResources(HttpDownload& transfer, const std::string& url, boost::property_tree::ptree& tree,
                  const HttpDownload::Headers& headers);

}  // namespace UpdateManager
}  // namespace Selvane
