// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/SSLContextInitializer.h"

#include <fstream>
#include <memory>
#include <mutex>

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/PrivateKeyFactory.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/TemporaryFile.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "CLog.h"
#include "net/MyEmptyPassphraseHandler.h"
#include "net/MyRejectCertificateHandler.h"
#include "Resources.h"
#include "SystemFolders.h"
#include "net/TrustedAuthorities.h"
#include "platform/Platform.h"
#include "PathUtils.h"

namespace Poco {
namespace Selvane {

// Builds the process's TLS client context and makes it the default of Poco's SSLManager, which
// holds the state shared here. The constructor takes the factory registered under this name as the
// mark that set-up has run; otherwise it stores the handlers without a context and lets
// installDefaultClientContext() walk the folders. For each folder contextFromFolder() writes the
// authorities to a temporary file and loads them from there. It logs a failure and returns null,
// so the next folder gets its turn; the first context that comes out is installed.
const char* const SSLContextInitializer::kFactoryName = "MyEmptyPassphraseHandler";
// "!" bars a group for good, so no later entry can bring it back; @STRENGTH then sorts what is
// left by key length, strongest first.
const char* const SSLContextInitializer::kCipherList = "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH";

namespace {

constexpr const char* kChannel = "init";

// OpenSSL reads only its own folders; where the platform keeps its trusted
// roots elsewhere (the Windows ROOT store), they are added here. A
// certificate that does not parse is skipped: the others still count.
void addSystemRootCertificates(Poco::Net::Context& context) {
  CLOG(CLog::Debug, kChannel, "Reading the system's root certificates");
  const std::vector<std::string> roots = ::Selvane::Platform::SystemRootCertificates();
  if (roots.empty()) return;
  X509_STORE* store = SSL_CTX_get_cert_store(context.sslContext());
  std::size_t added = 0;
  for (const std::string& der : roots) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(der.data());
    X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
    if (certificate == nullptr) continue;
    if (X509_STORE_add_cert(store, certificate) == 1) ++added;
    X509_free(certificate);
  }
  ERR_clear_error();  // a skipped certificate's error is not the next call's
  CLOG(CLog::Info, kChannel, "Added " << added << " of the system's " << roots.size() << " root certificates");
}

// Writes the certificates to a fresh temporary file in folder and builds the
// context from it; the file is removed when this returns, whatever happened.
Poco::Net::Context::Ptr contextFromFolder(const std::string& folder, const std::vector<std::string>& authorities) {
  std::unique_ptr<Poco::TemporaryFile> caFile;
  try {
    caFile = std::make_unique<Poco::TemporaryFile>(folder.empty() ? std::string(".") : folder);
    std::ofstream out(::Selvane::PathFromUtf8(caFile->path()), std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out) throw Poco::FileAccessDeniedException("Cannot create the temporary CA file", caFile->path());
    for (const std::string& certificate : authorities) out << certificate << "\n";
    out.close();
    if (!out) throw Poco::WriteFileException("Cannot write the temporary CA file", caFile->path());
  } catch (const Poco::Exception& error) {
    CLOG(CLog::Error, kChannel, "TLS set-up in \"" << folder << "\" failed: " << error.displayText());
    return nullptr;
  } catch (const std::exception& error) {
    const std::string what = error.what();
    CLOG(CLog::Error, kChannel,
         "TLS set-up in \"" << folder << "\" failed: " << (what.empty() ? "cannot write the temporary CA file" : what));
    return nullptr;
  }

  try {
    Poco::Net::Context::Params params;
    params.privateKeyFile = "";
    params.certificateFile = "";
    // An empty CA file is an error for OpenSSL; with nothing compiled in, the
    // platform's store alone is trusted.
    params.caLocation = authorities.empty() ? std::string() : caFile->path();
    params.verificationMode = Poco::Net::Context::VERIFY_RELAXED;
    params.verificationDepth = 9;
    params.loadDefaultCAs = true;
    params.cipherList = SSLContextInitializer::kCipherList;
    Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, params);
    CLOG(CLog::Info, kChannel,
         "TLS client context ready (" << authorities.size() << " built-in authorities via " << caFile->path()
                                      << ", and the platform's store)");
    return context;
  } catch (const Poco::Exception& error) {
    CLOG(CLog::Error, kChannel, "TLS context from \"" << folder << "\" failed: " << error.displayText());
  } catch (const std::exception& error) {
    CLOG(CLog::Error, kChannel, "TLS context from \"" << folder << "\" failed: " << error.what());
  } catch (...) {
    CLOG(CLog::Error, kChannel, "TLS context from \"" << folder << "\" failed: unknown exception");
  }
  return nullptr;
}

// Marks, in a context's own OpenSSL data, that the system's roots are in its
// store: the mark goes with the context, so a context made later at the same
// address starts without it.
int systemRootsMarkIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

std::mutex& systemRootsMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

SSLContextInitializer::SSLContextInitializer() {
  Poco::Net::SSLManager& manager = Poco::Net::SSLManager::instance();
  // The base class has already initialised OpenSSL by now, so this early return still leaves the
  // object holding its share of it.
  if (manager.privateKeyFactoryMgr().hasFactory(kFactoryName)) return;

  CLOG(CLog::Debug, kChannel, "Setting up the TLS client context");
  Poco::Net::SSLManager::PrivateKeyPassphraseHandlerPtr passphrase = new MyEmptyPassphraseHandler(false);
  Poco::Net::SSLManager::InvalidCertificateHandlerPtr rejecter = new MyRejectCertificateHandler(false);
  // Stores the handlers first, so that installDefaultClientContext() finds them in the manager and
  // passes the same ones on with the real context.
  manager.initializeClient(passphrase, rejecter, nullptr);
  // The mark is set before the context is built, and the result of the build is not looked at: if
  // every folder fails, later initialisers return early and do not try again.
  manager.privateKeyFactoryMgr().setFactory(kFactoryName,
                                            new Poco::Net::PrivateKeyFactoryImpl<MyEmptyPassphraseHandler>());
  installDefaultClientContext();
}

SSLContextInitializer::~SSLContextInitializer() = default;

std::vector<std::string> SSLContextInitializer::candidateFolders() {
  std::vector<std::string> folders;
  // The empty entry stands for the current folder; contextFromFolder() turns it into ".".
  folders.emplace_back();
  folders.push_back(::Selvane::Resources::instance().GetResourcesFolder());
  std::string profile;
  if (::Selvane::GetSystemFolder(::Selvane::Platform::KnownFolder::UserProfile, profile)) folders.push_back(profile);
  return folders;
}

bool SSLContextInitializer::trustSystemRoots(Poco::Net::Context& context) {
  static char mark;
  const int index = systemRootsMarkIndex();
  SSL_CTX* ssl = context.sslContext();
  std::lock_guard<std::mutex> lock(systemRootsMutex());
  if (index >= 0 && SSL_CTX_get_ex_data(ssl, index) == &mark) return false;
  addSystemRootCertificates(context);
  // Without an index (OpenSSL out of memory) every call imports again:
  // slower, never less trusted.
  if (index >= 0) SSL_CTX_set_ex_data(ssl, index, &mark);
  return true;
}

bool SSLContextInitializer::installDefaultClientContext() {
  return installDefaultClientContext(candidateFolders());
}

bool SSLContextInitializer::installDefaultClientContext(const std::vector<std::string>& folders,
                                                        std::string* usedFolder) {
  return installDefaultClientContext(folders, ::Selvane::UpdateManager::TrustedAuthorities(), usedFolder);
}

bool SSLContextInitializer::installDefaultClientContext(const std::vector<std::string>& folders,
                                                        const std::vector<std::string>& authorities,
                                                        std::string* usedFolder) {
  Poco::Net::SSLManager& manager = Poco::Net::SSLManager::instance();
  for (const std::string& folder : folders) {
    Poco::Net::Context::Ptr context = contextFromFolder(folder, authorities);
    if (!context) continue;
    // The handlers were installed by the first initialiser; keep them, or
    // make them when this is called before any initialiser (tests).
    Poco::Net::SSLManager::PrivateKeyPassphraseHandlerPtr passphrase;
    Poco::Net::SSLManager::InvalidCertificateHandlerPtr rejecter;
    try {
      // The manager tries to make a handler it does not have from the application's configuration,
      // which can throw. If this first call throws, the second is skipped and both handlers are
      // made below; if only the second throws, the passphrase handler found here is kept.
      passphrase = manager.clientPassphraseHandler();
      rejecter = manager.clientCertificateHandler();
    } catch (const Poco::Exception&) {
    }
    if (!passphrase) passphrase = new MyEmptyPassphraseHandler(false);
    if (!rejecter) rejecter = new MyRejectCertificateHandler(false);
    // Reached only with a finished context, so when every folder fails, or the list is empty, the
    // earlier default stays in place and usedFolder is untouched.
    manager.initializeClient(passphrase, rejecter, context);
    if (usedFolder) *usedFolder = folder;
    return true;
  }
  return false;
}

}  // namespace Selvane
}  // namespace Poco
