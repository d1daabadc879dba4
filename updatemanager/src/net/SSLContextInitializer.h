// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include <Poco/Crypto/OpenSSLInitializer.h>
#include <Poco/Net/Context.h>

namespace Poco {
namespace Selvane {

// Prepares the TLS layer for every HTTPS request of the process: OpenSSL
// initialised, and the SSL manager's default client context built with the
// trusted certificate authorities (those compiled in, see
// TrustedAuthorities(), plus the platform's default store, which honours
// SSL_CERT_FILE and SSL_CERT_DIR), peer verification on (depth 9), and the
// handlers MyEmptyPassphraseHandler and MyRejectCertificateHandler. The
// system's root certificates that OpenSSL does not read itself (Windows'
// ROOT stores) join a context only when its first secure connection asks
// for them (trustSystemRoots), not when it is built: under Wine reading
// them takes more than a second, which the window's first paint would wait
// for.
//
// The first initialiser in a process does the set-up and registers the
// private-key factory "MyEmptyPassphraseHandler"; later ones find it and only
// keep OpenSSL initialised. Construct on the thread that will make the first
// request, before it. The context and handlers stay with the SSL manager
// after destruction; only OpenSSL's reference is released.
//
// Never throws for a failed set-up: each candidate folder's failure is
// logged on "init"; with none left, secure requests fail later.
class SSLContextInitializer : public Poco::Crypto::OpenSSLInitializer {
 public:
  SSLContextInitializer();
  virtual ~SSLContextInitializer();

  // The name the private-key factory is registered under.
  static const char* const kFactoryName;
  // The cipher list of the client context.
  static const char* const kCipherList;

  // Builds the default client context afresh and installs it with the two
  // handlers, trying the candidate folders (current folder, resources
  // folder, user's profile folder) for the temporary CA file. The
  // constructor calls it once per process; call it again only when the
  // trusted store changed (tests). Returns whether a context was installed.
  static bool installDefaultClientContext();

  // Same, with the candidate folders given ("" is the current folder). On
  // success writes the folder whose temporary CA file was used to
  // usedFolder. The temporary file is gone afterwards either way.
  static bool installDefaultClientContext(const std::vector<std::string>& folders, std::string* usedFolder = nullptr);

  // Same, trusting the given PEM certificates instead of the compiled-in
  // ones (besides the platform's store).
  static bool installDefaultClientContext(const std::vector<std::string>& folders,
                                          const std::vector<std::string>& authorities,
                                          std::string* usedFolder = nullptr);

  // The candidate folders in the order they are tried.
  static std::vector<std::string> candidateFolders();

  // Adds the system's root certificates to the context's trusted store, the
  // first time it is called for that context; later calls return at once.
  // Call before every handshake on the context (SecureHttpSession does).
  // Any thread: a caller that comes while another imports for any context
  // waits for it, and a context is never used half-filled. Blocks while the
  // stores are read (none on Linux, where OpenSSL's own folders are the
  // system's). Returns whether this call made the import.
  static bool trustSystemRoots(Poco::Net::Context& context);
};

}  // namespace Selvane
}  // namespace Poco
